#include "support/net_bed.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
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

std::string Address(int machine) { return "10.213.0." + std::to_string(machine + 1); }

std::string MountPoint(const std::string& state, int machine) {
  return state + "/machine" + std::to_string(machine);
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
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
// namespaces (sshd, sshfs and ssh, and any node left running), deletes the namespaces (and the
// bridge and links in them) and the state directory.
void TearDown(const std::string& name) {
  const std::string state = (fs::temp_directory_path() / name).string();
  std::vector<std::string> namespaces;
  for (const std::string& ns : Words(RunCommand("ip netns list 2>/dev/null"))) {
    if (ns.rfind(name + "-", 0) == 0) namespaces.push_back(ns);
  }
  for (const std::string& ns : namespaces) {
    RunCommand("ip netns exec " + ns + " nft delete table inet vostrel_bed >/dev/null 2>&1");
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

}  // namespace

NetBed::NetBed(const std::string& mountOptions) {
  static int beds = 0;
  name_ = kPrefix + std::to_string(getpid()) + "-" + std::to_string(++beds);
  state_ = (fs::temp_directory_path() / name_).string();
  for (int m = 0; m < kMachines; ++m) namespaces_[m] = name_ + "-" + std::string(1, static_cast<char>('a' + m));
  TearDownLeftovers();
  if (!Build(mountOptions) && error_.empty()) error_ = "the network bed could not be built";
}

NetBed::~NetBed() { TearDown(name_); }

bool NetBed::Run(const std::string& what, const std::string& command) {
  int status = 0;
  const std::string output = RunCommand("( " + command + " ) 2>&1", &status);
  if (status == 0) return true;
  error_ = what + ": " + Trim(output) + " (command: " + command + ")";
  return false;
}

bool NetBed::Build(const std::string& mountOptions) {
  if (geteuid() != 0) {
    error_ =
        "the network bed needs root: it makes network namespaces, runs sshd and mounts "
        "with FUSE";
    return false;
  }
  for (const char* program : {"ip", "nft", "nsenter", "sshfs", "ssh", "ssh-keygen"}) {
    if (!ProgramAvailable(program)) {
      error_ = std::string("the network bed needs ") + program + " (scripts/test installs it)";
      return false;
    }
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
  if (!Run("the bed's bridge and links could not be made", links)) return false;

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
  if (!Run("sshd did not start on machine 0", "ip netns exec " + hub + " /usr/sbin/sshd -f " +
                                                  state_ + "/sshd_config -E " + state_ +
                                                  "/sshd.log")) {
    return false;
  }
  for (int m = 1; m < kMachines; ++m) {
    fs::create_directories(MountPoint(state_, m));
    if (!Mount(m, mountOptions)) return false;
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
  std::ofstream(state_ + "/cut.nft")
      << "table inet vostrel_bed {\n"
      << "  chain input { type filter hook input priority 0; iifname != \"lo\" ip saddr " << kSubnet
      << " drop; }\n"
      << "  chain output { type filter hook output priority 0; oifname != \"lo\" ip daddr "
      << kSubnet << " drop; }\n"
      << "}\n";
  return Run("nftables could not cut machine " + std::to_string(machine),
             OnMachine(machine, "nft -f " + state_ + "/cut.nft"));
}

bool NetBed::Restore(int machine) {
  return Run("nftables could not restore machine " + std::to_string(machine),
             OnMachine(machine, "nft delete table inet vostrel_bed"));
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
