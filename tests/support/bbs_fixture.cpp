/*
 * Builds the directory tree of a test BBS inside a temporary directory and fills in its files. The
 * constructor makes the directories and a first node.dat; after that AddNode adds a pair of text
 * files per node.
 */
#include "support/bbs_fixture.h"

#include <filesystem>

namespace support {

namespace {

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

BbsFixture::BbsFixture() {
  std::filesystem::create_directories(dir.path() / "bbs" / "mwork");
  std::filesystem::create_directories(dir.path() / "chat");
  SetSysopAvailable(false);
}

void BbsFixture::SetSysopAvailable(bool available) const {
  std::string nodeDat(251, '\0');
  nodeDat[115] = available ? 1 : 0;
  dir.Write("bbs/node.dat", nodeDat);
}

std::string BbsFixture::AddNode(const NodeSetup& s) const {
  const std::string n = std::to_string(s.node);
  // root changes the paths inside the text and the one returned, not where the files are written:
  // node 2 with root /mnt/a returns /mnt/a/node2.cfg, yet both files still go through dir.
  const std::string root = s.root.empty() ? dir.str() : s.root;
  const std::string dropDir = root + "/node" + n;
  dir.Write("node" + n + "/TRIBBS.SYS",
            Lines({"1", s.callerName, "x", "x", "x", "x", std::to_string(s.minutes), "x", "x", "x",
                   "x", std::to_string(s.comPort), std::to_string(s.callerSpeed), "0", "x", "x",
                   "x", "x", s.callerName}));
  dir.Write("node" + n + ".cfg",
            Lines({"Ada", "Sysop", "Test BBS", "38400", "1", std::to_string(s.nodeCount),
                   root + "/bbs", n, dropDir, root + "/chat/", std::to_string(s.language),
                   std::to_string(s.speed), s.useAlias, "0", s.sysopInChat}));
  return root + "/node" + n + ".cfg";
}

}  // namespace support
