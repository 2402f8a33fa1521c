#pragma once
// A caller's line that the BBS hands over as an open descriptor (the handle of a DOOR32.SYS
// drop file), and how putting it behind a port went.

namespace pc {

// A socket that speaks telnet, or a serial device.
enum class HandedOverLine { Socket, SerialDevice };

enum class AttachResult { Attached, PortTaken, Failed };

}  // namespace pc
