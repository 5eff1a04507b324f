// The web console short of descriptors: strangers who fill the table get none of those the
// machine needs for its work, and an accept loop that meets EMFILE waits instead of spinning.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "machine/memory.h"
#include "machine/video.h"
#include "site.h"
#include "testsupport/testmachine.h"
#include "testsupport/webhost.h"
#include "web/web.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using machine::Fd;

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

std::string screen_row(const machine::Machine& m, int row) {
  std::string out;
  for (int c = 0; c < 80; ++c)
    out.push_back(static_cast<char>(
        m.memory().peek(m.video().text_segment(), static_cast<uint16_t>((row * 80 + c) * 2))));
  return out;
}

std::string journal_of(const std::string& path) {
  std::ifstream in(path);
  std::string all, line;
  while (std::getline(in, line)) all += line + "\n";
  return all;
}

// With `ulimit -n 64` a hundred connections that say nothing take what browsers may have and
// no more: pchost sleeps meanwhile, and a module started through EXEC.BAT still runs.
TEST(WebFaults, IdleConnectionsAtTheDescriptorLimitTakeNothingTheMachineNeeds) {
  faults::TempDir site, journal;
  // Two modules, so that the launcher shows its menu instead of starting the only one.
  faults::write_module(site.path(), "BATCH1.ID", 20, "Batch One", "BATCH1", 1);
  faults::write_module(site.path(), "BATCH2.ID", 30, "Batch Two", "BATCH2", 1);
  fs::copy_file(host::program_dir() + "/fault_siteprobe", site.path() + "/BATCH1.EXE");
  fs::permissions(site.path() + "/BATCH1.EXE", fs::perms::owner_all);
  testsupport::WebHost host(PCHOST_BIN,
                            {"--headless", "--drive", "C:=" + site.path(), "--drive",
                             "D:=" + journal.path(), "--web", "0"},
                            64);
  ASSERT_TRUE(host.ready()) << host.err();
  std::string dir;
  ASSERT_TRUE(wait_for([&] { return !(dir = faults::machine_of_host(host.pid())).empty(); }));
  std::string error;
  auto m = machine::Machine::attach(dir, error);
  ASSERT_TRUE(m) << error;
  ASSERT_TRUE(wait_for([&] { return screen_row(*m, 1).find("MAIN MENU") != std::string::npos; }))
      << host.err();

  std::vector<Fd> idle;
  for (int i = 0; i < 100; ++i) {
    Fd fd = testsupport::connect_local(host.port());
    ASSERT_TRUE(fd) << i;
    idle.push_back(std::move(fd));
  }
  std::this_thread::sleep_for(500ms);
  const double before = testsupport::cpu_seconds(host.pid());
  std::this_thread::sleep_for(2s);
  const double used = testsupport::cpu_seconds(host.pid()) - before;
  EXPECT_LT(used, 0.2) << "seconds of processor time in 2 s at the descriptor limit";

  ASSERT_EQ(::write(host.keys(), "{Enter}\n", 8), 8);
  EXPECT_TRUE(wait_for([&] { return journal_of(journal.path() + "/RAN.TXT") == "BATCH1\n"; }))
      << screen_row(*m, 24);
  // EXEC.BAT's last line starts the launcher again.
  EXPECT_TRUE(wait_for([&] { return screen_row(*m, 1).find("MAIN MENU") != std::string::npos; }));
  EXPECT_NE(host.err().find("pchost: the open-file limit (ulimit -n) is 64: browsers get "),
            std::string::npos)
      << host.err();
}

// Too few descriptors to leave browsers any beside the machine's own: refused at start with
// one line, as a usage error, rather than a console that turns every browser away.
TEST(WebFaults, TooFewDescriptorsForBrowsersRefusedAtStart) {
  faults::TempDir site;
  testsupport::WebHost host(
      PCHOST_BIN, {"--headless", "--drive", "C:=" + site.path(), "--web", "0", "EXIT"}, 50);
  EXPECT_FALSE(host.ready());
  ASSERT_TRUE(WIFEXITED(host.ended())) << host.err();
  EXPECT_EQ(WEXITSTATUS(host.ended()), 125);
  EXPECT_EQ(host.err().rfind("pchost: --web: the open-file limit (ulimit -n) is 50; with browsers "
                             "a machine needs at least ",
                             0),
            0u)
      << host.err();
}

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The descriptors freed for the first client to be let in. The sanitizers' build checks the
// object of each virtual call (UBSan's vptr), and its run-time reads the vtable through a pipe
// of its own first: two descriptors it must find free, or it reports the call. There both
// clients' descriptors and those two are freed at once.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kFreedForTheFirst = 4;
#else
constexpr size_t kFreedForTheFirst = 1;
#endif

// The table filled by something else than browsers: the accept loop meets EMFILE, waits
// without spinning, and takes the connection once a descriptor is free.
TEST(WebFaults, AcceptWaitsForAFreeDescriptorWithoutSpinning) {
  faults::in_child(
      [] { return std::string(); },
      [] {
        testsupport::TestMachine tm;
        web::Settings settings;
        settings.page_dir = testsupport::bin_dir() + "/../share/pcsuite/web";
        std::string error;
        auto console = web::WebConsole::start(tm.m(), settings, error);
        ASSERT_TRUE(console) << error;
        const std::string url = console->url(false);
        const int port = std::stoi(url.substr(url.rfind(':') + 1));

        // The clients' sockets first: connecting one takes no new descriptor.
        std::vector<Fd> clients;
        for (int i = 0; i < 2; ++i) clients.emplace_back(::socket(AF_INET, SOCK_STREAM, 0));
        const rlimit lim{256, 256};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
        std::vector<Fd> filler;
        for (;;) {
          const int fd = ::dup(0);
          if (fd < 0) break;
          filler.emplace_back(fd);
        }
        ASSERT_EQ(errno, EMFILE);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const Fd& c : clients)
          ASSERT_EQ(::connect(c.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
        const std::string request =
            "GET /pc.css HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        for (const Fd& c : clients)
          ASSERT_EQ(::send(c.get(), request.data(), request.size(), MSG_NOSIGNAL),
                    static_cast<ssize_t>(request.size()));

        std::this_thread::sleep_for(200ms);
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(1s);
        EXPECT_LT(process_cpu_seconds() - before, 0.1) << "seconds of processor time in 1 s";

        // One descriptor free: one client is let in and answered, within the longest pause.
        filler.resize(filler.size() - kFreedForTheFirst);
        const auto answered = [](const Fd& c, std::chrono::milliseconds limit) {
          timeval tv{static_cast<time_t>(limit.count() / 1000),
                     static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
          ::setsockopt(c.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          char buf[16] = {};
          return ::recv(c.get(), buf, sizeof buf - 1, 0) > 0 &&
                 std::string(buf).rfind("HTTP/1.1 200", 0) == 0;
        };
        EXPECT_TRUE(answered(clients[0], 3s));
        filler.clear();
        EXPECT_TRUE(answered(clients[1], 3s));
      });
}

}  // namespace
