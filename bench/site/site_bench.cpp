// A crowd on one pchost serve: N people log in (a quarter with a password through the login
// form, the rest named by a trusted proxy's header), each gets a machine of their own on a
// copy of the demo site, and each adds entries to the General Ledger a key at a time at a
// typist's pace, all at once. Before them one person does the same alone on the same server:
// the floor the crowd's key latency is set against. Prints the figures and the goals.
//   site_bench [--people N] [--entries N] [--pace MS] [--idle S]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "person.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using crowd::quantile;

// Defaults for a run without options. The four fields are plain ints so that parse can reach
// whichever one an option names through a single int pointer.
struct Args {
  int people = 100;
  int entries = 3;
  int pace_ms = 100;
  int idle_s = 5;
};

// Reads option and value pairs into a, leaving the default where an option is not given. It
// returns false for an unknown option, a missing value or a figure out of range, and main then
// prints the usage and exits with 2.
bool parse(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    int* into = arg == "--people"    ? &a.people
                : arg == "--entries" ? &a.entries
                : arg == "--pace"    ? &a.pace_ms
                : arg == "--idle"    ? &a.idle_s
                                     : nullptr;
    // Checked before the value is read, so an option standing last on the line is refused rather
    // than reading past argv.
    if (into == nullptr || i + 1 >= argc) return false;
    *into = std::atoi(argv[++i]);
  }
  // The lower bounds also protect later divisions: the memory figure is divided by people and the
  // idle CPU by idle_s. A pace of 0 is allowed. atoi turns a word into 0, which the other three
  // options refuse.
  return a.people >= 1 && a.people <= 999 && a.entries >= 1 && a.pace_ms >= 0 && a.idle_s >= 1;
}

const char* verdict(bool ok) { return ok ? "pass" : "FAIL"; }

struct Typing {
  std::vector<double> echo, screens;
  int keys = 0, lost = 0, retries = 0, ledger_busy = 0;
  uint64_t wrong = 0;
  std::vector<double> logins;
  std::vector<std::string> errors;
  std::vector<crowd::WalkResult::Entry> entries;
};

// Flattens the outcomes of one crowd into single lists and totals, so that quantiles run over all
// keys together and not person by person. Both calls in main come after leave(), since logged_out
// is judged here.
Typing gather(const crowd::Crowd& c) {
  Typing t;
  for (const auto& o : c.outcomes()) {
    t.echo.insert(t.echo.end(), o.walk.echo_ms.begin(), o.walk.echo_ms.end());
    t.screens.insert(t.screens.end(), o.walk.screen_ms.begin(), o.walk.screen_ms.end());
    t.keys += o.walk.keys;
    t.lost += o.walk.lost;
    t.retries += o.retries;
    t.ledger_busy += o.walk.ledger_busy;
    t.wrong += o.wrong_frames;
    // A login time of zero or less is left out of the list, as it would pull the login quantiles
    // down.
    if (o.login_ms > 0) t.logins.push_back(o.login_ms);
    // One person can add up to three errors: their own, their walk's and a missing logout. Any
    // single one makes the last goal fail.
    if (!o.error.empty()) t.errors.push_back(o.error);
    if (!o.walk.error.empty()) t.errors.push_back(o.walk.error);
    if (!o.logged_out) t.errors.push_back("a person was not logged out");
    t.entries.insert(t.entries.end(), o.walk.entries.begin(), o.walk.entries.end());
  }
  return t;
}

}  // namespace

// Exits with 2 for bad arguments, 1 when the set-up fails or a goal is missed, and 0 only when all
// four goals are met.
int main(int argc, char** argv) {
  Args a;
  if (!parse(argc, argv, a)) {
    std::fprintf(stderr,
                 "usage: site_bench [--people N] [--entries N] [--pace MS] [--idle SECONDS]\n");
    return 2;
  }
  // A writable array and not a literal, because mkdtemp replaces the six X characters in place
  // with the name it created.
  char folder[] = "/tmp/pcsuite-site-bench.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  const std::string site = dir + "/site", users = dir + "/users";
  fs::copy(PCSUITE_DEMO_SITE, site, fs::copy_options::recursive);

  crowd::CrowdSettings s;
  s.people = a.people + 1;  // the one alone is the last
  // A quarter, rounded up so that even the smallest crowd has a password login: 100 people give
  // 103 / 4 = 25, 5 give 2 and 1 gives 1.
  s.by_password = (a.people + 3) / 4;
  s.walk.entries = a.entries;
  s.walk.pace = std::chrono::milliseconds(a.pace_ms);
  std::string error;
  if (!crowd::make_users(PCHOST_BIN, users, s, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Stays 1 until the goals are judged. The block below ends the server object's life before its
  // folder is removed.
  int status = 1;
  {
    // Port 0 lets the system pick a free port, which the crowds then get from server.port(). The
    // machine limit is s.people, so the crowd and the one alone both fit within it.
    crowd::Server server(
        PCHOST_BIN,
        {"--drive", "C:=" + site, "--users", users, "--listen", "127.0.0.1:0", "--trusted-proxy",
         "127.0.0.1", "--user-header", s.header, "--machines", std::to_string(s.people)});
    if (!server.ready()) {
      std::fprintf(stderr, "pchost serve did not start:\n%s", server.err().c_str());
      return 1;
    }
    std::this_thread::sleep_for(500ms);
    // Taken before anyone has logged in, so the later reading minus this one is what the people
    // added.
    const uint64_t before = crowd::memory_of(server);

    // The floor: one person alone, through the proxy, the last of the users file.
    crowd::CrowdSettings alone_settings = s;
    alone_settings.people = 1;
    // Skips the crowd's share of the users file: with 100 people the crowd is 0 to 99 and the one
    // alone is number 100, so the two never use the same user.
    alone_settings.first = a.people;
    // The inner block finishes this person, logout included, before the crowd is created, so the
    // floor is measured without competition. Only the gathered figures outlive it.
    Typing alone;
    {
      crowd::Crowd one(server.port(), alone_settings);
      one.walk();
      one.leave();
      alone = gather(one);
    }
    crowd::CrowdSettings many = s;
    many.people = a.people;
    // The clock starts before the Crowd is constructed, so walked_s covers its construction as
    // well as the walk.
    const auto start = crowd::Clock::now();
    crowd::Crowd c(server.port(), many);
    c.walk();
    const double walked_s = std::chrono::duration<double>(crowd::Clock::now() - start).count();

    // Everyone connected, back at the MAIN MENU, nobody typing.
    std::this_thread::sleep_for(1s);
    const uint64_t during = crowd::memory_of(server);
    const size_t machines = crowd::machine_folders(server.machines_folder()).size();
    const uint64_t ticks0 = crowd::cpu_ticks_of(server);
    std::this_thread::sleep_for(std::chrono::seconds(a.idle_s));
    const uint64_t ticks1 = crowd::cpu_ticks_of(server);
    // Ticks to percent of one core. At 100 ticks a second, 5 ticks over 5 s come to 100 * 5 / 100
    // / 5 = 1%.
    const double idle_cpu = 100.0 * static_cast<double>(ticks1 - ticks0) /
                            static_cast<double>(::sysconf(_SC_CLK_TCK)) / a.idle_s;
    // Only now may the people leave: the memory, machine count and idle CPU above are all meant to
    // be read with everyone still connected.
    c.leave();
    Typing t = gather(c);

    // Allows ten seconds for the machines to go. The count after it adds processes and folders
    // together, so one machine left whole counts at least twice.
    const bool gone = crowd::machines_gone(server.machines_folder(), 10s);
    const size_t left = crowd::machine_processes(server.machines_folder()).size() +
                        crowd::machine_folders(server.machines_folder()).size();
    const std::string said = server.err();
    const int ended = server.stop();

    // Records: every entry confirmed on a screen is in the shared ledger once, as typed.
    const crowd::LedgerCheck ledger = crowd::check_ledger(site, t.entries);
    const size_t missing = ledger.missing;
    const size_t expected = static_cast<size_t>(a.people) * static_cast<size_t>(a.entries);

    const double p50 = quantile(t.echo, 0.5), p99 = quantile(t.echo, 0.99);
    const double floor50 = quantile(alone.echo, 0.5), floor99 = quantile(alone.echo, 0.99);
    // Both readings are converted before the subtraction: they are unsigned, and a drop in memory
    // would otherwise wrap to a huge number.
    const double per_person_mb =
        (static_cast<double>(during) - static_cast<double>(before)) / a.people / (1024.0 * 1024.0);
    std::printf("%d people on one pchost serve, %d entries each, a key every %d ms: %.1f s\n",
                a.people, a.entries, a.pace_ms, walked_s);
    std::printf(
        "  %d machines at once; login to live connection p50 %.1f ms, p99 %.1f ms; %d requests "
        "made again after a full door's 503 or close\n",
        static_cast<int>(machines), quantile(t.logins, 0.5), quantile(t.logins, 0.99), t.retries);
    std::printf(
        "  key to changed screen (%zu typed characters): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        t.echo.size(), p50, p99, quantile(t.echo, 1.0));
    // A floor of zero, as with no keys measured, prints a ratio of 0 instead of dividing by it.
    std::printf(
        "    one person alone on the same server (floor): p50 %.2f ms, p99 %.2f ms; "
        "ratios %.2f and %.2f\n",
        floor50, floor99, floor50 > 0 ? p50 / floor50 : 0, floor99 > 0 ? p99 / floor99 : 0);
    std::printf("  key to a window or module (%zu keys): p50 %.2f ms, p99 %.2f ms\n",
                t.screens.size(), quantile(t.screens, 0.5), quantile(t.screens, 0.99));
    std::printf(
        "  memory per person beyond the image: %.2f MB (Pss of the server and its "
        "machines' programs, %.1f MB before, %.1f MB with everyone)\n",
        per_person_mb, static_cast<double>(before) / 1048576.0,
        static_cast<double>(during) / 1048576.0);
    std::printf("  CPU with everyone connected and nobody typing, over %d s: %.2f%% of one core\n",
                a.idle_s, idle_cpu);
    std::printf(
        "  keys sent %d, lost %d; frames to the wrong person %llu; entries %zu of %zu "
        "confirmed, %zu missing from the ledger (which holds %zu with the floor's)\n",
        t.keys, t.lost, static_cast<unsigned long long>(t.wrong), t.entries.size(), expected,
        missing, ledger.held);
    std::printf(
        "  the General Ledger would not open for another machine's lock %d times, "
        "and was started again\n",
        t.ledger_busy);
    std::printf("  after logout: %zu machine processes or folders left; server exit %s\n", left,
                WIFEXITED(ended) && WEXITSTATUS(ended) == 0 ? "0" : "not 0");
    // Shows no more than the last 600 characters of what the server wrote, and only when it did
    // not exit normally with 0.
    if (!WIFEXITED(ended) || WEXITSTATUS(ended) != 0)
      std::printf("  the server ended with wait status %d; its last words:\n%s\n", ended,
                  said.substr(said.size() > 600 ? said.size() - 600 : 0).c_str());
    for (size_t i = 0; i < t.errors.size() && i < 5; ++i)
      std::printf("  error: %s\n", t.errors[i].substr(0, 400).c_str());

    // The idle goal is exact: a single tick used during the idle period fails it, however small
    // the printed percentage.
    const bool p99_ok = p99 < 20.0, memory_ok = per_person_mb < 4.0, idle_ok = ticks1 == ticks0;
    // missing covers only entries that were confirmed on a screen. Comparing the number confirmed
    // with people times entries catches those that never got that far: 299 of 300 fails even with
    // nothing missing.
    const bool clean = t.lost == 0 && t.wrong == 0 && missing == 0 &&
                       t.entries.size() == expected && gone && t.errors.empty();
    std::printf("goals:\n");
    std::printf("  %s  key to changed screen p99 under 20 ms (%.2f ms)\n", verdict(p99_ok), p99);
    std::printf("  %s  memory per person under 4 MB beyond the image (%.2f MB)\n",
                verdict(memory_ok), per_person_mb);
    std::printf("  %s  no CPU at idle (%llu ticks)\n", verdict(idle_ok),
                static_cast<unsigned long long>(ticks1 - ticks0));
    std::printf("  %s  0 lost keys, 0 frames to the wrong person, 0 records lost, nothing left\n",
                verdict(clean));
    status = p99_ok && memory_ok && idle_ok && clean ? 0 : 1;
  }
  std::error_code ec;
  // The error_code form does not throw, so a folder that cannot be removed leaves the result of
  // the run as it is.
  fs::remove_all(dir, ec);
  return status;
}
