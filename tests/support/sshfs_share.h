#pragma once
// A network share on the loopback interface for tests: a private sshd on 127.0.0.1 and an
// sshfs mount of a directory, with directory listings and file attributes cached the way a
// share's client caches them. Everything is taken down when the share goes away.

#include <string>

namespace support {

class SshfsShare {
 public:
  // Mounts backing (a directory) at mountPoint (created). Available() tells whether it worked.
  SshfsShare(const std::string& backing, const std::string& mountPoint);
  ~SshfsShare();
  SshfsShare(const SshfsShare&) = delete;
  SshfsShare& operator=(const SshfsShare&) = delete;

  bool Available() const { return mounted_; }
  const std::string& Reason() const { return reason_; }  // why it is not available

 private:
  std::string work_;  // keys, configuration and the sshd's pid file
  std::string mountPoint_;
  int sshdPid_ = 0;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace support
