// A simulated person of a site, as a browser is one to the server: a login over HTTP (a
// password through the login form, or a trusted proxy's header naming them), their machine's
// page opened, its live connection read into the screen the page would draw, and keys sent
// on it; and pchost serve itself, run as a process of its own for them to reach.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crowd.h"

namespace crowd {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// pchost serve, started with args (after "serve") and its machines' folders in a folder of
// its own (XDG_RUNTIME_DIR, on a tmpfs where there is one), ready once it has said where it
// serves.
class Server {
 public:
  Server(const std::string& pchost, const std::vector<std::string>& args);
  ~Server();  // stop(), then the folder removed
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string err() const;  // its standard error so far
  // Where its machines' folders are made: a process whose PCMACHINE is under it is theirs.
  const std::string& machines_folder() const { return folder_; }
  // SIGTERM, and its wait status once it ended (-1 if it had to be killed after limit).
  int stop(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The processes of the machines under folder (their programs and services).
std::vector<pid_t> machine_processes(const std::string& folder);
// The machine folders left under folder.
std::vector<std::string> machine_folders(const std::string& folder);
// Waits up to limit for the machines under folder to have gone, programs and folders; whether
// they have.
bool machines_gone(const std::string& folder, milliseconds limit);
// Pss of the server and its machines' processes together, their images left out.
uint64_t memory_of(const Server& s);
// Processor time of the server and its machines' processes, in clock ticks.
uint64_t cpu_ticks_of(const Server& s);

class Person {
 public:
  Person(int port, int number);
  ~Person();
  Person(const Person&) = delete;
  Person& operator=(const Person&) = delete;

  int number() const { return number_; }
  const std::string& mark() const { return mark_; }
  // The login form with name and password; false with why.
  bool log_in(const std::string& user, const std::string& password, std::string& error);
  // A trusted proxy's requests name the person in header instead (no cookie needed).
  void behind_proxy(const std::string& header, const std::string& user);
  // Every request says, as a trusted proxy does, that it came from address.
  void from_address(const std::string& address) { forwarded_for_ = address; }
  // The first visit (which makes the machine), then its live connection; false with why.
  bool open(std::string& error);
  // Only the live connection, at target ("/live?t=TOKEN" of a pchost --web).
  bool open_live(const std::string& target, std::string& error);
  // Log out, which powers the person's machines off; false with why.
  bool log_out(std::string& error);

  // Sends a key in the notation ("a", "Enter"); the time it went.
  Clock::time_point key(const std::string& name);
  // Reads frames until done(screen) holds or limit passes; the time of the frame that made
  // it hold, or nothing.
  std::optional<Clock::time_point> wait_until(const std::function<bool(const PageScreen&)>& done,
                                              milliseconds limit);
  // Reads what comes for d without waiting for anything.
  void idle(milliseconds d);
  const PageScreen& screen() const { return screen_; }
  // Frames that showed another person's mark, and the marks seen.
  uint64_t wrong_frames() const { return wrong_frames_; }
  const std::vector<std::string>& strangers() const { return strangers_; }
  bool closed() const { return closed_; }

  struct Net;

 private:
  std::string request(const std::string& method, const std::string& target, const std::string& body,
                      int& status, std::string& location, std::string& set_cookie);
  void take(std::string_view message, Clock::time_point at);

  int port_, number_;
  std::string mark_, cookie_, proxy_header_, proxy_user_, forwarded_for_, machine_path_;
  std::unique_ptr<Net> net_;
  PageScreen screen_;
  uint64_t wrong_frames_ = 0;
  std::vector<std::string> strangers_;
  bool closed_ = false;
};

}  // namespace crowd

namespace crowd {

// What one person does in the demo's General Ledger: from the logo to its MAIN MENU, into
// the module, entries added (each account, name and opening balance typed a key at a time,
// pace apart), and back to the MAIN MENU.
struct WalkSettings {
  int entries = 2;
  milliseconds pace{100};     // between keys, as a person types
  milliseconds limit{15000};  // for any one key's change to show
};

struct WalkResult {
  std::vector<double> echo_ms;    // a typed character to the frame that shows it in its field
  std::vector<double> screen_ms;  // a key that opens a window or a module to its frame
  int keys = 0;                   // sent
  int lost = 0;                   // whose change never showed
  int ledger_busy = 0;            // times the ledger would not open for another's lock
  struct Entry {
    std::string account, name;
  };
  std::vector<Entry> entries;  // as typed and confirmed on screen
  std::string error;           // where the walk stopped, "" when it went to its end
};

// The account and name person's entry-th entry is added with: both hold the person's mark.
WalkResult::Entry entry_of(int person, int entry);
WalkResult walk_ledger(Person& p, const WalkSettings& s);

// The General Ledger's shared file of the site folder against the entries typed: how many of
// them it lacks (or holds with another name or balance than typed), and how many it holds.
struct LedgerCheck {
  size_t missing = 0, held = 0;
};
LedgerCheck check_ledger(const std::string& site, const std::vector<WalkResult::Entry>& typed);

// A crowd of people on one server, each on a thread of their own. Those numbered below
// by_password log in with the login form, the rest through the proxy's header; every request comes
// through the proxy (the server must trust 127.0.0.1), each person from an address of their own, as
// behind a site's reverse proxy.
struct CrowdSettings {
  int people = 20;
  int first = 0;  // the number of the first person (users file's and mark's), the rest after
  milliseconds arrival{10};  // between one person's arrival and the next's
  int by_password = 4;
  std::string password = "open sesame";
  std::string header = "X-Remote-User";
  WalkSettings walk;
};

// The users file's name of person n: "person007".
std::string user_of(int person);
// The users file at path, made with pchost passwd as a site's administrator would: the first
// by_password with the password, the rest without one (the proxy names them); false with why.
bool make_users(const std::string& pchost, const std::string& path, const CrowdSettings& s,
                std::string& error);

class Crowd {
 public:
  Crowd(int port, CrowdSettings s);
  ~Crowd();  // leave()
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Everyone logs in and opens their machine, a person every CrowdSettings::arrival; once all
  // show their logo they walk through the ledger together. Returns once all have (their
  // connections stay open, read all along).
  void walk();
  // Everyone logs out, which powers their machines off; returns once all have.
  void leave();

  struct Outcome {
    WalkResult walk;
    double login_ms = 0;  // from the login's request to the live connection
    int retries = 0;      // requests the door answered 503 or closed, made again
    uint64_t wrong_frames = 0;
    std::vector<std::string> strangers;
    bool logged_out = false;
    std::string error;  // the login's, the machine's or the logout's
  };
  const std::vector<Outcome>& outcomes() const { return outcomes_; }

 private:
  void person(int i);  // the i-th of the crowd

  int port_;
  CrowdSettings s_;
  std::vector<Outcome> outcomes_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;  // at their logo, or failed to come
  int walked_ = 0;
  bool leave_ = false;
};

}  // namespace crowd
