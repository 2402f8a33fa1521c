#include "support/sshfs_share.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/tmux_session.h"

namespace support {

namespace {

constexpr auto kStep = std::chrono::milliseconds(20);
constexpr int kSteps = 1000;  // a bound of 20 s on every wait here

bool Run(const std::string& command) {
  int status = 0;
  RunCommand(command + " >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace

SshfsShare::SshfsShare(const std::string& backing, const std::string& mountPoint)
    : backing_(backing), mountPoint_(mountPoint) {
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
  port_ = FreeTcpPort();
  std::ofstream(work_ + "/sshd_config")
      << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << work_
      << "/host\nAuthorizedKeysFile " << work_
      << "/keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin "
         "yes\nStrictModes no\nUsePAM no\nPidFile "
      << work_ << "/sshd.pid\nSubsystem sftp internal-sftp\n";
  std::filesystem::create_directories("/run/sshd");
  if (!Run("/usr/sbin/sshd -f " + q + "/sshd_config -E " + q + "/sshd.log")) {
    reason_ = "sshd did not start";
    return;
  }
  for (int i = 0; i < kSteps && sshdPid_ == 0; ++i) {
    std::ifstream(work_ + "/sshd.pid") >> sshdPid_;
    if (sshdPid_ == 0) std::this_thread::sleep_for(kStep);
  }
  mounted_ = Mount();
  if (!mounted_) reason_ = "sshfs did not mount";
}

SshfsShare::~SshfsShare() {
  EndClient();
  if (sshdPid_ > 0 && kill(sshdPid_, SIGTERM) == 0) {
    // The sshd removes its pid file as it goes: its directory is removed after it has gone.
    for (int i = 0; i < kSteps && kill(sshdPid_, 0) == 0; ++i) std::this_thread::sleep_for(kStep);
  }
  if (!work_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
  }
}

bool SshfsShare::Mounted() const {
  struct stat mount {};
  struct stat parent {};
  const std::string above = mountPoint_ + "/..";  // the directory it is mounted in
  return stat(mountPoint_.c_str(), &mount) == 0 && stat(above.c_str(), &parent) == 0 &&
         mount.st_dev != parent.st_dev;
}

// The client runs in the foreground as a child of the test, so that it can be ended by its id.
bool SshfsShare::Mount() {
  const std::string user = getuid() == 0 ? "root" : std::string(getlogin() ? getlogin() : "root");
  const std::string remote = user + "@127.0.0.1:" + backing_;
  // Listings and attributes kept for a minute, as a share's client may keep them.
  const std::string options = "IdentityFile=" + work_ +
                              "/user,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                              "BatchMode=yes,dir_cache=yes,dcache_timeout=60,cache_timeout=60";
  client_ = std::make_unique<ChildProcess>(ChildSetup{
      .argv = {"sshfs", "-f", "-p", std::to_string(port_), "-o", options, remote, mountPoint_}});
  for (int i = 0; i < kSteps; ++i) {
    if (Mounted()) return true;
    if (!client_->Running()) return false;
    std::this_thread::sleep_for(kStep);
  }
  return false;
}

void SshfsShare::EndClient() {
  // A mount whose client was killed answers no stat; it is taken away all the same.
  if (!Run("fusermount -u " + ShellQuote(mountPoint_))) {
    Run("fusermount -u -z " + ShellQuote(mountPoint_));
  }
  if (client_ && !client_->WaitForExit(kStep * kSteps / 4)) client_->Kill();
  client_.reset();
}

void SshfsShare::Lose() {
  if (client_) client_->Kill();
  client_.reset();
}

bool SshfsShare::MountAgain() {
  EndClient();
  mounted_ = Mount();
  return mounted_;
}

}  // namespace support
