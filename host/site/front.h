// The site server's answers to what browsers ask, as a core without sockets: the login page
// and the login itself, logout, a person's list of machines and the administrator's view of
// all, and the rule of whose machine a request may reach. The server around it reads the
// request, runs the password check this asks for on a thread of its own (it takes 64 MiB and
// a tenth of a second), does what the machines need, and writes the answer.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "caller.h"
#include "events.h"
#include "logins.h"
#include "password.h"
#include "throttle.h"
#include "users.h"

namespace site {

// The limits a site sets (pchost serve's options).
struct SiteLimits {
  int machines_per_person = 2;  // --machines-per-person
  int machines = 100;           // --machines: in all, for everyone
  int pages_per_machine = 4;    // --pages-per-machine
};

// Login attempts: per address every attempt counts, per user every failure; a login resets
// the user's. Tables bounded, see Throttle.
inline constexpr ThrottleRule kAddressRule{10, std::chrono::seconds(6)};
inline constexpr ThrottleRule kUserRule{5, std::chrono::seconds(30)};
inline constexpr size_t kThrottleKeys = 10000;
// A login lasts 12 hours after its last request, 7 days at most; a person has 16 at most
// (devices), the oldest giving way.
inline constexpr auto kLoginIdle = std::chrono::hours(12);
inline constexpr auto kLoginLifetime = std::chrono::hours(24 * 7);
inline constexpr size_t kLoginsPerUser = 16;
// A login form's body: a name and a password, with room to spare.
inline constexpr size_t kMaxFormBytes = 8192;

// A machine as the lists show it.
struct MachineInfo {
  std::string name, owner;
  std::string running;        // the program that runs now, "" at the prompt
  uint64_t idle_seconds = 0;  // since a key was typed or a page or terminal came
  int pages = 0;              // pages and terminals attached
  double cpu_percent = 0;     // of one core, over the last few seconds
  uint64_t memory_bytes = 0;  // what its programs take beyond the shared image
};

// Whether owner may have one machine more, with these running (the ones booting among them):
// none when a person has as many as they may, or the site as many as it may.
enum class Room : uint8_t { yes, person_full, site_full };
Room room_for(const std::vector<MachineInfo>& running, std::string_view owner,
              const SiteLimits& limits);

// The site's machines, as the server runs them.
class Machines {
 public:
  virtual ~Machines() = default;
  // With usage, each machine's processor time and memory are measured (they cost a look at
  // every process); without, they are 0.
  virtual std::vector<MachineInfo> list(bool usage = false) = 0;
  // A new machine of owner's, under a name of its own; nothing, with why, when none starts.
  virtual std::optional<std::string> make(const std::string& owner, std::string& error) = 0;
  virtual bool power_off(const std::string& name) = 0;
};

struct Request {
  std::string method;  // GET, HEAD, POST
  std::string target;  // the path and query
  std::string peer;    // the connection's address
  // Headers, "" when absent.
  std::string host, origin, cookie, content_type, forwarded_for, forwarded_proto, user_header;
  std::string body;  // a POST's, kMaxFormBytes at most (the server refuses more)
};

struct Response {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the site's own
};

// The password is to be checked away from the server's thread; then Front::checked.
struct PasswordCheck {
  std::string user;    // as typed: told to the log only when known
  bool known = false;  // a user with a password: else the check is against a hash of none
  std::string hash, password;
  Caller caller;
};

// The request is for a machine of the person's: its font, its screenshot, a printout or its
// live connection (what: "font", "screen.png", "printout/N.pdf", "live"), which the machine's
// own console answers.
struct MachineDoor {
  std::string machine, user, what;
};

using Outcome = std::variant<Response, PasswordCheck, MachineDoor>;

struct FrontSetup {
  std::string users_path;
  ProxyTrust proxy;
  SiteLimits limits;
  // The page's files by name: login.html, machines.html, admin.html, site.js, site.css,
  // pc.css, and the console's index.html, pc.js.
  std::map<std::string, std::string> files;
  Cost dummy_cost = Cost::interactive;  // the hash an unknown user's password is checked on
  // Where the server listens: on a loopback address it answers only requests that name it
  // (web::host_allowed), unless they come through the trusted proxy.
  bool loopback = true;
  int port = 0;
  std::function<void(const Event&)> log = log_event;
};

class Front {
 public:
  using Clock = std::chrono::steady_clock;
  // False with a message when the users file cannot be used.
  static std::optional<Front> make(FrontSetup setup, Machines& machines, std::string& error);

  Outcome handle(const Request& r, Clock::time_point now);
  Response checked(PasswordCheck check, bool matched, Clock::time_point now);
  // Ends the logins whose time ran out (logged); call now and then.
  void tick(Clock::time_point now);

  // Who a request is from, "" when nobody: the proxy's user or a login's, either while that
  // user is in the users file.
  std::string user_of(const Request& r, const Caller& c, Clock::time_point now);
  const SiteLimits& limits() const { return setup_.limits; }
  // Whether the request is a logged-in person's (the server then keeps its connection for the
  // next request, as it does for nobody else).
  bool known_user(const Request& r, Clock::time_point now);
  // The proxy's user header, "" when the site names none.
  const std::string& proxy_header() const { return setup_.proxy.user_header; }
  // Where the server listens, once it does (its port may be the kernel's choice).
  void set_listener(bool loopback, int port) {
    setup_.loopback = loopback;
    setup_.port = port;
  }

 private:
  Front(FrontSetup setup, Machines& machines) : setup_(std::move(setup)), machines_(&machines) {}
  void reload_users();
  Response page(const std::string& file, int status = 200, std::string_view message = {}) const;
  // The login page with message; with typed, the name a login just failed with is in the name
  // field again and the password field has the focus, whether or not such a user exists. A
  // name no user could have is left out.
  Response login_page(int status, std::string_view message, std::string_view typed = {}) const;
  Response redirect(std::string to) const;
  Response json(int status, std::string body) const;
  Outcome login(const Request& r, const Caller& c, Clock::time_point now);
  Response logout(const Request& r, const Caller& c, Clock::time_point now);
  Outcome api(const Request& r, std::string_view path, const std::string& user, Role role);
  Response home(const std::string& user);
  std::vector<MachineInfo> machines_of(const std::string& user);

  FrontSetup setup_;
  Machines* machines_;
  UsersFile users_;
  struct stat users_seen_ {};
  std::string dummy_hash_;
  std::string last_users_error_;  // said once, not at every request
  Throttle by_address_{kAddressRule, kThrottleKeys};
  Throttle by_user_{kUserRule, kThrottleKeys};
  Logins logins_{kLoginIdle, kLoginLifetime, kLoginsPerUser};
};

// The fields of a form body (application/x-www-form-urlencoded), decoded; nothing for one that
// is malformed.
std::optional<std::map<std::string, std::string>> form_fields(std::string_view body);
// A text as a JSON string, quotes included.
std::string json_string(std::string_view s);

}  // namespace site
