#pragma once
// The BBS's node.dat, of which the door reads the sysop's availability.

#include <string_view>

namespace door {

// The availability byte of node.dat in the BBS directory: true when it says the sysop is
// available. A file that is missing or too short to hold that byte counts as "not available".
bool SysopAvailable(std::string_view bbsDir);

}  // namespace door
