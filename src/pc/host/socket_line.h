#pragma once
// Sockets: a descriptor handed over, a listener that waits for its caller, a connection out.

#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/host_line.h"

namespace pc {

// The openers of the real lines, each returning null with one line in error when it fails.
std::unique_ptr<HostLine> OpenDescriptorLine(int fd, std::string& error);
// A connected stream socket the BBS handed over: never closed, its flags left alone. A
// descriptor that is not open, not a socket, a listening or a datagram socket is refused.
std::unique_ptr<HostLine> AdoptSocketLine(int fd, std::string& error);
// Waits in accept() for the first caller; the listening socket is closed once it came.
std::unique_ptr<HostLine> ListenTcpLine(const std::string& host, std::uint16_t port,
                                        std::string& error);
std::unique_ptr<HostLine> ConnectTcpLine(const std::string& host, std::uint16_t port,
                                         std::string& error);

}  // namespace pc
