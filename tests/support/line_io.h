#pragma once
// A test's side of a host line: text offered to the line, all the line holds for the program
// taken at once, bytes to send that tell their order, a loopback TCP connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/host/host_line.h"

namespace support {

inline std::size_t SendText(pc::HostLine& line, std::string_view text) {
  return line.Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

inline std::string ReceiveAll(pc::HostLine& line) {
  std::string got;
  std::uint8_t chunk[256];
  while (line.HasInput()) {
    const std::size_t n = line.Receive(chunk, sizeof chunk);
    if (n == 0) break;
    got.append(reinterpret_cast<const char*>(chunk), n);
  }
  return got;
}

// n bytes of every value, in an order that a lost or doubled byte breaks.
inline std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t seed = 7;
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// A TCP listener on 127.0.0.1 at a port the system chooses, given back in port; -1 when none
// could be made.
inline int ListenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Connects to 127.0.0.1:port, retrying for about ten seconds while nobody listens yet; -1 when
// it never works.
inline int ConnectWithRetry(int port) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    usleep(10000);
  }
  return -1;
}

}  // namespace support
