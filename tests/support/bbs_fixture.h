#pragma once
// A small BBS on disk for whole-program tests: the BBS directory with node.dat and mwork, the
// shared chat directory, and per node a configuration file and a TRIBBS.SYS.

#include <string>

#include "support/virtual_pc.h"

namespace support {

struct NodeSetup {
  int node = 1;
  std::string callerName = "ALICE ARCHER";
  int comPort = 1;
  int callerSpeed = 0;  // 0: a local call
  int minutes = 60;
  int language = 2;
  int speed = 1;  // exchange speed 1 to 10
  int nodeCount = 2;
  std::string useAlias = "N";
  std::string sysopInChat = "N";
  // The BBS directory as the node's machine sees it (a network mount); empty: where it lies.
  std::string root;
};

class BbsFixture {
 public:
  BbsFixture();
  // Writes node.dat with the sysop's availability byte.
  void SetSysopAvailable(bool available) const;
  // Writes the node's configuration file and drop file; returns the configuration's path as
  // the node's machine sees it.
  std::string AddNode(const NodeSetup& setup) const;
  std::string ChatDat() const { return dir.str() + "/chat/CHAT.DAT"; }
  std::string BbsDir() const { return dir.str() + "/bbs"; }
  TempDir dir;
};

}  // namespace support
