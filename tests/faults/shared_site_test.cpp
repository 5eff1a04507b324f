// Many machines on one site folder, as at a site where several people run pchost on one
// shared server: each machine cycles through the chained modules, the command-file modules
// and the System Manager while a module file is deleted and installed again and the site's
// EXEC.BAT is read all along. Counted: launches that ran another module or none, EXEC.BAT
// read as anything but one launcher's whole file, module records missing from a menu, and
// module files that a search brought back after they were deleted.
//
// SHARED_SITE_CYCLES sets the cycles of each machine (a longer run for figures).
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "site.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kMachines = 16;
constexpr int kOtherUserMachines = 4;  // of them, when the test can run a second user
constexpr int kDefaultCycles = 10;

struct Target {
  const char* text;     // the menu entry
  const char* program;  // what the probe writes
};
constexpr Target kTargets[] = {
    {"Chained One", "CHAIN1"}, {"Batch One", "BATCH1"},      {"Chained Two", "CHAIN2"},
    {"Batch Two", "BATCH2"},   {"System Manager", "KEEPER"},
};

struct Counts {
  int launches = 0;
  int wrong_module = 0;
  int no_launch = 0;
  int lost_records = 0;  // module entries missing from a menu
  int stuck = 0;         // machines that did not come back to the menu
};

void add(Counts& into, const Counts& c) {
  into.launches += c.launches;
  into.wrong_module += c.wrong_module;
  into.no_launch += c.no_launch;
  into.lost_records += c.lost_records;
  into.stuck += c.stuck;
}

int cycle_count() {
  const char* v = std::getenv("SHARED_SITE_CYCLES");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : kDefaultCycles;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

void make_site(const std::string& site) {
  faults::write_module(site, "CHAIN1.ID", 10, "Chained One", "CHAIN1", 0);
  faults::write_module(site, "BATCH1.ID", 20, "Batch One", "BATCH1", 1);
  faults::write_module(site, "CHAIN2.ID", 30, "Chained Two", "CHAIN2", 0);
  faults::write_module(site, "BATCH2.ID", 40, "Batch Two", "BATCH2", 1);
  for (const char* p : {"CHAIN1", "CHAIN2", "BATCH1", "BATCH2", "KEEPER"}) {
    const std::string target = site + "/" + p + ".EXE";
    fs::copy_file(host::program_dir() + "/fault_siteprobe", target,
                  fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
}

// One machine on the site: `cycles` launches, each checked against the line its probe adds.
Counts run_one(const std::string& site, int index, int cycles) {
  Counts n;
  machine::Config cfg = host::Harness::config();
  cfg.drives[2].root = site;
  cfg.drives[3].present = true;  // D:, a folder of its own for the probe's journal
  faults::Site s(cfg);
  if (!s.booted()) {
    ADD_FAILURE() << s.h().boot_error();
    n.stuck = 1;
    return n;
  }
  const std::string journal = s.h().drive_root('D') + "/RAN.TXT";
  s.h().run("scrbuf");
  s.h().run("start");
  for (int cycle = 0; cycle < cycles; ++cycle) {
    if (!s.h().wait_idle(30s) || !s.on_main_menu()) {
      ++n.stuck;
      break;
    }
    for (const Target& t : kTargets)
      if (s.find_row(t.text) < 0) ++n.lost_records;
    const Target& t = kTargets[static_cast<size_t>(index + cycle) % std::size(kTargets)];
    const int bar = s.bar_row();
    const int row = s.find_row(t.text);
    if (bar < 0 || row < 0) {
      ++n.stuck;
      break;
    }
    std::string keys;
    for (int k = bar; k < row; ++k) keys += "{Down}";
    for (int k = bar; k > row; --k) keys += "{Up}";
    const size_t before = read_lines(journal).size();
    const int programs = s.h().programs_run();
    s.h().type(keys + "{Enter}");
    ++n.launches;
    if (!s.h().wait_idle(30s) || !s.on_main_menu()) {
      ++n.stuck;
      break;
    }
    const auto after = read_lines(journal);
    if (after.size() == before) ++n.no_launch;
    else if (after.size() != before + 1 || after.back() != t.program) ++n.wrong_module;
    else continue;
    std::printf("machine %d, cycle %d, %s: %zu lines before, %zu after (%s), %d programs\n%s\n",
                index, cycle, t.program, before, after.size(),
                after.empty() ? "" : after.back().c_str(), s.h().programs_run() - programs,
                s.h().screen_utf8().c_str());
  }
  s.h().power_off();
  return n;
}

Counts run_machines(const std::string& site, int first, int count, int cycles) {
  std::vector<Counts> each(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back(
        [&, i] { each[static_cast<size_t>(i)] = run_one(site, first + i, cycles); });
  for (auto& t : threads) t.join();
  Counts all;
  for (const Counts& c : each) add(all, c);
  return all;
}

TEST(SharedSite, SixteenMachinesEachRunTheModuleTheyChose) {
  const std::string site =
      (fs::temp_directory_path() / ("shared-site-" + std::to_string(::getpid()))).string();
  fs::create_directories(site);
  ::chmod(site.c_str(), 0777);  // every user of the site writes EXEC.BAT; no sticky bit
  make_site(site);
  if (testing::Test::HasFatalFailure()) return;
  const int cycles = cycle_count();

  // The machines of the other user run in a child process of that user, started before any
  // thread of this one.
  const bool other_user = faults::other_user_can_run(site);
  const int own = other_user ? kMachines - kOtherUserMachines : kMachines;
  int pipe_fds[2] = {-1, -1};
  pid_t child = -1;
  if (other_user) {
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::fflush(nullptr);
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      ::unsetenv("XDG_RUNTIME_DIR");  // root's; the machines go to the temporary folder
      if (!faults::become_other_user()) ::_exit(2);
      const Counts c = run_machines(site, own, kOtherUserMachines, cycles);
      (void)!::write(pipe_fds[1], &c, sizeof c);
      ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(pipe_fds[1]);
  }

  std::atomic<bool> stop{false};
  // The site's EXEC.BAT as any reader sees it: absent, or one launcher's whole file.
  std::atomic<int> reads{0}, mixed{0};
  std::thread reader([&] {
    const std::string one = "ECHO OFF\r\nBATCH1\r\nSTART\r\n";
    const std::string two = "ECHO OFF\r\nBATCH2\r\nSTART\r\n";
    while (!stop) {
      std::ifstream in(site + "/EXEC.BAT", std::ios::binary);
      if (!in) continue;
      std::ostringstream text;
      text << in.rdbuf();
      ++reads;
      if (text.str() != one && text.str() != two) ++mixed;
    }
  });
  // A module without a menu entry, deleted and installed again: a search that finds it and
  // then opens it after the delete must not bring it back.
  std::atomic<int> churns{0}, recreated{0};
  std::thread churner([&] {
    const std::string extra = site + "/EXTRA.ID";
    while (!stop) {
      faults::write_module(site, "EXTRA.ID", 90, "Extra", "EXTRA", 0, 0);
      std::this_thread::sleep_for(200us);
      ::unlink(extra.c_str());
      std::this_thread::sleep_for(200us);
      if (::access(extra.c_str(), F_OK) == 0) {
        ++recreated;
        ::unlink(extra.c_str());
      }
      ++churns;
    }
  });

  Counts all = run_machines(site, 0, own, cycles);
  stop = true;
  reader.join();
  churner.join();
  if (other_user) {
    Counts theirs;
    const bool got =
        ::read(pipe_fds[0], &theirs, sizeof theirs) == static_cast<ssize_t>(sizeof theirs);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other user's machines failed";
    ASSERT_TRUE(got);
    add(all, theirs);
  }
  std::printf(
      "shared site: %d machines (%d of another user), %d launches: %d wrong module, %d none; "
      "%d EXEC.BAT reads, %d mixed; %d module records lost; %d deletes, %d files re-created\n",
      kMachines, other_user ? kOtherUserMachines : 0, all.launches, all.wrong_module, all.no_launch,
      reads.load(), mixed.load(), all.lost_records, churns.load(), recreated.load());
  EXPECT_EQ(all.stuck, 0);
  EXPECT_EQ(all.launches, kMachines * cycles);
  EXPECT_EQ(all.wrong_module, 0);
  EXPECT_EQ(all.no_launch, 0);
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(all.lost_records, 0);
  EXPECT_EQ(recreated.load(), 0);
  EXPECT_GT(reads.load(), 0);
  std::error_code ec;
  fs::remove_all(site, ec);
}

}  // namespace
