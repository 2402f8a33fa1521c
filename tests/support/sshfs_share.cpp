#include "support/sshfs_share.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/tmux_session.h"

namespace support {

namespace {

bool Run(const std::string& command) {
  int status = 0;
  RunCommand(command + " >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace

SshfsShare::SshfsShare(const std::string& backing, const std::string& mountPoint)
    : mountPoint_(mountPoint) {
  if (!Run("command -v sshfs") || !Run("test -x /usr/sbin/sshd") ||
      access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ = "sshfs, sshd or /dev/fuse missing";
    return;
  }
  char pattern[] = "/tmp/vostrel-share-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    reason_ = "no temporary directory";
    return;
  }
  work_ = pattern;
  std::filesystem::create_directories(mountPoint_);
  const std::string q = ShellQuote(work_);
  if (!Run("ssh-keygen -q -t ed25519 -N '' -f " + q +
           "/host && ssh-keygen -q -t ed25519 -N '' -f " + q + "/user && cp " + q + "/user.pub " +
           q + "/keys")) {
    reason_ = "ssh-keygen failed";
    return;
  }
  const int port = FreeTcpPort();
  std::ofstream(work_ + "/sshd_config")
      << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << work_
      << "/host\nAuthorizedKeysFile " << work_
      << "/keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin "
         "yes\nStrictModes no\nUsePAM no\nPidFile "
      << work_ << "/sshd.pid\nSubsystem sftp internal-sftp\n";
  std::filesystem::create_directories("/run/sshd");
  if (!Run("/usr/sbin/sshd -f " + q + "/sshd_config -E " + q + "/sshd.log")) {
    reason_ = "sshd did not start";
    return;
  }
  for (int i = 0; i < 100 && sshdPid_ == 0; ++i) {
    std::ifstream(work_ + "/sshd.pid") >> sshdPid_;
    if (sshdPid_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string user = getuid() == 0 ? "root" : std::string(getlogin() ? getlogin() : "root");
  // Listings and attributes kept for a minute, as a share's client may keep them.
  mounted_ = Run("timeout 20 sshfs -p " + std::to_string(port) + " -o IdentityFile=" + q +
                 "/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null" +
                 " -o BatchMode=yes -o dir_cache=yes -o dcache_timeout=60 -o cache_timeout=60 " +
                 user + "@127.0.0.1:" + ShellQuote(backing) + " " + ShellQuote(mountPoint_));
  if (!mounted_) reason_ = "sshfs did not mount";
}

SshfsShare::~SshfsShare() {
  if (mounted_ && !Run("fusermount -u " + ShellQuote(mountPoint_))) {
    Run("umount -l " + ShellQuote(mountPoint_));
  }
  if (sshdPid_ > 0 && kill(sshdPid_, SIGTERM) == 0) {
    // The sshd removes its pid file as it goes: its directory is removed after it has gone.
    for (int i = 0; i < 200 && kill(sshdPid_, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!work_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
  }
}

}  // namespace support
