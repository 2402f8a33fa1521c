#pragma once
// A door session that has run the program's own start-up for a caller, for tests and fuzz
// targets that drive the terminal layer without the chat: a configuration file and TRIBBS.SYS
// in a directory of the test's, read by DoorStart as the program reads them. A remote caller is
// on COM1 at 38400 bit/s through the UART driver.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "door/door_session.h"
#include "door/stop.h"
#include "pc/classic/system.h"

namespace support {

inline std::optional<door::Stop> StartRunningDoor(door::DoorSession& session,
                                                  const std::filesystem::path& dir, bool localMode,
                                                  std::int16_t timeLimitMinutes) {
  const auto write = [&dir](const char* name, std::initializer_list<std::string> lines) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << "\r\n";
    return (dir / name).string();
  };
  const std::string config = write("node1.cfg", {"Ada", "Sysop", "Test BBS"});
  const std::string speed = localMode ? "0" : "38400";
  write("TRIBBS.SYS", {"1", "John Smith", "", "", "", "", std::to_string(timeLimitMinutes), "", "",
                       "", "", "1", speed, speed, "", "", "", "", "JOHN"});
  pc::SetCommandLine({"vostrel", config});
  return session.DoorStart(config, dir.string());
}

}  // namespace support
