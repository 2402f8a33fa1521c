#pragma once
// The fixture of the DOS file tests: a temporary directory that is also drive C:, with a small
// BBS tree in mixed case, and the machine whose file service runs the calls.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/virtual_pc.h"

namespace support {

class DriveCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("Bbs/MWork/WhoSon.1", "");
    dir.Write("Bbs/node.DAT", "");
    setenv("VOSTREL_DRIVE_C", dir.str().c_str(), 1);
    unsetenv("VOSTREL_DRIVE_D");
  }
  void TearDown() override { unsetenv("VOSTREL_DRIVE_C"); }
  std::string At(const std::string& relative) const { return (dir.path() / relative).string(); }

  VirtualPc vpc;  // the machine whose file service runs the calls
  TempDir dir;
};

// The same, for files of records of kSize bytes.
class RecordDriveCTest : public DriveCTest {
 protected:
  static constexpr std::uint16_t kSize = 4;
};

}  // namespace support
