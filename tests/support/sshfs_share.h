#pragma once
// A network share on the loopback interface for tests: a private sshd on 127.0.0.1 and an
// sshfs mount of a directory, with directory listings and file attributes cached the way a
// share's client caches them. The share can be lost (its client killed: every call on it then
// fails as on a share whose server went away) and mounted again. Everything is taken down when
// the share goes away.

#include <memory>
#include <string>

#include "support/child_process.h"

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

  // Kills the share's client: the mount stays, and every call on it fails.
  void Lose();
  // Takes the dead mount away and mounts the share again; false when that did not work.
  bool MountAgain();

 private:
  bool Mount();
  bool Mounted() const;
  void EndClient();

  std::string backing_;
  std::string mountPoint_;
  std::string work_;  // keys, configuration and the sshd's pid file
  int port_ = 0;
  int sshdPid_ = 0;
  std::unique_ptr<ChildProcess> client_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace support
