#include "support/net_bed.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace support {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrefix = "vostrel-bed-";
constexpr const char* kServer = "10.213.0.1";
constexpr const char* kSubnet = "10.213.0.0/24";
constexpr const char* kPrivsepDir = "/run/sshd";  // sshd will not start without it
// The nftables tables of the bed: a cut drops everything, the other a random share.
constexpr const char* kCutTable = "vostrel_bed";
constexpr const char* kLossTable = "vostrel_bed_loss";

std::string MountPoint(const std::string& state, int machine) {
  return state + "/machine" + std::to_string(machine);
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Mount points below dir, from the kernel's table.
std::vector<std::string> MountsBelow(const std::string& dir) {
  std::ifstream in("/proc/mounts");
  std::vector<std::string> mounts;
  std::string device, point, rest;
  while (in >> device >> point && std::getline(in, rest)) {
    if (point.rfind(dir + "/", 0) == 0) mounts.push_back(point);
  }
  return mounts;
}

void KillAll(const std::vector<std::string>& pids, int signal) {
  for (const std::string& pid : pids) kill(std::stoi(pid), signal);
}

// Takes apart a bed by its name, whatever state it is in: lets the traffic through, unmounts
// the views (lazily, so that a stalled mount cannot hold this up), ends the processes in the
// namespaces (sshd, sshfs and ssh, the VDE switches and wirefilters, and any node left
// running), deletes the namespaces (and the bridge, links and tap devices in them) and the state
// directory.
void TearDown(const std::string& name) {
  const std::string state = (fs::temp_directory_path() / name).string();
  std::vector<std::string> namespaces;
  for (const std::string& ns : Words(RunCommand("ip netns list 2>/dev/null"))) {
    if (ns.rfind(name + "-", 0) == 0) namespaces.push_back(ns);
  }
  for (const std::string& ns : namespaces) {
    for (const char* table : {kCutTable, kLossTable}) {
      RunCommand("ip netns exec " + ns + " nft delete table inet " + table + " >/dev/null 2>&1");
    }
  }
  for (const std::string& point : MountsBelow(state)) {
    RunCommand("umount -l " + ShellQuote(point) + " >/dev/null 2>&1");
  }
  for (int signal : {SIGTERM, SIGKILL}) {
    bool any = false;
    for (const std::string& ns : namespaces) {
      const auto pids = Words(RunCommand("ip netns pids " + ns + " 2>/dev/null"));
      any = any || !pids.empty();
      KillAll(pids, signal);
    }
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (const std::string& ns : namespaces) RunCommand("ip netns delete " + ns + " 2>/dev/null");
  std::error_code ec;
  fs::remove_all(state, ec);
}

// Beds of processes that no longer run are leftovers of a crashed run.
void TearDownLeftovers() {
  for (const std::string& ns : Words(RunCommand("ip netns list 2>/dev/null"))) {
    if (ns.rfind(kPrefix, 0) != 0) continue;
    const std::string rest = ns.substr(std::string(kPrefix).size());
    const std::string pid = rest.substr(0, rest.find('-'));
    if (pid.empty() || pid == std::to_string(getpid())) continue;
    if (fs::exists("/proc/" + pid)) continue;
    TearDown(ns.substr(0, ns.rfind('-')));
    // The crashed run's tmux server, whose panes ran the nodes.
    RunCommand("tmux -L vostrel-test-" + pid + " kill-server >/dev/null 2>&1");
  }
}

bool ProgramAvailable(const std::string& program) {
  int status = 0;
  RunCommand("command -v " + program + " >/dev/null 2>&1", &status);
  return status == 0;
}

// An nftables table that drops the bed's packets into and out of the machine (not those on its
// loopback): all of them, or where percent is below 100 that share of them at random.
std::string DropTable(const char* table, int percent) {
  const std::string drop =
      percent >= 100 ? " drop;" : " numgen random mod 100 < " + std::to_string(percent) + " drop;";
  return std::string("table inet ") + table + " {\n" +
         "  chain input { type filter hook input priority 0; iifname != \"lo\" ip saddr " +
         kSubnet + drop + " }\n" +
         "  chain output { type filter hook output priority 0; oifname != \"lo\" ip daddr " +
         kSubnet + drop + " }\n}\n";
}

// Waits until path exists (a daemon's socket), at most about two seconds.
bool Appears(const std::string& path) {
  for (int i = 0; i < 100; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The status line that ends a wirefilter's answer, once it is complete: four digits after the
// prompt or at a line's start, a blank and words ("1000 Success"). The banner's years stand
// elsewhere; "0000" opens a listing, which is no status. Empty while none has come.
std::string StatusLine(const std::string& received) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = 0; at + 5 < received.size(); ++at) {
    if (at > 0 && received[at - 1] != '\n' && received[at - 1] != ' ') continue;
    if (!std::all_of(received.begin() + static_cast<std::ptrdiff_t>(at),
                     received.begin() + static_cast<std::ptrdiff_t>(at + 4), digit) ||
        received[at + 4] != ' ' || received.compare(at, 4, "0000") == 0) {
      continue;
    }
    const std::size_t end = received.find('\n', at);
    if (end == std::string::npos) return "";
    return Trim(received.substr(at, end - at));
  }
  return "";
}

// One command to a wirefilter's management socket; its answer's status line, or what failed.
std::string AskWirefilter(const std::string& socketPath, const std::string& command) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  std::string answer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    answer = "connect " + socketPath + ": " + std::strerror(errno);
  } else if (const std::string line = command + "\n";
             write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    answer = std::string("write: ") + std::strerror(errno);
  } else {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
      answer = StatusLine(received);
    }
    if (answer.empty()) answer = "no answer from the wirefilter";
  }
  close(fd);
  return answer;
}

}  // namespace

std::string NetBed::Address(int machine) { return "10.213.0." + std::to_string(machine + 1); }

NetBed::NetBed(const std::string& mountOptions) : NetBed(mountOptions, nullptr) {}

NetBed::NetBed(const std::string& mountOptions, LinkShape shape) : NetBed(mountOptions, &shape) {}

NetBed::NetBed(const std::string& mountOptions, const LinkShape* shape) {
  // The state directory, made with a name of its own, names the bed: unique among the beds of
  // this process and of every other.
  std::string dir =
      (fs::temp_directory_path() / (kPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
  if (mkdtemp(dir.data()) == nullptr) {
    error_ = "no state directory for the network bed";
    return;
  }
  state_ = dir;
  name_ = fs::path(dir).filename().string();
  for (int m = 0; m < kMachines; ++m)
    namespaces_[m] = name_ + "-" + std::string(1, static_cast<char>('a' + m));
  TearDownLeftovers();
  if (!Build(mountOptions, shape) && error_.empty()) error_ = "the network bed could not be built";
}

NetBed::~NetBed() {
  if (!name_.empty()) TearDown(name_);  // empty: the bed never got a name, nothing to take down
}

bool NetBed::Run(const std::string& what, const std::string& command) {
  int status = 0;
  const std::string output = RunCommand("( " + command + " ) 2>&1", &status);
  if (status == 0) return true;
  error_ = what + ": " + Trim(output) + " (command: " + command + ")";
  return false;
}

bool NetBed::Build(const std::string& mountOptions, const LinkShape* shape) {
  if (geteuid() != 0) {
    error_ =
        "the network bed needs root: it makes network namespaces, runs sshd and mounts "
        "with FUSE";
    return false;
  }
  std::vector<std::string> programs = {"ip", "nft", "nsenter", "sshfs", "ssh", "ssh-keygen"};
  if (shape != nullptr) programs.insert(programs.end(), {"vde_switch", "wirefilter"});
  for (const std::string& program : programs) {
    if (!ProgramAvailable(program)) {
      error_ = "the network bed needs " + program + " (scripts/test installs it)";
      return false;
    }
  }
  if (shape != nullptr && !fs::exists("/dev/net/tun")) {
    error_ = "the network bed's slow links need tap devices: /dev/net/tun is missing";
    return false;
  }
  if (!fs::exists("/usr/sbin/sshd")) {
    error_ = "the network bed needs /usr/sbin/sshd (openssh-server)";
    return false;
  }
  if (!fs::exists("/dev/fuse")) {
    error_ = "this machine cannot make FUSE mounts: /dev/fuse is missing";
    return false;
  }
  fs::create_directories(state_);
  for (int m = 0; m < kMachines; ++m) {
    if (!Run("this machine cannot make network namespaces", "ip netns add " + namespaces_[m])) {
      return false;
    }
  }
  if (!(shape != nullptr ? BuildSlowLinks(*shape) : BuildBridge())) return false;

  // sshd's runtime directory, as its package makes it at boot; it stays, since any sshd started
  // meanwhile needs it too.
  fs::create_directories(kPrivsepDir);
  // Keys of the bed's own, made fresh for each bed.
  const std::string keys = "ssh-keygen -q -t ed25519 -N '' -f " + state_ + "/host_key && " +
                           "ssh-keygen -q -t ed25519 -N '' -f " + state_ + "/user_key && " + "cp " +
                           state_ + "/user_key.pub " + state_ + "/authorized_keys";
  if (!Run("ssh-keygen failed", keys)) return false;
  std::ofstream(state_ + "/sshd_config") << "ListenAddress " << kServer << "\n"
                                         << "HostKey " << state_ << "/host_key\n"
                                         << "AuthorizedKeysFile " << state_ << "/authorized_keys\n"
                                         << "PidFile " << state_ << "/sshd.pid\n"
                                         << "PermitRootLogin prohibit-password\n"
                                         << "PasswordAuthentication no\n"
                                         << "KbdInteractiveAuthentication no\n"
                                         << "UsePAM no\n"
                                         << "StrictModes no\n"
                                         << "Subsystem sftp internal-sftp\n";
  if (!Run("sshd did not start on machine 0", "ip netns exec " + namespaces_[0] +
                                                  " /usr/sbin/sshd -f " + state_ +
                                                  "/sshd_config -E " + state_ + "/sshd.log")) {
    return false;
  }
  for (int m = 1; m < kMachines; ++m) {
    fs::create_directories(MountPoint(state_, m));
    if (!Mount(m, mountOptions)) return false;
  }
  return true;
}

bool NetBed::BuildBridge() {
  // Machine 0 holds the bridge; machines 1 and 2 hang on it by a veth pair each.
  const std::string& hub = namespaces_[0];
  std::string links = "ip -n " + hub + " link set lo up && ip -n " + hub +
                      " link add br0 type bridge && ip -n " + hub + " addr add " + Address(0) +
                      "/24 dev br0 && ip -n " + hub + " link set br0 up";
  for (int m = 1; m < kMachines; ++m) {
    const std::string& ns = namespaces_[m];
    const std::string port = "m" + std::to_string(m);
    links += " && ip -n " + hub + " link add " + port + " type veth peer name eth0 netns " + ns +
             " && ip -n " + hub + " link set " + port + " master br0 && ip -n " + hub +
             " link set " + port + " up && ip -n " + ns + " link set lo up && ip -n " + ns +
             " addr add " + Address(m) + "/24 dev eth0 && ip -n " + ns + " link set eth0 up";
  }
  return Run("the bed's bridge and links could not be made", links);
}

bool NetBed::BuildSlowLinks(const LinkShape& shape) {
  // Each machine's tap device, eth0, on a VDE switch of its own that runs in its namespace.
  for (int m = 0; m < kMachines; ++m) {
    const std::string& ns = namespaces_[m];
    const std::string sw = state_ + "/switch" + std::to_string(m);
    if (!Run("the VDE switch of machine " + std::to_string(m) + " did not start",
             "ip netns exec " + ns + " vde_switch --daemon --tap eth0 --sock " + sw +
                 " </dev/null")) {
      return false;
    }
    if (!Appears(sw + "/ctl")) {
      error_ = "the VDE switch of machine " + std::to_string(m) + " made no socket in " + sw;
      return false;
    }
    if (!Run("machine " + std::to_string(m) + "'s tap device could not be set up",
             "ip -n " + ns + " link set lo up && ip -n " + ns + " addr add " + Address(m) +
                 "/24 dev eth0 && ip -n " + ns + " link set eth0 up")) {
      return false;
    }
  }
  // Machines 1 and 2 wired to machine 0's switch, each through a wirefilter (in the machine's
  // namespace, so that the bed's tear-down finds it) that takes later delays on its socket.
  slowLinks_ = true;
  for (int m = 1; m < kMachines; ++m) {
    const std::string filter = state_ + "/wirefilter" + std::to_string(m);
    if (!Run("the wirefilter of machine " + std::to_string(m) + " did not start",
             OnMachine(m, "wirefilter --daemon -d " + std::to_string(shape.oneWayDelayMs) + " -M " +
                              filter + " -v " + state_ + "/switch" + std::to_string(m) + ":" +
                              state_ + "/switch0 </dev/null"))) {
      return false;
    }
    if (!Appears(filter)) {
      error_ = "the wirefilter of machine " + std::to_string(m) + " made no socket " + filter;
      return false;
    }
    if (shape.lossPercent > 0 && !SetLoss(m, shape.lossPercent)) return false;
  }
  return true;
}

bool NetBed::Mount(int machine, const std::string& mountOptions) {
  // Only what logging in needs, without a terminal and whatever the machine's ssh_config says.
  std::string options = "IdentityFile=" + state_ +
                        "/user_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                        "BatchMode=yes,LogLevel=ERROR";
  if (!mountOptions.empty()) options += "," + mountOptions;
  // nsenter enters the network namespace only, so the mount lands in the test's own mount
  // namespace, where the nodes' `ip netns exec` and the test itself see it.
  const std::string command = "nsenter --net=/run/netns/" + namespaces_[machine] +
                              " sshfs -F /dev/null -o " + options + " root@" + kServer + ":" +
                              bbs.dir.str() + " " + MountPoint(state_, machine);
  // sshd may still be on its way up; a few tries.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (Run("the sshfs (FUSE) mount on machine " + std::to_string(machine) + " failed", command)) {
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

bool NetBed::Remount(int machine, const std::string& mountOptions) {
  RunCommand("umount -l " + MountPoint(state_, machine) + " >/dev/null 2>&1");
  return Mount(machine, mountOptions);
}

std::string NetBed::Root(int machine) const {
  return machine == 0 ? bbs.dir.str() : MountPoint(state_, machine);
}

std::string NetBed::OnMachine(int machine, const std::string& command) const {
  return "ip netns exec " + namespaces_[machine] + " " + command;
}

std::string NetBed::AddNode(int machine, NodeSetup setup) const {
  setup.root = Root(machine);
  return bbs.AddNode(setup);
}

bool NetBed::Cut(int machine) {
  const std::string file = state_ + "/cut.nft";
  std::ofstream(file) << DropTable(kCutTable, 100);
  return Run("nftables could not cut machine " + std::to_string(machine),
             OnMachine(machine, "nft -f " + file));
}

bool NetBed::Restore(int machine) {
  return Run("nftables could not restore machine " + std::to_string(machine),
             OnMachine(machine, std::string("nft delete table inet ") + kCutTable));
}

bool NetBed::SetLoss(int machine, int lossPercent) {
  const std::string what = "nftables could not set the loss of machine " + std::to_string(machine);
  // The table goes and comes anew, so that a second loss replaces the first.
  RunCommand(OnMachine(machine, std::string("nft delete table inet ") + kLossTable) +
             " >/dev/null 2>&1");
  if (lossPercent <= 0) return true;
  const std::string file = state_ + "/loss" + std::to_string(machine) + ".nft";
  std::ofstream(file) << DropTable(kLossTable, lossPercent);
  return Run(what, OnMachine(machine, "nft -f " + file));
}

bool NetBed::SetDelay(int machine, int oneWayDelayMs) {
  if (!slowLinks_ || machine < 1 || machine >= kMachines) {
    error_ = "a delay needs a bed of slow links (built with a LinkShape) and machine 1 or 2";
    return false;
  }
  const std::string answer = AskWirefilter(state_ + "/wirefilter" + std::to_string(machine),
                                           "delay " + std::to_string(oneWayDelayMs));
  if (answer.rfind("1000 ", 0) == 0) return true;
  error_ = "the wirefilter of machine " + std::to_string(machine) + " refused the delay: " + answer;
  return false;
}

int NetBed::OpenSocket(int machine, int type) const {
  // Namespaces belong to threads: this one enters machine m's for the call and then goes back.
  const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int there = open(("/run/netns/" + namespaces_[machine]).c_str(), O_RDONLY | O_CLOEXEC);
  int fd = -1;
  if (own >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0) {
    fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (setns(own, CLONE_NEWNET) != 0) {
      // Still in the machine's namespace: nothing this thread did next would be where it thinks.
      std::perror("setns back to the test's own network namespace");
      std::abort();
    }
  }
  if (own >= 0) close(own);
  if (there >= 0) close(there);
  return fd;
}

BedNode::BedNode(const NetBed& bed, const std::string& binary, int machine, const NodeSetup& setup,
                 bool withConsole) {
  NodeSetup remote = setup;
  remote.comPort = 1;
  remote.callerSpeed = 38400;
  config_ = bed.AddNode(machine, remote);
  const std::string tag = "m" + std::to_string(machine) + "-node" + std::to_string(setup.node);
  // In a sanitizer build the leak check at exit stops every thread first; the file worker may
  // be stuck in a call on a cut share, and the check would hold the end of the run until the
  // share answers again.
  std::map<std::string, std::string> environment = {{"VOSTREL_SPEAKER", "none"},
                                                    {"VOSTREL_COM1", "stdio,utf8"},
                                                    {"VOSTREL_CONSOLE", "none"},
                                                    {"ASAN_OPTIONS", "detect_leaks=0"}};
  if (withConsole) {
    // The console pane's shell names its terminal and then sleeps; the node writes there.
    const std::string ttyFile = bed.Root(0) + "/" + tag + ".tty";
    console_ = std::make_unique<TmuxSession>(tag + "-console",
                                             "tty >" + ShellQuote(ttyFile) + " && sleep 3600");
    std::string tty;
    for (int i = 0; i < 200 && tty.empty(); ++i) {
      std::ifstream in(ttyFile);
      std::getline(in, tty);
      if (tty.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    environment["VOSTREL_CONSOLE"] = tty;
  }
  caller_ = std::make_unique<TmuxSession>(
      tag, bed.OnMachine(machine, ShellQuote(binary) + " " + ShellQuote(config_)), environment);
}

BedNode::~BedNode() {
  caller_.reset();
  console_.reset();
}

bool BedNode::Running() const {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string program, argument;
    if (!std::getline(in, program, '\0') || !std::getline(in, argument, '\0')) continue;
    if (argument != config_ || fs::path(program).filename() != "vostrel") continue;
    std::ifstream stat(entry.path() / "stat");
    std::string field, comm, state;
    stat >> field >> comm >> state;
    if (state != "Z") return true;
  }
  return false;
}

void BedNode::HangUp() { caller_.reset(); }

}  // namespace support
