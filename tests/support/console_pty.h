#pragma once
// A pseudo-terminal of 80 × 25 for a node's console: the test holds the master side (read
// without blocking), the node opens the slave by its name.

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace support {

struct ConsolePty {
  int master = -1;
  std::string slave;
  ConsolePty() {
    int slaveFd = -1;
    char name[256] = {};
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    openpty(&master, &slaveFd, name, nullptr, &size);
    slave = name;
    close(slaveFd);
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~ConsolePty() { close(master); }
  ConsolePty(const ConsolePty&) = delete;
  ConsolePty& operator=(const ConsolePty&) = delete;
  // What the node wrote since the last call.
  std::string Drain() const {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void Type(char c) const {
    if (write(master, &c, 1) != 1) std::fprintf(stderr, "a key could not be typed\n");
  }
};

}  // namespace support
