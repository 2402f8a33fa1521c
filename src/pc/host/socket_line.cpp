// Lines on TCP sockets: one handed over by the BBS, one the door connects, one whose caller
// the door waits for.

#include "pc/host/socket_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/dos/program.h"
#include "pc/host/descriptor_line.h"

namespace pc {

namespace {

std::string HostPort(const std::string& host, std::uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The addresses of host and port; null with one line in error when the name does not resolve.
addrinfo* Resolve(const std::string& host, std::uint16_t port, bool passive, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* list = nullptr;
  const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (status != 0) {
    error = "cannot resolve " + host + ": " + gai_strerror(status);
    return nullptr;
  }
  return list;
}

// A connect() that a signal interrupted goes on by itself; wait for its outcome.
int FinishInterruptedConnect(int fd) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    int result = 0;
    socklen_t length = sizeof result;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) < 0) return errno;
    return result;
  }
}

}  // namespace

std::unique_ptr<HostLine> OpenDescriptorLine(int fd, std::string& error) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
    error = "descriptor " + std::to_string(fd) + " is not open";
    return nullptr;
  }
  // The BBS owns the descriptor: the line neither closes it nor changes its flags.
  return std::make_unique<DescriptorLine>(fd, fd, false);
}

std::unique_ptr<HostLine> AdoptSocketLine(int fd, std::string& error) {
  const std::string name = "descriptor " + std::to_string(fd);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    error = name + " is not open";
    return nullptr;
  }
  if (!S_ISSOCK(st.st_mode)) {
    error = name + " is not a socket";
    return nullptr;
  }
  // Only a connected stream carries a caller: a listener has none yet, a datagram socket
  // keeps no connection.
  int listening = 0;
  int type = 0;
  socklen_t length = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0) {
    error = name + " is a listening socket, not a caller's connection";
    return nullptr;
  }
  length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
    error = name + ": " + std::strerror(errno);
    return nullptr;
  }
  if (type != SOCK_STREAM) {
    error = name + " is not a stream socket (a datagram socket carries no connection)";
    return nullptr;
  }
  return std::make_unique<DescriptorLine>(fd, fd, false);
}

std::unique_ptr<HostLine> ListenTcpLine(const std::string& host, std::uint16_t port,
                                        std::string& error) {
  addrinfo* list = Resolve(host, port, true, error);
  if (!list) return nullptr;
  int listener = -1;
  int lastError = 0;
  for (addrinfo* a = list; a && listener < 0; a = a->ai_next) {
    // Not blocking: a caller who is gone again by the time accept runs must not hold it.
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
      listener = fd;
    } else {
      lastError = errno;
      close(fd);
    }
  }
  freeaddrinfo(list);
  if (listener < 0) {
    error = "cannot listen on " + HostPort(host, port) + ": " + std::strerror(lastError);
    return nullptr;
  }
  // Only the first caller is served: the listening socket goes once it has come. A stop or
  // hang-up signal ends the wait (poll is never restarted after a signal, accept would be).
  int caller = -1;
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR && !StopSignalPending()) continue;
      lastError = errno;
      close(listener);
      error = lastError == EINTR ? "stopped while waiting for a caller on " + HostPort(host, port)
                                 : "cannot take a caller on " + HostPort(host, port) + ": " +
                                       std::strerror(lastError);
      return nullptr;
    }
    caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller >= 0) break;
    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) {
      continue;
    }
    lastError = errno;
    close(listener);
    error = "cannot take a caller on " + HostPort(host, port) + ": " + std::strerror(lastError);
    return nullptr;
  }
  close(listener);
  return std::make_unique<DescriptorLine>(caller, caller, true);
}

std::unique_ptr<HostLine> ConnectTcpLine(const std::string& host, std::uint16_t port,
                                         std::string& error) {
  addrinfo* list = Resolve(host, port, false, error);
  if (!list) return nullptr;
  int connected = -1;
  int lastError = 0;
  for (addrinfo* a = list; a && connected < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int result = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (result == EINTR) result = FinishInterruptedConnect(fd);
    if (result == 0) {
      connected = fd;
    } else {
      lastError = result;
      close(fd);
    }
  }
  freeaddrinfo(list);
  if (connected < 0) {
    error = "cannot connect to " + HostPort(host, port) + ": " + std::strerror(lastError);
    return nullptr;
  }
  return std::make_unique<DescriptorLine>(connected, connected, true);
}

}  // namespace pc
