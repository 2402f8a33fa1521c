#pragma once
// One run of the door for one caller: what the door knows of the caller, the connection and the
// time limit (DoorState), what the caller's screen shows (terminal::CallerScreenSync), the
// output to the caller and the local screen, the merged key input, the status line and the sysop
// key screen, the port. The chat sees it as a door::ChatDoor (door/chat_door.h).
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
#include <utility>

#include "comm/serial_port.h"
#include "door/chat_door.h"
#include "door/door_state.h"
#include "door/stop.h"
#include "pc/classic/dos.h"
#include "pc/text.h"
#include "terminal/caller_screen_sync.h"
#include "terminal/door_text.h"

namespace door {

class DoorSession final : public ChatDoor {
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
                                              std::string_view dropFileDir) override;
  // Drains and closes the port (remote runs only), restores the video mode and the cursor. The
  // drain waits for the line no longer than the way out has left for it (LineWaitLeftMs).
  void DoorShutdown() override;
  void SetProgramTitle(std::string_view title) override { programTitle = title; }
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
  void WriteBoth(std::string_view text) override;
  void WriteLineBoth(std::string_view text = {}) override;
  void WriteNumber(long value) override { doorText.WriteNumber(value); }
  void ClearBoth() override;
  void MorePause();
  void SetForeground(int color) override;
  void SkipRepeatedColors() override { doorState.skipSameColor = true; }
  void SetBackground(int color);
  void MoveCursor(int column, int row) override;
  void SetLocalForeground(int color) override;
  void SetLocalBackground(int color) override;
  int LocalForeground() const override { return doorState.curFore; }
  int LocalBackground() const override { return doorState.curBack; }

  // The chat's screen kept as a state (terminal/caller_screen_sync.h), from KeepScreenAsState on
  // (a remote call only): brought up to date by UpdateCallerScreen at the end of a chat turn
  // within the room the line has, whole before a wait and at a bell.
  void KeepScreenAsState() override;
  void UpdateCallerScreen(ScreenUpdate scope) override;
  void EndScreenAsState() override;
  void DropScreenState() override;
  bool CallerScreenBehind() const override;
  bool LineHasRoom() override;
  std::uint32_t LineRoomWaitMs() const override;

  // Input (input.cpp). The waits return nothing once a stop has come.
  bool KeyAvailable() override;
  [[nodiscard]] std::optional<char> GetKey() override;
  // For a loop that polls: like GetKey, but false at once when no key waits (a key held back
  // counts), and false once a wait pass has only served a sysop key (an ALT handler or an
  // arrow) or has swallowed a key with nothing else waiting, or a stop has come.
  bool PollKey(char& key) override;
  bool KeyHeldBack() const override { return doorState.pushedBackKey != 0; }
  void HoldBackKey(char key) override { doorState.pushedBackKey = key; }
  void SetKeyWaitDuty(KeyWaitDuty duty) override { keyWaitDuty = std::move(duty); }
  void SetAltKeyHandler(char letter, AltKeyHandler handler) override;
  bool LastKeyRemote() const override { return doorState.lastKeyRemote; }
  bool ReadCallerChar(char& c);
  void DispatchSysopKey(std::uint8_t& scanCode);
  // A pause of ms milliseconds; false when a stop cut it short.
  bool Pause(std::uint16_t ms) override;
  // A fault shown on the local screen, in a line of its own, and logged.
  void ShowFault(std::string_view text) override;
  // The same for what stops the run: the log's end line gives it as the reason.
  void ShowStop(std::string_view text) override;

  // Time limit and status line (time_status.cpp).
  std::int16_t MinutesLeft();
  // Draws the status line; raises the time-limit stop when the time is up.
  void UpdateStatusLine() override;
  // The sysop key screen; waits for a local key and puts the screen back.
  void ShowSysopKeys();
  void HideCursor();
  void ShowCursor();
  void SaveScreen();
  void RestoreScreen();

  // Stops. StopWaiting takes a stop signal that has come (and logs it) and says whether the
  // waits give up now. RaiseStop records a stop the door itself has noticed (the
  // carrier, the time limit) and cuts the waits short. The first stop is the one kept.
  bool StopWaiting();
  // True when the caller's line lost its carrier (not a line still waiting for its caller).
  bool CallerHungUp() override;
  // The call is local, or the caller's line holds its carrier.
  bool CarrierPresent() override;
  void RaiseStop(StopReason reason) override;
  std::optional<Stop> PendingStop() override;
  // The main flow ends the run: from here on the waits wait again and a later stop is held. The
  // way out waits for the caller's line (room for a byte, the drain) kWayOutLineMs in all at
  // most: a caller who does not read holds the end no longer, and what does not fit then is
  // left unsent.
  void BeginWayOut() override;
  static constexpr std::uint32_t kWayOutLineMs = 3000;

  // The caller's port; null in a local run and before DoorStart opens it.
  comm::SerialPort* Port() { return port_.get(); }

  // The call, as the door state has it.
  std::uint16_t BaudRate() const override { return doorState.baudRate; }
  int ScreenRows() const override { return doorState.screenRows; }
  std::string CallerName() const override;
  std::string CallerAlias() const override { return doorState.userAlias.str(); }
  std::uint16_t NodeNumber() const override { return doorState.nodeNumber; }
  bool NodeFromDropFile() const override { return doorState.nodeFromDropFile; }
  std::uint16_t IdleMinutes() const override { return doorState.idleMinutes; }
  std::uint64_t CallerKeyMs() const override { return doorState.callerKeyMs; }

 private:
  // input.cpp
  char WaitForKey(bool untilSysopKey);
  bool TryGetKey(char& key, bool untilSysopKey);
  bool NextSequenceByte(char& c);
  bool InputOrHangUp();
  // output.cpp: a byte to the caller's port.
  bool SendToPort(char c);
  // Room on the line for a byte; on the way out waited for only within what the way out has
  // left for the line (false when none came by then).
  bool AwaitRoom();
  std::uint32_t LineWaitLeftMs() const;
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
  // The caller's screen, and while the chat's screen is kept as a state, what the door drew.
  terminal::CallerScreenSync screenSync_;
  // The copy of the 80 x 25 text page and the cursor that SaveScreen keeps for RestoreScreen.
  std::array<std::uint8_t, 4000> savedScreen_{};
  int savedCursorColumn_ = 1, savedCursorRow_ = 1;
};

}  // namespace door
