#pragma once
// One run of the door for one caller: what the door knows of the caller, the connection and the
// time limit (DoorState), what the caller's screen shows, the output to the caller and the local
// screen, the merged key input, the status line and the sysop key screen, the port.
//
// Stops come back as values. A stop (a stop signal, the caller's lost carrier, the time limit,
// a refused start) is noticed where it is noticed: in the key wait, in the status line, in a
// pause; from then on the waits give up at once (they return nothing, or false) and the door's
// procedures return to their caller, up to the main flow, which ends the run from one place.
// Once the main flow has begun the way out (BeginWayOut), the waits wait again, so that the
// leave and the closing lines run whole.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comm/serial_port.h"
#include "door/door_state.h"
#include "door/stop.h"
#include "pc/classic/dos.h"
#include "pc/text.h"
#include "terminal/caller_screen.h"
#include "terminal/door_text.h"

namespace door {

// Work that goes on while a key is awaited (the chat's liveness beat and its idle time-out, set
// by the chat): run at every pass of the wait, before what is drawn goes to the caller, and the
// clock time (ms) of its next work, UINT64_MAX for none; the wait sleeps no longer than until
// then.
struct KeyWaitDuty {
  std::function<void()> run;
  std::function<std::uint64_t()> dueMs;
};

class DoorSession {
 public:
  DoorSession();
  DoorSession(const DoorSession&) = delete;
  DoorSession& operator=(const DoorSession&) = delete;

  DoorState doorState;
  // The door text device; its characters go out through WriteBoth.
  terminal::DoorTextDevice doorText;
  KeyWaitDuty keyWaitDuty;
  // The program's title in the status line; the chat sets it at start.
  pc::Text<60> programTitle;

  // Start-up and shutdown (door_start.cpp). Start sets up the local screen, fills the door
  // state from the configuration and the drop file, opens the port unless the call is local,
  // opens the door text device. A stop instead: the help request, a missing configuration or
  // drop file, a caller's line that cannot be taken.
  [[nodiscard]] std::optional<Stop> DoorStart(std::string_view configPath,
                                              std::string_view dropFileDir);
  // Drains and closes the port (remote runs only), restores the video mode and the cursor. The
  // drain waits for the line no longer than the way out has left for it (LineWaitLeftMs).
  void DoorShutdown();
  // Opens the caller's port as the door state names it (COM port, driver, speed); false when
  // the driver did not take it. Part of DoorStart.
  bool OpenCallerPort();

  // The door's pass over the configuration file (door_config.cpp); a stop when it cannot be
  // opened (after ReportDoorError).
  [[nodiscard]] std::optional<Stop> ReadDoorConfig(std::string_view configPath);
  // Two bells, "ERROR: " + message, the detail (what went wrong) as a line of its own when
  // there is one, two bells, a 2000 ms pause; local screen and log.
  void ReportDoorError(std::string_view message, std::string_view detail = {});

  // The caller from the drop file or a local log-in (drop_file.cpp). The drop-file directory
  // may also name the drop file itself.
  [[nodiscard]] std::optional<Stop> ReadDropFile(std::uint8_t dropFileType,
                                                 std::string_view dropFileDir);
  void LocalLogin();
  void SplitName(std::string_view fullName);

  // Output (output.cpp).
  void SendToCaller(std::string_view text);
  void SendCharToCaller(char c);
  void WriteBoth(std::string_view text);
  void WriteLineBoth(std::string_view text = {});
  void ClearBoth();
  void MorePause();
  void SetForeground(int color);
  void SetBackground(int color);
  void MoveCursor(int column, int row);
  void SetLocalForeground(int color);
  void SetLocalBackground(int color);

  // The chat's screen is kept as a state: from KeepScreenAsState on, what the door draws goes
  // into a model of the screen, and the caller's line carries the difference between it and
  // what the caller's screen shows, brought up to date by UpdateCallerScreen (at the end of a
  // chat turn within the room the line has; whole before a wait and at a bell). While the line
  // is behind, the changes wait as state, so the caller gets the newest screen, not every step
  // to it. EndScreenAsState sends what is held and puts the output back in order;
  // DropScreenState leaves what is held unsent (the caller has gone: nobody waits for it).
  enum class ScreenUpdate : std::uint8_t { WithinRoom, Whole };
  void KeepScreenAsState();
  void UpdateCallerScreen(ScreenUpdate scope);
  void EndScreenAsState();
  void DropScreenState();
  // Changes wait to be sent.
  bool CallerScreenBehind() const;
  // The line holds little enough output for more to be sent; and about how long it takes to
  // get there.
  bool LineHasRoom();
  std::uint32_t LineRoomWaitMs() const;

  // Input (input.cpp). The waits return nothing once a stop has come.
  bool KeyAvailable();
  [[nodiscard]] std::optional<char> GetKey();
  // For a loop that polls: like GetKey, but false at once when no key waits (a key held back
  // counts), and false once a wait pass has only served a sysop key (an ALT handler or an
  // arrow) or has swallowed a key with nothing else waiting, or a stop has come.
  bool PollKey(char& key);
  [[nodiscard]] std::optional<char> WaitKey();
  bool ReadCallerChar(char& c);
  void DispatchSysopKey(std::uint8_t& scanCode);
  // A pause of ms milliseconds; false when a stop cut it short.
  bool Pause(std::uint16_t ms);
  // A fault shown on the local screen, in a line of its own, and logged.
  void ShowFault(std::string_view text);
  // The same for what stops the run: the log's end line gives it as the reason.
  void ShowStop(std::string_view text);

  // Time limit and status line (time_status.cpp).
  std::int16_t MinutesLeft();
  // Draws the status line; raises the time-limit stop when the time is up.
  void UpdateStatusLine();
  // The sysop key screen; waits for a local key and puts the screen back.
  void ShowSysopKeys();
  void HideCursor();
  void ShowCursor();
  void SaveScreen();
  void RestoreScreen();

  // Stops. NoticeStop takes a stop signal that has come (and logs it); StopWaiting says
  // whether the waits give up now. RaiseStop records a stop the door itself has noticed (the
  // carrier, the time limit) and cuts the waits short. The first stop is the one kept.
  bool StopWaiting();
  // True when the caller's line lost its carrier (not a line still waiting for its caller).
  bool CallerHungUp();
  void RaiseStop(StopReason reason);
  std::optional<Stop> PendingStop();
  // The main flow ends the run: from here on the waits wait again and a later stop is held. The
  // way out waits for the caller's line (room for a byte, the drain) kWayOutLineMs in all at
  // most: a caller who does not read holds the end no longer, and what does not fit then is
  // left unsent.
  void BeginWayOut();
  static constexpr std::uint32_t kWayOutLineMs = 3000;

  // The caller's port; null in a local run and before DoorStart opens it.
  comm::SerialPort* Port() { return port_.get(); }

 private:
  // input.cpp
  char WaitForKey(bool untilSysopKey);
  bool TryGetKey(char& key, bool untilSysopKey);
  bool NextSequenceByte(char& c);
  bool InputOrHangUp();
  // output.cpp
  bool SendToLine(char c);
  bool SendToLine(std::string_view bytes);
  // Room on the line for a byte; on the way out waited for only within what the way out has
  // left for the line (false when none came by then).
  bool AwaitRoom();
  std::uint32_t LineWaitLeftMs() const;
  void FollowDrawing();
  bool SendRowDifference(int row, std::size_t& room);
  bool PlaceCursor();
  const terminal::CallerScreen& OutputModel() const;
  // input.cpp: a pause of the key input itself, which sends nothing held.
  bool Wait(std::uint16_t ms);
  // time_status.cpp
  void WriteStatusText(int column, std::string_view text);
  // door_start.cpp
  [[nodiscard]] std::optional<Stop> AttachHandedOverLine();
  [[nodiscard]] std::optional<Stop> WaitForCaller();
  void LogStart();
  void SetTextWindow();

  std::unique_ptr<comm::SerialPort> port_;
  std::optional<Stop> stop_;
  // Set on the way out: how long the sends and the drain may still wait for the line.
  std::optional<std::uint32_t> wayOutLineMs_;
  // What the caller's screen shows, learnt from every byte sent to the line, so that a cursor
  // move to where the cursor stands and a colour already set cost nothing; and, while the
  // chat's screen is kept as a state, what the door has drawn.
  terminal::CallerScreen shownScreen_;
  terminal::CallerScreen drawnScreen_{terminal::CallerScreen::LastColumn::WrapsOnNextCharacter};
  bool screenKept_ = false;
  bool drawnFollowed_ = false;  // the door's drawing is followed (until a byte it cannot be)
  bool screenSynced_ = true;    // nothing of the drawing waits
  int placedColumn_ = 0, placedRow_ = 0;  // where the drawing's cursor was when last put there
  std::string heldEscape_;                // a sequence on its way into the drawing's model
  std::size_t heldBytes_ = 16;            // more on the line than this: changes wait
  std::uint32_t lineBps_ = 2400;          // the rate the caller's port runs at
  // The copy of the 80 x 25 text page and the cursor that SaveScreen keeps for RestoreScreen.
  std::array<std::uint8_t, 4000> savedScreen_{};
  int savedCursorColumn_ = 1, savedCursorRow_ = 1;
};

}  // namespace door
