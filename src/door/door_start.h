#pragma once
// Door start-up and shutdown bracket a run of the door.

#include <string_view>

namespace door {

// Sets up the local screen, fills the door state from the configuration reader and the drop
// file, opens the port unless the call is local, opens the door text device. May end the
// program: help request, missing configuration or drop file.
void DoorStart(std::string_view configPath, std::string_view dropFileDir);
// Drains and closes the port (remote runs only), restores the video mode and the cursor.
void DoorShutdown();

}  // namespace door
