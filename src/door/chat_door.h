#pragma once
// The caller's side as the chat sees it: writing to both screens, the keys, the carrier, the
// caller's screen kept as a state, the status line, the stops, start and shutdown, and the few
// facts of the call the chat reads. The door session (door/door_session.h) is one; the chat
// knows nothing else of it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "door/stop.h"
#include "terminal/caller_screen_sync.h"

namespace door {

// What a sysop's ALT key runs (ALT-C, ALT-R).
using AltKeyHandler = std::function<void()>;

// Work that goes on while a key is awaited (the chat's liveness beat and its idle time-out, set
// by the chat): run at every pass of the wait, before what is drawn goes to the caller, and the
// clock time (ms) of its next work, UINT64_MAX for none; the wait sleeps no longer than until
// then.
struct KeyWaitDuty {
  std::function<void()> run;
  std::function<std::uint64_t()> dueMs;
};

class ChatDoor {
 public:
  using ScreenUpdate = terminal::ScreenUpdate;

  virtual ~ChatDoor() = default;

  // Start-up and shutdown; a stop when the start cannot go on.
  [[nodiscard]] virtual std::optional<Stop> DoorStart(std::string_view configPath,
                                                      std::string_view dropFileDir) = 0;
  virtual void DoorShutdown() = 0;
  // The program's title in the status line.
  virtual void SetProgramTitle(std::string_view title) = 0;

  // Writing: to the caller (unless the call is local) and the local screen alike.
  virtual void WriteBoth(std::string_view text) = 0;
  virtual void WriteLineBoth(std::string_view text = {}) = 0;
  virtual void WriteNumber(long value) = 0;
  virtual void ClearBoth() = 0;
  virtual void MoveCursor(int column, int row) = 0;
  virtual void SetForeground(int color) = 0;
  // From now on a foreground equal to the last one set costs nothing on the line.
  virtual void SkipRepeatedColors() = 0;
  // The local screen's colours alone, and the ones it has.
  virtual void SetLocalForeground(int color) = 0;
  virtual void SetLocalBackground(int color) = 0;
  virtual int LocalForeground() const = 0;
  virtual int LocalBackground() const = 0;
  // A fault on the local screen, in a line of its own, and logged; ShowStop the same for what
  // stops the run.
  virtual void ShowFault(std::string_view text) = 0;
  virtual void ShowStop(std::string_view text) = 0;

  // Keys. The waits return nothing once a stop has come.
  [[nodiscard]] virtual std::optional<char> GetKey() = 0;
  // Like GetKey, but false at once when no key waits (a key held back counts), and false once
  // a wait pass has only served a sysop key or swallowed a key, or a stop has come.
  virtual bool PollKey(char& key) = 0;
  // A key waits on the line or the keyboard (a key held back does not count).
  virtual bool KeyAvailable() = 0;
  // A key held back for the next key read, and holding one back.
  virtual bool KeyHeldBack() const = 0;
  virtual void HoldBackKey(char key) = 0;
  // The work of the key wait; an empty duty ends it.
  virtual void SetKeyWaitDuty(KeyWaitDuty duty) = 0;
  // What ALT and the letter runs; an empty handler: nothing.
  virtual void SetAltKeyHandler(char letter, AltKeyHandler handler) = 0;
  // The last key came from the caller's line (not the local keyboard).
  virtual bool LastKeyRemote() const = 0;

  // The carrier: the call is local or its line holds the carrier; the caller hung up (a line
  // still waiting for its caller has not).
  virtual bool CarrierPresent() = 0;
  virtual bool CallerHungUp() = 0;

  // The caller's screen as a state (terminal/caller_screen_sync.h).
  virtual void KeepScreenAsState() = 0;
  virtual void UpdateCallerScreen(ScreenUpdate scope) = 0;
  virtual void EndScreenAsState() = 0;
  virtual void DropScreenState() = 0;
  virtual bool CallerScreenBehind() const = 0;
  virtual bool LineHasRoom() = 0;
  virtual std::uint32_t LineRoomWaitMs() const = 0;

  // Draws the status line; raises the time-limit stop when the time is up.
  virtual void UpdateStatusLine() = 0;

  // Stops: the one the run has come to (a stop signal that has come is taken first), one the
  // door's user noticed, the way out (from here on the waits wait again), and a pause of ms
  // milliseconds, false when a stop cut it short.
  virtual std::optional<Stop> PendingStop() = 0;
  virtual void RaiseStop(StopReason reason) = 0;
  virtual void BeginWayOut() = 0;
  virtual bool Pause(std::uint16_t ms) = 0;

  // The call. The caller's line speed from the drop file; 0 for a local call.
  virtual std::uint16_t BaudRate() const = 0;
  virtual int ScreenRows() const = 0;
  // The caller's first and last name, and alias.
  virtual std::string CallerName() const = 0;
  virtual std::string CallerAlias() const = 0;
  // The node's number, and whether the drop file gave it.
  virtual std::uint16_t NodeNumber() const = 0;
  virtual bool NodeFromDropFile() const = 0;
  // The idle time-out's minutes (0: none), and the clock time (ms) of the caller's last key.
  virtual std::uint16_t IdleMinutes() const = 0;
  virtual std::uint64_t CallerKeyMs() const = 0;
};

}  // namespace door
