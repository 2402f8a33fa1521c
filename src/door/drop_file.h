#pragma once
// The caller from the BBS's drop file, or from a local log-in at the keyboard. The drop file
// is the first of TRIBBS.SYS, DOOR32.SYS, DOOR.SYS, DORINFOn.DEF (n the node's number) and
// DORINFO1.DEF in the drop-file directory, whatever the case of its name; each gives the
// caller's name and alias, the minutes left, the port and the speed, or a local call.

#include <cstdint>
#include <string_view>

// The formats are one table in drop_file.cpp, each with its name, its lines and its reader;
// DoorSession::ReadDropFile (door_session.h) finds the drop file and reads it by its format.

namespace door {

// The number rule of the drop file: leading blanks skipped, then in full an optional sign and
// decimal digits, or $ and hexadecimal digits; anything else (trailing blanks too) is 0, and
// so is a value beyond 32 bits. The caller keeps the low bits its field holds.
std::int32_t ParseDoorNumber(std::string_view text);

}  // namespace door
