#pragma once
// The caller's screen kept in step with the door's output over the caller's line. Every byte
// that goes to the line is followed on a model of what the caller's screen shows. From Keep on
// (the chat's clear screen), the door's output goes into a second model, of what the door has
// drawn, and the line carries the difference between the two (terminal/screen_update.h),
// brought up to date by Update: within the room the line has, or whole. While the line is
// behind, the changes wait as state, so the caller gets the newest screen, not every step to it.
// End sends what is held and puts the output back in order; Drop leaves it unsent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "terminal/caller_screen.h"

namespace terminal {

enum class ScreenUpdate : std::uint8_t { WithinRoom, Whole };

// The caller's line as the sync sends over it.
struct CallerLine {
  // One byte to the line; false when it did not go.
  std::function<bool(char)> send;
  // The bytes the line holds that have not gone out yet.
  std::function<std::size_t()> queued;
};

class CallerScreenSync {
 public:
  explicit CallerScreenSync(CallerLine line) : line_(std::move(line)) {}

  // A byte of the door's output to the caller: to the line, or into the drawing while the
  // screen is kept and the drawing can be followed.
  void Put(char c);
  // From here the screen is kept as a state, on a line of lineBps bits a second.
  void Keep(std::uint32_t lineBps);
  void Update(ScreenUpdate scope);
  void End();
  void Drop();
  // Changes wait to be sent.
  bool Behind() const;
  // The line holds little enough output for more to be sent; and about how long it takes to
  // get there.
  bool LineHasRoom() const;
  std::uint32_t LineRoomWaitMs() const;
  // The model the door's next bytes go into: a cursor move or a colour it already has costs
  // nothing.
  const CallerScreen& OutputModel() const;

 private:
  // One byte, or bytes, to the line, followed on the model of what the caller's screen shows;
  // a byte the line did not take leaves that model unknown.
  bool Send(char c);
  bool Send(std::string_view bytes);
  void FollowDrawing();
  bool SendRowDifference(int row, std::size_t& room);
  bool PlaceCursor();

  CallerLine line_;
  // What the caller's screen shows, learnt from every byte sent to the line; and, while the
  // screen is kept as a state, what the door has drawn.
  CallerScreen shown_;
  CallerScreen drawn_{CallerScreen::LastColumn::WrapsOnNextCharacter};
  bool kept_ = false;
  bool drawnFollowed_ = false;  // the door's drawing is followed (until a byte it cannot be)
  bool synced_ = true;          // nothing of the drawing waits
  int placedColumn_ = 0, placedRow_ = 0;  // where the drawing's cursor was when last put there
  std::string heldEscape_;                // a sequence on its way into the drawing's model
  std::size_t heldBytes_ = 16;            // more on the line than this: changes wait
  std::uint32_t lineBps_ = 2400;          // the rate the caller's line runs at
};

}  // namespace terminal
