#pragma once
// The door's record of the caller, the connection, the time limit, the display state and the
// sysop's ALT-key handlers. One in each door session; all zero before door start-up.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "pc/text.h"

namespace door {

enum class HandedOverLine : std::uint8_t { None, SerialDevice, TelnetSocket };
// The handle of a drop file whose handle line holds no number.
constexpr std::int32_t kNoLineHandle = -1;

struct DoorState {
  // Caller.
  pc::Text<30> userFirstName;
  pc::Text<30> userLastName;
  pc::Text<255> userAlias;
  // The node's number on the status line: the BBS's from DOOR32.SYS or DOOR.SYS
  // (nodeFromDropFile), the local log-in's, or 1.
  std::uint16_t nodeNumber = 0;
  bool nodeFromDropFile = false;
  pc::Text<30> sysopFirstName;
  pc::Text<30> sysopLastName;

  // Connection.
  bool localMode = false;
  std::uint8_t comPort = 0;
  std::uint16_t baudRate = 0;
  std::uint16_t portSpeed = 0;
  // The port's speed as the drop file gave it, whole (115200 does not fit the fields above);
  // 0 when none was read: the port then runs at portSpeed, or baudRate.
  std::uint32_t lineSpeed = 0;
  bool useFossil = false;
  std::uint8_t dropFileType = 0;
  std::string dropFileDir;    // a host path may be longer than a text holds
  pc::Text<12> dropFileName;  // the drop file that was read ("DOOR32.SYS"); empty: none
  // The caller's line that a DOOR32.SYS hands over as an open handle, and that handle.
  HandedOverLine handedOverLine = HandedOverLine::None;
  std::int32_t lineHandle = 0;
  // This node's window from the configuration's line 8 or --node: it names DORINFOn.DEF, and
  // the log's lines unless the drop file gives the node's number. 0 when the line holds none.
  std::uint8_t configNode = 0;

  // Time.
  std::int16_t timeLimitMinutes = 0;
  std::int16_t maxTimeMinutes = 0;
  std::int16_t timeAdjustMinutes = 0;
  std::uint8_t minTimeLeft = 0;
  std::uint16_t startHour = 0, startMinute = 0, startSecond = 0;
  // Minutes without a key of the caller before the caller is returned to the BBS; 0: never.
  std::uint16_t idleMinutes = 0;

  // Display.
  std::uint8_t screenRows = 0;
  std::uint16_t savedVideoMode = 0;
  std::int16_t defaultFore = 0, defaultBack = 0;
  std::uint8_t statusFore = 0, statusBack = 0;
  bool statusRedraw = false;
  std::int16_t curFore = 0, curBack = 0;
  std::uint8_t lastColorSent = 0;
  bool skipSameColor = false;
  bool morePrompt = false;
  std::int16_t moreLineCount = 0;

  // Input.
  char pushedBackKey = 0;
  bool lastKeyRemote = false;
  // The machine's clock (ms) when the caller last pressed a key: on the caller's line, or at the
  // local keyboard in a local call (in a remote call the local keys are the sysop's). The idle
  // time-out counts from here.
  std::uint64_t callerKeyMs = 0;
  std::array<std::function<void()>, 26> altKeyHandlers{};  // A to Z (AltKeyHandler)
};

inline constexpr std::uint8_t kDropFileTribbs = 14;
// lastColorSent before any colour has gone to the caller.
inline constexpr std::uint8_t kNoColorSent = 99;
inline constexpr std::uint8_t kDropFileLocalLogin = 1;

}  // namespace door
