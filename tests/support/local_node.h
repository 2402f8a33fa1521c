#pragma once
// A node of a BBS on a local call without a console, as the BBS starts it on its drop file.

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace support {

// The program on the configuration and the drop file, its log in logPath, the options after
// them. With a start FIFO the node starts once it has read a line from it, so that several
// nodes can start at one instant.
inline std::unique_ptr<ChildProcess> StartLocalNode(const std::string& binary,
                                                    const std::string& config,
                                                    const std::string& dropFile,
                                                    const std::string& logPath,
                                                    const std::vector<std::string>& options = {},
                                                    const std::string& startFifo = {}) {
  std::vector<std::string> argv = {binary, config, "--dropfile", dropFile};
  argv.insert(argv.end(), options.begin(), options.end());
  if (!startFifo.empty()) {
    argv.insert(argv.begin(), {"sh", "-c", "read line < \"$0\"; exec \"$@\"", startFifo});
  }
  return std::make_unique<ChildProcess>(ChildSetup{
      .argv = argv,
      .environment = {
          {"VOSTREL_CONSOLE", "none"}, {"VOSTREL_SPEAKER", "none"}, {"VOSTREL_LOG", logPath}}});
}

}  // namespace support
