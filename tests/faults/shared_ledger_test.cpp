// Sixteen machines on one site, of two users where the test may become a second one, each
// adding one cent to the same entry of the General Ledger's shared record file a thousand
// times, all at once: with the ledger's record locks the total is exact; without them (the
// same program, told to leave them out) updates are lost, which shows the test can fail.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ledger_file.h"
#include "site.h"
#include "testsupport/files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kMachines = 16;
constexpr int kPostings = 1000;

class SharedLedger : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site_);
    ::chmod(site_.c_str(), 0777);  // both users write the ledger; no sticky bit
    const std::string probe = site_ + "/LEDGERP.EXE";
    fs::copy_file(host::program_dir() + "/fault_ledgerprobe", probe);
    ::chmod(probe.c_str(), 0755);
    const std::string ledger = site_ + "/LEDGER.DAT";
    std::ofstream(ledger, std::ios::binary)
        << "1" << std::string(demo::kLedgerRecord - 3, ' ') << "\r\n"
        << demo::encode_entry({"1000", "Shared account", 0, 0});
    ::chmod(ledger.c_str(), 0666);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(site_, ec);
  }

  // Runs `count` machines of this process's user, each posting kPostings times; false when one
  // did not come to its start or end.
  bool run_machines(int count, const std::string& how) {
    std::vector<std::unique_ptr<faults::Site>> sites;
    for (int i = 0; i < count; ++i) {
      machine::Config cfg = host::Harness::config();
      cfg.drives[2].root = site_;
      sites.push_back(std::make_unique<faults::Site>(cfg));
      if (!sites.back()->booted()) return false;
      sites.back()->h().run("LEDGERP " + std::to_string(kPostings) + how);
    }
    // All wait for their key at once, then go together.
    for (auto& s : sites)
      if (!s->h().wait_idle(30s)) return false;
    for (auto& s : sites) s->h().type("{Enter}");
    bool all = true;
    for (auto& s : sites) {
      const auto status = s->h().wait_done(60s);
      all = all && status && *status == 0;
      s->h().power_off();
    }
    return all;
  }

  // Half the machines as the other user in a child process when the test can be that user,
  // started before this process's threads; the rest here.
  demo::Entry post_everywhere(const std::string& how) {
    const bool other = faults::other_user_can_run(site_);
    pid_t child = -1;
    if (other) {
      std::fflush(nullptr);
      child = ::fork();
      if (child == 0) {
        ::unsetenv("XDG_RUNTIME_DIR");  // root's; the machines go to the temporary folder
        ::_exit(faults::become_other_user() && run_machines(kMachines / 2, how) ? 0 : 1);
      }
    }
    EXPECT_TRUE(run_machines(other ? kMachines / 2 : kMachines, how));
    if (child > 0) {
      int status = 0;
      EXPECT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the other user's machines failed";
    }
    const std::string file = testsupport::file_text(site_ + "/LEDGER.DAT");
    demo::Entry e = demo::decode_entry(std::string_view(file).substr(demo::kLedgerRecord));
    std::printf("shared ledger%s: %d machines (%d of another user), %d postings of %d\n",
                how.c_str(), kMachines, other ? kMachines / 2 : 0, e.postings,
                kMachines * kPostings);
    return e;
  }

  std::string site_ =
      (fs::temp_directory_path() / ("shared-ledger-" + std::to_string(::getpid()))).string();
};

TEST_F(SharedLedger, SixteenMachinesUnderTheLocksLoseNoUpdate) {
  const demo::Entry e = post_everywhere("");
  EXPECT_EQ(e.postings, kMachines * kPostings);
  EXPECT_EQ(e.balance, kMachines * kPostings);
  EXPECT_EQ(e.account, "1000");
}

TEST_F(SharedLedger, WithoutTheLocksUpdatesAreLost) {
  const demo::Entry e = post_everywhere(" /NOLOCK");
  EXPECT_LT(e.postings, kMachines * kPostings);
  EXPECT_GT(e.postings, 0);
}

}  // namespace
