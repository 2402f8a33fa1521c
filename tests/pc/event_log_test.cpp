// The run's end line: what stopped the run is its reason, before any fault the run went on
// after; without a stop the first fault; without either, how far the run came.

#include "pc/event_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/virtual_pc.h"

namespace {

TEST(EventLogTest, TheEndLineNamesWhatStoppedTheRun) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, std::string>> events;  // true: a stop, false: a fault
    int exitCode;
    std::string end;
  };
  const std::vector<Case> cases = {
      {"a signal after a warning the run went on after",
       {{false, "Fossil was not initialized properly!"},
        {true, "Stopped by SIGTERM"},
        {false, "Error : 0"}},
       0,
       "Stopped by SIGTERM"},
      {"the first stop counts",
       {{true, "Carrier Dropped, returning to BBS."}, {true, "Stopped by SIGTERM"}},
       0,
       "Carrier Dropped, returning to BBS."},
      {"a refusal before the exit procedure's line",
       {{true, "Node 2 is already in the chat"}, {false, "Error : 0"}},
       0,
       "Node 2 is already in the chat"},
      {"without a stop the first fault", {{false, "first"}, {false, "second"}}, 0, "first"},
      {"nothing at all after the start", {}, 0, "the caller left the chat"},
      {"a signal the program never saw", {}, 255, "stopped by Ctrl-Break or a signal"},
  };
  support::TempDir dir;
  const std::string path = dir.str() + "/vostrel.log";
  setenv("VOSTREL_LOG", path.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("vostrel.log", "");
    pc::EventLog log;
    log.enabled = true;
    log.RunStart("local call");
    for (const auto& [stop, text] : c.events) stop ? log.Stopped(text) : log.Fault(text);
    log.RunEnd(c.exitCode);
    const std::string written = dir.Read("vostrel.log");
    const std::string tail =
        ": end: " + c.end + " (exit code " + std::to_string(c.exitCode) + ")\n";
    ASSERT_GE(written.size(), tail.size()) << written;
    EXPECT_EQ(written.substr(written.size() - tail.size()), tail) << written;
  }
  unsetenv("VOSTREL_LOG");
}

}  // namespace
