#pragma once
// The door's own pass over the configuration file (its first lines) and the command-line
// switches /L (local log-in) and /F (FOSSIL driver).

#include <string_view>

namespace door {

// Fixes the door's settings, reads the sysop's name, scans the switches. Ends the program
// (after ReportDoorError) when the file cannot be opened.
void ReadDoorConfig(std::string_view configPath);

// Two bells, "ERROR: " + message, two bells, a 2000 ms wait; local screen only.
void ReportDoorError(std::string_view message);

}  // namespace door
