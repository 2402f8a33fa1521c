#include "terminal/caller_screen_sync.h"

#include <algorithm>

#include "terminal/screen_update.h"

namespace terminal {

namespace {

constexpr char kBell = 7;
constexpr char kEsc = 27;
constexpr char kFormFeed = 12;

// While the transmit side holds more than about this long of output, the changes are kept as
// state; what goes out then is the difference to the newest screen.
constexpr std::uint32_t kHoldMs = 20;
constexpr std::size_t kFewestHeldBytes = 4;
constexpr std::size_t kMostHeldBytes = 128;
// The fewest cells a piece of the difference carries, however little room is left.
constexpr int kFewestCellsAPiece = 2;

}  // namespace

bool CallerScreenSync::Send(char c) {
  if (!line_.send(c)) {
    shown_.Forget();
    return false;
  }
  shown_.Feed(c);
  return true;
}

bool CallerScreenSync::Send(std::string_view bytes) {
  for (const char c : bytes) {
    if (!Send(c)) return false;
  }
  return true;
}

void CallerScreenSync::Put(char c) {
  if (!kept_ || !drawnFollowed_) {
    Send(c);
    // A clear screen gives both models the same screen to go on from.
    if (kept_ && c == kFormFeed) FollowDrawing();
    return;
  }
  if (c == kBell) {
    // A bell rings after what was drawn before it.
    Update(ScreenUpdate::Whole);
    Send(c);
    return;
  }
  if (!drawn_.Followable(c)) {
    // What the model cannot follow goes out as it comes, after everything drawn before it,
    // until the next clear screen.
    Update(ScreenUpdate::Whole);
    Send(heldEscape_);
    heldEscape_.clear();
    Send(c);
    drawnFollowed_ = false;
    return;
  }
  if (c == kFormFeed) {
    Send(c);
  } else if (c == kEsc || drawn_.InEscape()) {
    heldEscape_ += c;
  }
  drawn_.Feed(c);
  if (!drawn_.InEscape()) heldEscape_.clear();
  synced_ = false;
}

// The model of the door's drawing starts from what the caller's screen shows.
void CallerScreenSync::FollowDrawing() {
  drawn_.TakeStateOf(shown_);
  drawnFollowed_ = true;
  synced_ = true;
  heldEscape_.clear();
  placedColumn_ = drawn_.CursorColumn();
  placedRow_ = drawn_.CursorRow();
}

void CallerScreenSync::Keep(std::uint32_t lineBps) {
  kept_ = true;
  FollowDrawing();
  lineBps_ = std::max<std::uint32_t>(lineBps, 1);
  heldBytes_ = std::clamp<std::size_t>(std::size_t{lineBps_} / 10 * kHoldMs / 1000,
                                       kFewestHeldBytes, kMostHeldBytes);
}

void CallerScreenSync::End() {
  Update(ScreenUpdate::Whole);
  kept_ = false;
}

void CallerScreenSync::Drop() { kept_ = false; }

bool CallerScreenSync::Behind() const { return kept_ && drawnFollowed_ && !synced_; }

bool CallerScreenSync::LineHasRoom() const { return line_.queued() <= heldBytes_; }

std::uint32_t CallerScreenSync::LineRoomWaitMs() const {
  // Half the bytes held, at ten bits a character.
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(heldBytes_ * 5000 / lineBps_));
}

// Brings the caller's screen to what the door has drawn: first the row the cursor is on (the
// caller's own echo), then the cursor where it was moved since it was last put there, then the
// other rows, nearest first, and last the cursor back where the door left it (the typing
// position), so that the caller's cursor rests there once the line is quiet. Within the room on
// the line, or whole; an update the room cuts short goes on at the next one.
void CallerScreenSync::Update(ScreenUpdate scope) {
  if (!Behind()) return;
  std::size_t room = SIZE_MAX;
  if (scope == ScreenUpdate::WithinRoom) {
    const std::size_t queued = line_.queued();
    if (queued > heldBytes_) return;
    room = 2 * heldBytes_ - queued;
  }
  const bool cursorKnown = drawn_.CursorKnown();
  const int cursorRow = cursorKnown ? drawn_.CursorRow() : 1;
  if (!SendRowDifference(cursorRow, room)) return;
  const bool cursorMoved = cursorKnown && (drawn_.CursorColumn() != placedColumn_ ||
                                           drawn_.CursorRow() != placedRow_);
  if (cursorMoved && !PlaceCursor()) return;
  for (int distance = 1; distance < CallerScreen::kRows; ++distance) {
    for (const int row : {cursorRow - distance, cursorRow + distance}) {
      if (row < 1 || row > CallerScreen::kRows) continue;
      if (!SendRowDifference(row, room)) return;
    }
  }
  // Nothing when the cursor stands there already.
  if (cursorKnown && !PlaceCursor()) return;
  // What is written in order from here is in the colours the door set last.
  if (scope == ScreenUpdate::Whole && !Send(PenTo(shown_, drawn_))) return;
  synced_ = true;
}

// The row's difference piece by piece, while there is room; false when the room ran out or the
// line took no more.
bool CallerScreenSync::SendRowDifference(int row, std::size_t& room) {
  // Every piece settles at least one cell; more pieces than cells would mean the models
  // disagree, and the row is left as it is rather than sent again and again.
  for (int pieces = 0; pieces < CallerScreen::kColumns; ++pieces) {
    if (room == 0) return false;
    const int cells = room == SIZE_MAX ? CallerScreen::kColumns
                                       : std::max(kFewestCellsAPiece, static_cast<int>(room) - 10);
    const std::string piece = NextRowDifference(shown_, drawn_, row, cells);
    if (piece.empty()) return true;
    if (!Send(piece)) return false;
    if (room != SIZE_MAX) room = piece.size() < room ? room - piece.size() : 0;
  }
  return true;
}

bool CallerScreenSync::PlaceCursor() {
  const int column = drawn_.CursorColumn();
  const int row = drawn_.CursorRow();
  if (!Send(CursorTo(shown_, drawn_, column, row))) return false;
  placedColumn_ = column;
  placedRow_ = row;
  return true;
}

const CallerScreen& CallerScreenSync::OutputModel() const {
  return kept_ && drawnFollowed_ ? drawn_ : shown_;
}

}  // namespace terminal
