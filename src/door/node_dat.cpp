/*
 * Reads the first record of node.dat, 251 bytes long, and tests one byte of it; the file is opened
 * and closed within the call.
 */
#include "door/node_dat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/classic/dos.h"
#include "pc/dos/files.h"

namespace door {

namespace {

constexpr std::uint16_t kNodeDatSize = 251;
// A zero-based offset, which must stay below kNodeDatSize, the length of the array it indexes.
constexpr std::size_t kSysopAvailableByte = 115;

}  // namespace

bool SysopAvailable(std::string_view bbsDir) {
  pc::RecordFile nodeDat;
  if (pc::OpenRecordFile(nodeDat, std::string(bbsDir) + "\\node.dat", kNodeDatSize) != pc::kDosOk) {
    return false;
  }
  std::array<std::uint8_t, kNodeDatSize> bytes{};
  pc::ReadRecord(nodeDat, 0, bytes.data());  // a short read leaves the rest 0
  pc::CloseRecordFile(nodeDat);
  return bytes[kSysopAvailableByte] == 1;
}

}  // namespace door
