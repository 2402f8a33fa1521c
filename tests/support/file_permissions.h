#pragma once
// Permission bits that hold for the test as they hold for a door run by an ordinary user. Root
// passes them by its capabilities to override file permissions; while a FileModesHold lives, the
// thread that made it, and the threads it starts (a file service's workers, started at their
// first call), are without them, so that a file of mode 0444 cannot be written. Capabilities
// belong to a thread: the rest of the process keeps them.

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace support {

// A user's or group's name as the door's messages give it; the number when it has none.
inline std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

inline std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : "gid " + std::to_string(gid);
}

class FileModesHold {
 public:
  FileModesHold() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      lowered[capability / 32].effective &= ~(1u << (capability % 32));
    }
    lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~FileModesHold() {
    if (lowered_) syscall(SYS_capset, &header_, saved_);
  }
  FileModesHold(const FileModesHold&) = delete;
  FileModesHold& operator=(const FileModesHold&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

}  // namespace support
