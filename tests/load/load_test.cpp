// Many people at once on one pchost serve, each on a machine of their own on the demo site,
// each adding entries to its General Ledger a key at a time: no key is lost, no frame shows
// anyone else's typing, the shared ledger keeps every entry, and once they have logged out
// nothing of their machines is left. Correctness only: bench/site measures.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "person.h"
#include "testsupport/tempdir.h"

namespace {

using namespace std::chrono_literals;

TEST(Crowd, TwentyPeopleLoseNoKeySeeNobodyElsesScreenAndLoseNoRecord) {
  testsupport::TempDir dir("pcsuite-crowd");
  const std::string site = dir.file("site");
  std::filesystem::copy(PCSUITE_DEMO_SITE, site, std::filesystem::copy_options::recursive);
  // The ledger holds what this crowd types only: the demo run on the built site keeps its own
  // entries there, which would be counted as entries no one typed.
  std::filesystem::remove(site + "/LEDGER.DAT");
  crowd::CrowdSettings s;
  s.people = 20;
  s.by_password = 3;
  s.walk.entries = 2;
  s.walk.pace = 5ms;
  std::string error;
  ASSERT_TRUE(crowd::make_users(PCHOST_BIN, dir.file("users"), s, error)) << error;
  crowd::Server server(
      PCHOST_BIN, {"--drive", "C:=" + site, "--users", dir.file("users"), "--listen", "127.0.0.1:0",
                   "--trusted-proxy", "127.0.0.1", "--user-header", s.header, "--machines",
                   std::to_string(s.people)});
  ASSERT_TRUE(server.ready()) << server.err();
  std::vector<crowd::WalkResult::Entry> typed;
  {
    crowd::Crowd people(server.port(), s);
    people.walk();
    EXPECT_EQ(crowd::machine_folders(server.machines_folder()).size(), 20u);
    people.leave();
    for (const auto& o : people.outcomes()) {
      EXPECT_EQ(o.error, "");
      EXPECT_EQ(o.walk.error, "");
      EXPECT_EQ(o.walk.lost, 0);
      EXPECT_EQ(o.wrong_frames, 0u) << testing::PrintToString(o.strangers);
      EXPECT_TRUE(o.logged_out);
      typed.insert(typed.end(), o.walk.entries.begin(), o.walk.entries.end());
    }
  }
  // Every entry confirmed on a screen is in the shared ledger once, as typed.
  EXPECT_EQ(typed.size(), 40u);
  const crowd::LedgerCheck ledger = crowd::check_ledger(site, typed);
  EXPECT_EQ(ledger.missing, 0u);
  EXPECT_EQ(ledger.held, typed.size());
  // Logging out powered each machine off: its programs and its folder are gone.
  EXPECT_TRUE(crowd::machines_gone(server.machines_folder(), 10s));
  const int status = server.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << server.err();
}

}  // namespace
