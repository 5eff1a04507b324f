// The soak run: one machine with the demo site, cycling for a bounded time through every path
// of the launcher (help, information, the modules that chain and back, the module started
// through the command file and back, the System Manager, the exit confirmation, exit and
// restart) while four other clients store and load records through the screen-buffer service.
// Every screen is compared with the one the first cycle showed at the same step. At the end
// it checks that no process, descriptor or memory was leaked beyond the bounds below, prints
// its figures and exits non-zero when anything was wrong.
//
//   soak [--minutes N | --seconds N] [--show]
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/harness.h"
#include "machine/directory.h"
#include "machine/dos.h"
#include "machine/video.h"
#include "sbwire/sbwire.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Growth allowed between the end of the first cycle and the end of the run.
constexpr long kServiceRssBoundKb = 1024;
// In KB, the unit /proc uses for VmRSS, so 4 MB.
constexpr long kHostRssBoundKb = 4 * 1024;
// Client numbers run from 0 to kClients - 1 and choose each client's records. Raising this also
// raises the storage needed, which is worked out beside Client::kLength.
constexpr int kClients = 4;

// ---------------------------------------------------------------- process figures

long status_field(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The colon makes the match cover the whole field name, so a field that merely begins with the
  // same letters is passed over.
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line)) {
    // atol skips the blanks before the number and stops at the unit after it. A process that has
    // gone, or a field not found, gives -1 below.
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  }
  return -1;
}

// Counts the entries of the process's fd folder, or gives -1 if it cannot be read. When the host
// counts itself, the descriptor used for this listing is included, but it is in both readings and
// cancels out.
int fd_count(int pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

bool zombie(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself hold blanks or a ')', so the search is
  // for the last one. The state letter is two places on: in "12 (a b) Z 1" it is the Z.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Live processes whose environment names the machine folder.
std::vector<int> processes_of(const std::string& dir) {
  std::vector<int> out;
  // Compared with a whole variable, so a folder ending in 1 does not match another ending in 10.
  const std::string want = std::string(machine::kEnvVar) + "=" + dir;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only the all-digit names under /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env(e.path() / "environ", std::ios::binary);
    std::string var;
    // Variables in environ are separated by NUL bytes, not newlines. A file that could not be
    // opened yields none, and that process is skipped.
    while (std::getline(env, var, '\0')) {
      if (var != want) continue;
      const int pid = std::stoi(name);
      // Signal 0 sends nothing and only asks whether the process exists. An ended process that has
      // not been waited for still exists by that test, hence the zombie check.
      if (::kill(pid, 0) == 0 && !zombie(pid)) out.push_back(pid);
      break;
    }
  }
  return out;
}

// ---------------------------------------------------------------- the other clients

// A client of the service in its own connection: stores records of its own and loads them
// back, so that a reply meant for another connection, or a record another wrote over, shows.
class Client {
 public:
  Client(std::string socket, int id) : socket_(std::move(socket)), id_(id) {}
  // The body of one client thread, which connects when it has no connection and then stores and
  // loads its records until stop is set. Only this thread touches fd_. A failed connect is retried
  // after 10 ms and is not counted as broken.
  void run(const std::atomic<bool>& stop) {
    uint32_t round = 0;
    while (!stop) {
      if (fd_ < 0 && !connect()) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      for (uint16_t k = 0; k < kRecords && !stop; ++k) {
        // Gives each client its own range: client 0 has records 0 to 7, client 1 has 8 to 15 and
        // client 3 ends at 31. A wrong value loaded back therefore cannot be another client's
        // rightful store.
        const uint16_t record = static_cast<uint16_t>(id_ * kRecords + k);
        std::vector<uint8_t> bytes(kLength);
        // The pattern depends on position, record and round, so a swapped record or one left from
        // the round before differs. Record 9 in round 0 has 1 * 7 + 9 * 13 = 124 at index 1, and
        // 125 in the next round.
        for (size_t i = 0; i < bytes.size(); ++i)
          bytes[i] = static_cast<uint8_t>(i * 7 + record * 13 + round);
        sbwire::Registers r;
        r.ax = 4;
        r.bx = record;
        r.cx = kLength;
        std::vector<uint8_t> reply;
        // A failed exchange has already closed the connection, so this leaves the record loop and
        // the next pass of the outer loop connects again.
        if (!exchange(r, bytes, reply)) break;
        // The same registers serve for the load, with only ax changed and no bytes sent. The reply
        // must equal the stored bytes in length as well as content.
        r.ax = 5;
        if (!exchange(r, {}, reply)) break;
        if (reply != bytes) ++mismatches;
      }
      ++round;
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Written by the client's thread. main adds them up after the join.
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> mismatches{0};
  std::atomic<uint64_t> broken{0};

 private:
  static constexpr uint16_t kRecords = 8;
  static constexpr uint16_t kLength = 128;  // 4 clients x 8 records x 128 bytes: within 32 KB

  bool connect() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and the copy stops one byte short, so the path always ends in a NUL. A path
    // longer than the field is cut.
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      // Limits a receive to two seconds. A reply that does not come then counts as a broken
      // exchange, and the thread still gets to see stop, where an endless wait would hold up the
      // join.
      timeval tv{2, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      return true;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  }

  // Sends or receives exactly n bytes, however the stream splits them. A closed peer or an error
  // gives false, an interrupted call is repeated, and n of 0 succeeds at once, as the load's empty
  // payload needs. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
  // that would end the run.
  bool all(bool sending, uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t got = sending ? ::send(fd_, p, n, MSG_NOSIGNAL) : ::recv(fd_, p, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  bool exchange(const sbwire::Registers& r, std::vector<uint8_t> bytes,
                std::vector<uint8_t>& reply) {
    auto head = sbwire::encode_request(r, static_cast<uint16_t>(bytes.size()));
    std::array<uint8_t, sbwire::rep::kSize> rh{};
    sbwire::ReplyHeader h;
    // The order of the terms is the protocol: send header and payload, read and decode the reply
    // header, then size reply to the length it announces and read that many bytes. The first
    // failure skips the rest.
    const bool ok = all(true, head.data(), head.size()) && all(true, bytes.data(), bytes.size()) &&
                    all(false, rh.data(), rh.size()) && sbwire::decode_reply(rh, h) &&
                    h.status == sbwire::Status::done &&
                    (reply.resize(h.length), all(false, reply.data(), reply.size()));
    // After a failure it is unknown how much of a reply is still in the stream, and the next
    // request could read it as its own. The connection is dropped, so the following exchange
    // starts on a fresh one.
    if (!ok) {
      ++broken;
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    ++requests;
    return true;
  }

  std::string socket_;
  int id_;
  int fd_ = -1;
};

// ---------------------------------------------------------------- the cycle

struct Step {
  const char* name;
  const char* keys;    // typed; nullptr: the command line "start" instead
  // When false, the screen is held only to the marker and the video mode.
  bool exact;          // the whole screen, text and colours, as in the first cycle
  const char* marker;  // text that must be on the screen after the step
  bool logo = false;   // the start-up logo: the EGA picture mode
};

// From the MAIN MENU with the bar on the first entry back to the same.
// Entries: General Ledger (chains), Notes (chains), Reports (command file), System Manager,
// Exit to DOS.
const std::vector<Step> kCycle{
    {"help", "{F1}", true, "F1"},
    {"help closed", "{F1}", true, "MAIN MENU"},
    {"information", "{F2}", true, "Version"},
    {"information closed", "{Enter}", true, "MAIN MENU"},
    {"ledger", "{Enter}", false, "General Ledger"},
    {"back from ledger", "{Enter}", true, "MAIN MENU"},
    {"notes", "{Down}{Enter}", false, "Notes"},
    {"back from notes", "{Enter}", true, "MAIN MENU"},
    {"reports", "{Home}{Down}{Down}{Enter}", false, "Reports"},
    {"logo after the command file", "{Enter}", true, nullptr, true},
    {"back from reports", "{Enter}", true, "MAIN MENU"},
    {"system manager", "{End}{Up}{Enter}", false, "System Manager"},
    {"back from the system manager", "{PgUp}", true, "MAIN MENU"},
    {"exit confirmation", "{PgUp}", true, "Are you sure you want to exit to DOS?"},
    {"exit declined", "{Esc}", true, "MAIN MENU"},
    {"exit confirmed", "{PgUp}{Enter}", true, nullptr},
    {"restart", nullptr, true, nullptr, true},
    {"menu after restart", "{Enter}", true, "MAIN MENU"},
};

// The text screen with its colours; in a graphics mode (the logo) the mode and the planes.
std::string snapshot(host::Harness& h) {
  // The result is compared byte for byte with the one from the first cycle, so a changed colour or
  // picture counts as much as a changed letter.
  std::string s = h.screen();
  for (int r = 0; r < 25; ++r) s += h.attrs(r);
  s += static_cast<char>(h.video_mode());
  if (h.video_mode() > 7) {
    for (int p = 0; p < 4; ++p) {
      const auto plane = h.m().video().plane(p);
      s.append(plane.begin(), plane.end());
    }
  }
  return s;
}

void show_screen(host::Harness& h, const std::string& title) {
  std::printf("---- %s\n", title.c_str());
  for (int r = 0; r < 25; ++r) std::printf("%2d|%s\n", r, h.line(r).c_str());
}

// A null marker means the step has nothing to look for and passes. The fault message in main
// relies on this, since it adds st.marker to a string only when this returned false.
bool contains(host::Harness& h, const char* text) {
  return text == nullptr || h.screen_utf8().find(text) != std::string::npos;
}

// Step times in bins of 0.1 ms up to 60 s, so that a long run keeps no growing list.
class Histogram {
 public:
  void add(double ms) {
    // 12.34 ms goes to bin 123, and a time of 60 s or more to the last bin. The exact maximum is
    // kept separately.
    ++bins_[std::min(bins_.size() - 1, static_cast<size_t>(ms * 10))];
    ++count_;
    max_ = std::max(max_, ms);
  }
  // Walks up the bins until more than p of the samples are passed and gives that bin's lower edge.
  // With 200 samples the median is the bin holding the 101st. With no samples the loop finds
  // nothing and max_, still 0, is returned.
  double percentile(double p) const {
    const auto want = static_cast<uint64_t>(p * static_cast<double>(count_));
    uint64_t seen = 0;
    for (size_t i = 0; i < bins_.size(); ++i) {
      seen += bins_[i];
      if (seen > want) return static_cast<double>(i) / 10;
    }
    return max_;
  }
  double maximum() const { return max_; }

 private:
  // About 4.8 MB, zeroed at the start and therefore already part of the host memory read after the
  // first cycle.
  std::vector<uint64_t> bins_ = std::vector<uint64_t>(600000);
  uint64_t count_ = 0;
  double max_ = 0;
};

bool copy_site(const std::string& to) {
  std::error_code ec;
  fs::copy(PCSUITE_DEMO_SITE, to,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) std::fprintf(stderr, "soak: cannot copy the demo site: %s\n", ec.message().c_str());
  return !ec;
}

}  // namespace

// Exits with 2 for bad arguments, a failed boot or a failed copy of the site, 1 when the launcher
// does not reach its menu or any fault was counted, and 0 otherwise.
int main(int argc, char** argv) {
  double seconds = 20 * 60;
  bool show = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--minutes" && i + 1 < argc) seconds = 60 * std::atof(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--show") show = true;
    else {
      std::fprintf(stderr, "usage: soak [--minutes N | --seconds N] [--show]\n");
      return 2;
    }
  }

  int failures = 0;
  // Counts every fault but prints only the first 20, so that one lasting fault does not flood a
  // long run. The run goes on after a fault.
  auto fail = [&](const std::string& what) {
    ++failures;
    if (failures <= 20) std::fprintf(stderr, "soak: %s\n", what.c_str());
  };

  // The figures are declared outside the block because they are checked and printed after the
  // machine is powered off. The clients are too, so they outlive the threads that use them.
  std::string dir;
  Histogram latencies;
  int cycles = 0;
  size_t steps_done = 0;
  std::array<std::unique_ptr<Client>, kClients> clients;
  uint64_t requests = 0, mismatches = 0, broken = 0;
  int service_fds0 = 0, service_fds1 = 0, host_fds0 = 0, host_fds1 = 0;
  long service_rss0 = 0, service_rss1 = 0, host_rss0 = 0, host_rss1 = 0;
  size_t procs0 = 0, procs1 = 0;
  int service_pid = 0;
  {
    host::Harness h;
    if (!h.booted()) {
      std::fprintf(stderr, "soak: cannot boot: %s\n", h.boot_error().c_str());
      return 2;
    }
    if (!copy_site(h.drive_root('C'))) return 2;
    dir = h.m().directory();
    h.run("scrbuf");
    h.run("start");
    // Each cycle assumes it starts at the MAIN MENU with the bar on the first entry, so a launcher
    // that does not get there ends the run instead of producing a fault at every step.
    if (!h.wait_idle(30s) || !h.type("{Enter}") || !h.wait_idle(30s) ||
        h.line(1).find("MAIN MENU") == std::string::npos) {
      show_screen(h, "start-up");
      std::fprintf(stderr, "soak: the launcher did not come to its MAIN MENU\n");
      return 1;
    }
    service_pid = h.m().dos().resident_pid();

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < kClients; ++k) {
      clients[static_cast<size_t>(k)] = std::make_unique<Client>(h.m().socket_path(), k);
      // k is captured by value: the loop changes it while the thread is starting, and by reference
      // two threads could run the same client.
      threads.emplace_back([&, k] { clients[static_cast<size_t>(k)]->run(stop); });
    }

    std::map<size_t, std::string> reference;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    // The time is looked at only between cycles, so the last one is always completed. Even
    // --seconds 0 runs one cycle, which the baselines below need.
    while (Clock::now() < end || cycles == 0) {
      for (size_t i = 0; i < kCycle.size(); ++i) {
        const Step& st = kCycle[i];
        const auto t0 = Clock::now();
        // The step before this one confirmed the exit, so the launcher must have ended before it
        // can be started again.
        if (st.keys == nullptr) {
          if (!h.wait_done(10s)) fail(std::string(st.name) + ": the launcher did not end");
          h.run("start");
        } else if (!h.type(st.keys)) {
          fail(std::string(st.name) + ": bad keys");
        }
        if (!h.wait_idle(30s)) fail(std::string(st.name) + ": no key wait within 30 s");
        // Measured from before the keys are typed until the machine waits for a key again. Taking
        // and comparing the snapshot comes later and is not included.
        latencies.add(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++steps_done;
        const std::string shot = snapshot(h);
        if (cycles == 0 && show) show_screen(h, st.name);
        if (!contains(h, st.marker)) {
          fail("cycle " + std::to_string(cycles + 1) + ", " + st.name + ": \"" + st.marker +
               "\" not on the screen");
          show_screen(h, st.name);
        }
        // Checked both ways: a logo step must be in mode 0x10 and every other step must not be.
        if (st.logo != (h.video_mode() == 0x10))
          fail("cycle " + std::to_string(cycles + 1) + ", " + st.name + ": video mode " +
               std::to_string(h.video_mode()));
        // The first cycle only records its screens. From the second on, each exact step is
        // compared with the one recorded under the same index.
        if (cycles == 0) {
          reference[i] = shot;
        } else if (st.exact && shot != reference[i]) {
          fail("cycle " + std::to_string(cycles + 1) + ", " + st.name +
               ": the screen differs from the first cycle's");
          show_screen(h, st.name);
        }
      }
      ++cycles;
      const auto procs = processes_of(dir).size();
      // Baselines are taken after a full cycle, so what the first visit to each path sets up once
      // is not mistaken for growth.
      if (cycles == 1) {
        service_fds0 = fd_count(service_pid);
        service_rss0 = status_field(service_pid, "VmRSS");
        host_fds0 = fd_count(::getpid());
        host_rss0 = status_field(::getpid(), "VmRSS");
        procs0 = procs;
      }
      procs1 = procs;
      if (procs != procs0)
        fail("cycle " + std::to_string(cycles) + ": " + std::to_string(procs) +
             " processes of the machine at the menu, " + std::to_string(procs0) +
             " after the first");
    }
    // Read before stop is set, while the clients are still running as they were for the baseline.
    // Once they end they close their sockets, and the exact descriptor comparison would then fail.
    service_fds1 = fd_count(service_pid);
    service_rss1 = status_field(service_pid, "VmRSS");
    host_fds1 = fd_count(::getpid());
    host_rss1 = status_field(::getpid(), "VmRSS");
    stop = true;
    // Joined before the counters are added up, so the totals are final, and before the vector goes
    // out of scope, as destroying a joinable thread ends the program.
    for (auto& t : threads) t.join();
    for (auto& c : clients) {
      requests += c->requests;
      mismatches += c->mismatches;
      broken += c->broken;
    }
    // With another process in its place, the readings at the two ends of the run would not
    // describe the same service.
    if (h.m().dos().resident_pid() != service_pid) fail("the service was replaced during the run");
    h.power_off();
  }
  // After the power-off nothing of the machine may be left running.
  const auto off = Clock::now();
  size_t left = processes_of(dir).size();
  // Processes may take a moment to end, so they are counted again every 20 ms for up to two
  // seconds before the rest are reported.
  while (left > 0 && Clock::now() - off < 2s) {
    std::this_thread::sleep_for(20ms);
    left = processes_of(dir).size();
  }

  if (mismatches > 0) fail(std::to_string(mismatches) + " records loaded back differently");
  if (broken > 0) fail(std::to_string(broken) + " client exchanges broken");
  // Descriptors must match exactly, in either direction. Memory is checked only for growth and has
  // an allowance.
  if (service_fds1 != service_fds0)
    fail("service descriptors " + std::to_string(service_fds0) + " -> " +
         std::to_string(service_fds1));
  if (host_fds1 != host_fds0)
    fail("host descriptors " + std::to_string(host_fds0) + " -> " + std::to_string(host_fds1));
  if (service_rss1 - service_rss0 > kServiceRssBoundKb)
    fail("service memory grew beyond the bound");
  if (host_rss1 - host_rss0 > kHostRssBoundKb) fail("host memory grew beyond the bound");
  if (left > 0) fail(std::to_string(left) + " processes of the machine left after power-off");

  // The time asked for, not the time measured: the run goes past it to finish its last cycle.
  const double minutes = seconds / 60;
  std::printf("soak: %.1f min, %d cycles of %zu steps (%zu steps), %d faults\n", minutes, cycles,
              kCycle.size(), steps_done, failures);
  std::printf("step to key wait: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
              latencies.percentile(0.5), latencies.percentile(0.99), latencies.maximum());
  std::printf("other clients: %d, %llu requests, %llu records loaded back wrong, %llu broken\n",
              kClients, static_cast<unsigned long long>(requests),
              static_cast<unsigned long long>(mismatches), static_cast<unsigned long long>(broken));
  std::printf("service: descriptors %d -> %d, memory %ld -> %ld KB (bound +%ld KB)\n", service_fds0,
              service_fds1, service_rss0, service_rss1, kServiceRssBoundKb);
  std::printf("host: descriptors %d -> %d, memory %ld -> %ld KB (bound +%ld KB)\n", host_fds0,
              host_fds1, host_rss0, host_rss1, kHostRssBoundKb);
  std::printf("machine processes at the menu: %zu -> %zu; after power-off: %zu\n", procs0, procs1,
              left);
  std::printf("result: %s\n", failures == 0 ? "PASS" : "FAIL");
  return failures == 0 ? 0 : 1;
}
