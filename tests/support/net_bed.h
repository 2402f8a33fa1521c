#pragma once
// Several machines on one BBS directory: three network namespaces on a bridge of their own.
// Machine 0 holds the BBS on its disk and serves it over SFTP (sshd in its namespace, keys made
// for the bed); machines 1 and 2 mount it with sshfs. The bridge and every address live inside
// the namespaces, so no packet of the bed reaches any other network. Nodes run in tmux, their
// callers on the pane's terminal (standard input and output), with `ip netns exec`.
//
// A bed built with a LinkShape has slow links in place of the bridge: each machine has a tap
// device on a VDE switch of its own, and the switches of machines 1 and 2 are wired to machine
// 0's through a wirefilter each, which holds every frame back by the link's delay in either
// direction. Loss is nftables dropping a random share of the bed's packets into and out of a
// machine, on either kind of bed.
//
// Needs root, network namespaces and FUSE. Everything is taken apart by the destructor, and a
// new bed first takes apart what a crashed run left behind.

#include <memory>
#include <string>

#include "support/bbs_fixture.h"
#include "support/tmux_session.h"

namespace support {

// The sshfs options of a plain mount besides those that log in.
inline constexpr const char* kDefaultMount = "";
// A mount that reconnects: ssh gives a dead connection up after three missed keep-alives of a
// second each, and sshfs connects again (each try given up after 2 s while the network is out).
inline constexpr const char* kReconnectMount =
    "reconnect,ServerAliveInterval=1,ServerAliveCountMax=3,ConnectTimeout=2";

// The link between machine 1 or 2 and machine 0.
struct LinkShape {
  int oneWayDelayMs = 0;  // each frame, either way (machines 1 and 2 are two links apart)
  int lossPercent = 0;    // of the packets into and out of the machine, each way on its own
};

class NetBed {
 public:
  static constexpr int kMachines = 3;

  // Builds the bed on a bridge and mounts the BBS on machines 1 and 2 with the given sshfs
  // options.
  explicit NetBed(const std::string& mountOptions = kDefaultMount);
  // Builds the bed on slow links, machines 1 and 2 both shaped so, and mounts the BBS.
  NetBed(const std::string& mountOptions, LinkShape shape);
  ~NetBed();
  NetBed(const NetBed&) = delete;
  NetBed& operator=(const NetBed&) = delete;

  // Empty when the bed stands; otherwise what failed, in words for the test's output.
  const std::string& error() const { return error_; }

  // The BBS directory (holding bbs/, chat/ and the nodes' files) as machine m sees it.
  std::string Root(int machine) const;
  // The network namespace of machine m.
  const std::string& Namespace(int machine) const { return namespaces_[machine]; }
  // The command line that runs command (a program and its arguments) on machine m.
  std::string OnMachine(int machine, const std::string& command) const;
  // Writes a node's configuration and drop file, with the paths machine m sees; returns the
  // configuration's path on machine m.
  std::string AddNode(int machine, NodeSetup setup) const;

  // Drops all of the bed's traffic in and out of machine m, as a pulled cable would, and lets
  // it through again. Both return false with error() set when nftables refuses.
  bool Cut(int machine);
  bool Restore(int machine);
  // The one-way delay of machine m's link (1 or 2), from now on; only on a bed of slow links.
  bool SetDelay(int machine, int oneWayDelayMs);
  // The share of the bed's packets into and out of machine m that are dropped; 0 drops none.
  bool SetLoss(int machine, int lossPercent);
  // A socket (AF_INET, of the given type) made in machine m's namespace; -1 when it fails.
  int OpenSocket(int machine, int type) const;
  // The address of machine m on the bed.
  static std::string Address(int machine);

  // Unmounts machine m's view and mounts it again with other options (no node may use it).
  bool Remount(int machine, const std::string& mountOptions);

  BbsFixture bbs;  // the BBS on machine 0's disk

 private:
  NetBed(const std::string& mountOptions, const LinkShape* shape);  // no shape: the bridge
  bool Build(const std::string& mountOptions, const LinkShape* shape);
  bool BuildBridge();
  bool BuildSlowLinks(const LinkShape& shape);
  bool Mount(int machine, const std::string& mountOptions);
  bool Run(const std::string& what, const std::string& command);
  std::string name_;   // unique per bed: the test's process id and its state directory's name
  std::string state_;  // keys, sshd's configuration and log, the mount points
  std::string namespaces_[kMachines];
  bool slowLinks_ = false;
  std::string error_;
};

// One node on a machine of the bed: vostrel in a tmux pane whose terminal is the caller's line
// (stdio, utf8). The local console, when asked for, is a second pane that only shows it.
class BedNode {
 public:
  BedNode(const NetBed& bed, const std::string& binary, int machine, const NodeSetup& setup,
          bool withConsole = false);
  ~BedNode();
  BedNode(const BedNode&) = delete;
  BedNode& operator=(const BedNode&) = delete;

  TmuxSession& caller() { return *caller_; }
  // The console pane; only for a node made with one.
  TmuxSession& console() { return *console_; }
  // True while the node's vostrel process runs (also after HangUp, until it ends).
  bool Running() const;
  // Closes the caller's terminal, as a modem hanging up does; caller() is gone afterwards.
  void HangUp();

 private:
  std::string config_;
  std::unique_ptr<TmuxSession> console_;
  std::unique_ptr<TmuxSession> caller_;
};

}  // namespace support
