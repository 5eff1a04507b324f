/*
 * Answers each browser request, with the users file, the throttles and the logins as state kept
 * between calls. handle() refreshes the users, works out the caller, refuses wrong hosts, methods
 * and origins, then goes by the path. A password login takes two steps: login() returns a
 * PasswordCheck holding a copy of the hash, and the server brings it back with the result to
 * checked(), which opens the login. A request for a machine's own data leaves as a MachineDoor
 * once the machine is known to be the person's. The members are changed without a lock, so calls
 * must not overlap.
 */
#include "front.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "access.h"
#include "sodium_lib.h"
#include "users_io.h"

namespace site {
namespace {

using namespace std::chrono_literals;

// The result fits element text and values in double quotes. A single quote passes unchanged, so it
// must not go into a single-quoted attribute. Each input character is read once, so the ampersands
// written here are not escaped again.
std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Gives 0 to 15 for a digit in either case; -1 lets url_decode() tell a bad escape from the digit
// 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> url_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must lie inside the text: in "%4" i + 2 equals the size and the text is
      // refused, while "%41" passes and gives 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The owner, processor and memory go in only with all, which api() sets for the administrator's
// list alone.
std::string machine_json(const MachineInfo& m, bool all) {
  std::string j = "{\"name\":" + json_string(m.name) + ",\"running\":" + json_string(m.running) +
                  ",\"idle\":" + std::to_string(m.idle_seconds) +
                  ",\"pages\":" + std::to_string(m.pages);
  if (all) {
    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%.1f", m.cpu_percent);
    j += ",\"owner\":" + json_string(m.owner) + ",\"cpu\":" + cpu +
         ",\"memory\":" + std::to_string(m.memory_bytes);
  }
  return j + "}";
}

std::string seconds_text(Throttle::Clock::duration d) {
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(d).count());
}

}  // namespace

// The person's limit is tested first, so someone at both limits hears person_full, which they can
// change themselves by powering one off. Both tests use >= because running does not count the new
// machine yet: with a limit of 2, one machine leaves room and two do not.
Room room_for(const std::vector<MachineInfo>& running, std::string_view owner,
              const SiteLimits& limits) {
  if (std::count_if(running.begin(), running.end(), [&](const MachineInfo& m) {
        return m.owner == owner;
      }) >= limits.machines_per_person)
    return Room::person_full;
  if (static_cast<int>(running.size()) >= limits.machines) return Room::site_full;
  return Room::yes;
}

std::optional<std::map<std::string, std::string>> form_fields(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view part = body.substr(0, amp);
    // The part leaves the body before it is looked at, so the loop ends on any input: "a=1&&b=2"
    // gives "a=1", an empty part that is skipped, then "b=2".
    body.remove_prefix(amp == std::string_view::npos ? body.size() : amp + 1);
    if (part.empty()) continue;
    // Split before decoding, so that an encoded "%3D" or "%26" stays inside its name or value. A
    // part without '=' is a name with an empty value.
    const auto eq = part.find('=');
    auto name = url_decode(part.substr(0, eq));
    auto value =
        url_decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    // A name given twice keeps its last value.
    out[*name] = std::move(*value);
  }
  return out;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Unsigned, because a plain char may be negative and a byte of 0x80 or more would then count
    // as below 0x20. Such bytes are copied as they are, so the text has to be UTF-8 already.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::optional<Front> Front::make(FrontSetup setup, Machines& machines, std::string& error) {
  // Tested first: the random bytes and the hash below need the library, and sodium() is used there
  // without a test of its own.
  if (!password_library_ready()) {
    error = "libsodium cannot be loaded or cannot start (no random source)";
    return std::nullopt;
  }
  Front f(std::move(setup), machines);
  if (!read_users_file(f.setup_.users_path, f.users_, error, &f.users_seen_)) return std::nullopt;
  // An unknown user's password is checked too, against a hash of random bytes with the costs
  // of the real ones, so that the answer takes as long as for a user whose password is wrong.
  std::array<unsigned char, 32> noise{};
  sodium()->randombytes_buf(noise.data(), noise.size());
  const auto dummy =
      hash_password(std::string_view(reinterpret_cast<const char*>(noise.data()), noise.size()),
                    f.setup_.dummy_cost);
  if (!dummy) {
    error = "the password check needs 64 MiB of memory, refused";
    return std::nullopt;
  }
  f.dummy_hash_ = *dummy;
  return f;
}

// Runs at the start of handle() and checked(), so an edit of the file counts from the next
// request, without a restart. A good file replaces users_ as a whole: a User pointer found before
// this call must not be used after it.
void Front::reload_users() {
  if (same_file(setup_.users_path, users_seen_)) return;
  UsersFile fresh;
  struct stat seen {};
  std::string error;
  if (!read_users_file(setup_.users_path, fresh, error, &seen)) {
    // A file being edited by hand may be wrong for a moment: the last good one stays.
    if (error != last_users_error_)
      std::fprintf(stderr, "pchost: %s: kept the users read before\n", error.c_str());
    // users_seen_ stays as it was, so the next call tries the file again. The kept message stops
    // the same error from being printed at each of those tries.
    last_users_error_ = error;
    return;
  }
  last_users_error_.clear();
  users_ = std::move(fresh);
  users_seen_ = seen;
}

// More than a lookup: Logins::find() starts the login's idle time afresh, and a login whose user
// has left the file is ended here. A name from the proxy goes before any cookie.
std::string Front::user_of(const Request& r, const Caller& c, Clock::time_point now) {
  // The proxy vouches for who the person is; whether they are one of the site's people, and
  // in which role, is the users file's to say, as for a password's login.
  if (!c.proxy_user.empty()) return users_.find(c.proxy_user) != nullptr ? c.proxy_user : "";
  const std::string_view token = login_cookie(r.cookie);
  if (token.empty()) return {};
  const auto l = logins_.find(token, now);
  if (!l) return {};
  if (users_.find(l->user) == nullptr) {
    // All of the user's logins go, not only this one. l is a copy, so its user and address can
    // still be logged afterwards.
    logins_.close_user(l->user);
    setup_.log({EventKind::login_ended, Why::removed, l->user, l->address, {}});
    return {};
  }
  return l->user;
}

// Goes by the proxy's name and then the cookie, as user_of() does, but closes and logs nothing,
// which leaves that to handle(). It does not reload the users either: it answers from the users
// read last. A login it finds still has its idle time started afresh.
bool Front::known_user(const Request& r, Clock::time_point now) {
  const Caller c =
      caller_of(r.peer, setup_.proxy, r.forwarded_for, r.forwarded_proto, r.user_header);
  if (!c.proxy_user.empty()) return users_.find(c.proxy_user) != nullptr;
  const auto l = logins_.find(login_cookie(r.cookie), now);
  return l && users_.find(l->user) != nullptr;
}

// A file that is not in the setup gives 500, whatever status was asked for.
Response Front::page(const std::string& file, int status, std::string_view message) const {
  Response res;
  res.status = status;
  const auto it = setup_.files.find(file);
  if (it == setup_.files.end()) {
    res.status = 500;
    res.body = "The page " + file + " is missing.\n";
    return res;
  }
  static const std::map<std::string_view, std::string_view> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}};
  // The type goes by the name's ending. The size test comes first so that the subtraction cannot
  // wrap below zero; a name with no known ending keeps Response's plain text.
  for (const auto& [end, type] : kTypes)
    if (file.size() > end.size() && file.compare(file.size() - end.size(), end.size(), end) == 0)
      res.type = type;
  res.body = it->second;
  if (!message.empty()) {
    static constexpr std::string_view kSlot = "<p id=\"message\" role=\"alert\"></p>";
    // The slot must stand in the page exactly as written above, so a change to that tag in the
    // page needs the same change here.
    const auto at = res.body.find(kSlot);
    if (at != std::string::npos)
      res.body.replace(at, kSlot.size(),
                       "<p id=\"message\" role=\"alert\">" + html_escape(message) + "</p>");
  }
  return res;
}

Response Front::login_page(int status, std::string_view message, std::string_view typed) const {
  Response res = page("login.html", status, message);
  if (typed.empty() || !valid_user_name(typed)) return res;
  // Within each field's own tag, so that nothing else of the page is touched.
  auto tag = [&](std::string_view opening) -> std::pair<size_t, size_t> {
    // end is the offset of the closing bracket itself, not the one after it, so what is added at
    // the end of the cut-out text lands inside the tag.
    const size_t at = res.body.find(opening);
    const size_t end = at == std::string::npos ? at : res.body.find('>', at);
    return {at, end};
  };
  const auto [user, user_end] = tag("<input id=\"user\"");
  const auto [pass, pass_end] = tag("<input id=\"password\"");
  // Both tags must be there, the password's after the name's, since the replacements below rely on
  // that order. Otherwise the page goes out with its message but without the name.
  if (user_end == std::string::npos || pass_end == std::string::npos || pass < user_end) return res;
  std::string user_tag = res.body.substr(user, user_end - user);
  // The focus moves from the name to the password, so the attribute leaves this tag: with its
  // leading space it is 10 characters long.
  if (const size_t focus = user_tag.find(" autofocus"); focus != std::string::npos)
    user_tag.erase(focus, 10);
  user_tag += " value=\"" + html_escape(typed) + "\"";
  std::string pass_tag = res.body.substr(pass, pass_end - pass) + " autofocus";
  // The password's tag comes after the name's: replaced first, the name's offsets still hold.
  res.body.replace(pass, pass_end - pass, pass_tag);
  res.body.replace(user, user_end - user, user_tag);
  return res;
}

// A 303 makes the browser fetch the target with GET even after a POST, so reloading the page it
// lands on does not send the form again.
Response Front::redirect(std::string to) const {
  Response res;
  res.status = 303;
  res.headers.emplace_back("Location", std::move(to));
  return res;
}

// The body must be finished JSON: callers put text through json_string() first.
Response Front::json(int status, std::string body) const {
  Response res;
  res.status = status;
  res.type = "application/json";
  res.body = std::move(body);
  return res;
}

// Asks for the list without usage, so cpu_percent and memory_bytes are 0 in the result.
std::vector<MachineInfo> Front::machines_of(const std::string& user) {
  auto all = machines_->list();
  std::erase_if(all, [&](const MachineInfo& m) { return m.owner != user; });
  return all;
}

// The order is the rule here: host, method and origin are tested before any path, and user_of()
// then divides the paths. One answered above that call is open to people who are not logged in.
Outcome Front::handle(const Request& r, Clock::time_point now) {
  reload_users();
  const Caller c =
      caller_of(r.peer, setup_.proxy, r.forwarded_for, r.forwarded_proto, r.user_header);
  if (c.proxy_named_badly) setup_.log({EventKind::proxy_refused, Why::none, "", c.address, {}});
  if (!c.proxy_user.empty() && users_.find(c.proxy_user) == nullptr)
    setup_.log({EventKind::login_failed, Why::unknown_user, "", c.address, {}});
  // A server on the loopback address answers only its own names (DNS rebinding); behind the
  // proxy the Host is the site's public name.
  if (!c.via_proxy && !web::host_allowed(r.host, setup_.loopback, setup_.port))
    return Response{
        403, "text/plain; charset=utf-8", "This server answers its own address only.\n", {}};
  const std::string_view path = web::path_of(r.target);
  const bool post = r.method == "POST";
  if (r.method != "GET" && r.method != "HEAD" && !post) {
    Response res{405, "text/plain; charset=utf-8", "GET or POST only.\n", {}};
    res.headers.emplace_back("Allow", "GET, HEAD, POST");
    return res;
  }
  // What changes anything comes from the site's own pages only: the cookie is SameSite=Strict
  // already, and the Origin says so for the login form too, which has no cookie yet.
  if (post && !web::origin_allowed(r.origin, r.host))
    return Response{
        403, "text/plain; charset=utf-8", "Forbidden: not from this site's page.\n", {}};

  // The login page needs its style and script before anyone is logged in. Without the leading
  // slash the path is the file's key in the setup.
  if (path == "/pc.css" || path == "/site.css" || path == "/site.js")
    return page(std::string(path.substr(1)));
  if (path == "/login") {
    if (post) return login(r, c, now);
    if (!user_of(r, c, now).empty()) return redirect("/");
    return login_page(200, {});
  }
  if (path == "/logout" && post) return logout(r, c, now);

  const std::string user = user_of(r, c, now);
  const bool api_path = path.substr(0, 5) == "/api/";
  if (user.empty()) {
    // A script gets its error as JSON and the live connection a plain 401; only a page request is
    // sent to the login form, which would be no use to the other two.
    if (api_path) return json(401, R"({"error":"not logged in"})");
    if (path.substr(0, 3) == "/m/" && path.ends_with("/live"))
      return Response{401, "text/plain; charset=utf-8", "Log in first.\n", {}};
    return redirect("/login");
  }
  const User* u = users_.find(user);
  // user_of() has just found this user and users_ has not changed since, so u is set; the fallback
  // is the role with fewer rights.
  const Role role = u != nullptr ? u->role : Role::person;
  if (api_path) return api(r, path, user, role);
  if (post) return Response{404, "text/plain; charset=utf-8", "Not found.\n", {}};
  if (path == "/") return home(user);
  if (path == "/machines") return page("machines.html");
  if (path == "/admin" && role == Role::admin) return page("admin.html");
  if (path.substr(0, 3) == "/m/") {
    std::string_view rest = path.substr(3);
    // "/m/pc1/live" gives the name "pc1" and what "live". "/m/pc1" has no second slash and is sent
    // on to "/m/pc1/", so that relative addresses in the console's page resolve below the machine.
    const auto slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    const auto mine = machines_of(user);
    const auto it = std::find_if(mine.begin(), mine.end(),
                                 [&](const MachineInfo& m) { return m.name == name; });
    // Another's machine, or none: the same answer, so that nobody learns whose exist.
    if (it == mine.end())
      return Response{404, "text/plain; charset=utf-8", "No such machine of yours.\n", {}};
    if (slash == std::string_view::npos) return redirect("/m/" + name + "/");
    const std::string what(rest.substr(slash + 1));
    if (what == "pc.js" || what == "pc.css") return page(what);
    if (what.empty()) {
      // pages does not count the page now asked for: with the default limit of 4, a machine with 3
      // opens once more and one with 4 is refused.
      if (it->pages >= setup_.limits.pages_per_machine)
        return Response{503,
                        "text/plain; charset=utf-8",
                        "Too many pages show this machine already (" +
                            std::to_string(setup_.limits.pages_per_machine) +
                            "): close one, then open this address again.\n",
                        {}};
      // The console, with the site's way back to the list and out.
      Response res = page("index.html");
      static constexpr std::string_view kBar = "<header id=\"bar\" class=\"bar\">";
      if (const auto at = res.body.find(kBar); at != std::string::npos)
        res.body.insert(at + kBar.size(),
                        "\n  <a class=\"button\" href=\"/machines\">Machines</a>"
                        "\n  <form class=\"inline\" method=\"post\" action=\"/logout\">"
                        "<button type=\"submit\">Log out</button></form>");
      return res;
    }
    // Only these names go through to the machine; anything else falls to the 404 below. The name
    // has matched one of the person's own machines by now, so the door needs no second check of
    // the owner.
    if (what == "font" || what == "screen.png" || what == "live" ||
        (what.starts_with("printout/") && what.ends_with(".pdf")))
      return MachineDoor{name, user, what};
  }
  return Response{404, "text/plain; charset=utf-8", "Not found.\n", {}};
}

// Reloading "/" does not make machine after machine: once one is in the list, the next visit is
// sent to it.
Response Front::home(const std::string& user) {
  const auto mine = machines_of(user);
  if (mine.size() == 1) return redirect("/m/" + mine.front().name + "/");
  if (!mine.empty()) return redirect("/machines");
  // A person's first visit makes their machine.
  if (room_for(machines_->list(), user, setup_.limits) != Room::yes)
    return Response{503,
                    "text/plain; charset=utf-8",
                    "The site runs as many machines as it may (" +
                        std::to_string(setup_.limits.machines) +
                        "): try again when someone has logged out.\n",
                    {{"Retry-After", "60"}}};
  std::string error;
  const auto name = machines_->make(user, error);
  if (!name)
    return Response{
        503, "text/plain; charset=utf-8", "No machine could start: " + error + "\n", {}};
  return redirect("/m/" + *name + "/");
}

// A known path with the wrong method or role falls through to the last 404, so to a person
// /api/all looks like an address that does not exist.
Outcome Front::api(const Request& r, std::string_view path, const std::string& user, Role role) {
  const bool post = r.method == "POST";
  if (path == "/api/machines" && !post) {
    std::string list;
    for (const auto& m : machines_of(user))
      list += (list.empty() ? "" : ",") + machine_json(m, false);
    return json(200, "{\"user\":" + json_string(user) +
                         ",\"role\":" + json_string(role_name(role)) +
                         ",\"limit\":" + std::to_string(setup_.limits.machines_per_person) +
                         ",\"machines\":[" + list + "]}");
  }
  if (path == "/api/machines" && post) {
    const Room room = room_for(machines_->list(), user, setup_.limits);
    if (room == Room::person_full)
      return json(409, "{\"error\":" +
                           json_string("You have as many machines as a person may (" +
                                       std::to_string(setup_.limits.machines_per_person) +
                                       "): power one off first.") +
                           "}");
    if (room == Room::site_full)
      return json(503, "{\"error\":" +
                           json_string("The site runs as many machines as it may (" +
                                       std::to_string(setup_.limits.machines) + ").") +
                           "}");
    std::string error;
    const auto name = machines_->make(user, error);
    if (!name)
      return json(503, "{\"error\":" + json_string("No machine could start: " + error) + "}");
    return json(201, "{\"name\":" + json_string(*name) + "}");
  }
  if (path == "/api/all" && !post && role == Role::admin) {
    std::string list;
    // The administrator's list alone shows processor and memory, so only here is the cost of
    // measuring them paid.
    for (const auto& m : machines_->list(true))
      list += (list.empty() ? "" : ",") + machine_json(m, true);
    return json(200, "{\"machines\":[" + list + "]}");
  }
  // /api/machines/NAME/off: one's own, or any for an administrator.
  static constexpr std::string_view kPrefix = "/api/machines/";
  if (post && path.substr(0, kPrefix.size()) == kPrefix && path.ends_with("/off")) {
    // The 4 is the length of "/off": "/api/machines/pc1/off" has 21 characters, and 21 - 14 - 4
    // leaves the 3 of "pc1".
    const std::string name(path.substr(kPrefix.size(), path.size() - kPrefix.size() - 4));
    const auto all = machines_->list();
    const auto it = std::find_if(all.begin(), all.end(), [&](const MachineInfo& m) {
      return m.name == name && (m.owner == user || role == Role::admin);
    });
    // Another person's machine, a name nobody has and a machine that did not power off all get the
    // same answer.
    if (it == all.end() || !machines_->power_off(name))
      return json(404, R"({"error":"no such machine"})");
    return json(200, R"({"off":true})");
  }
  return json(404, R"({"error":"not found"})");
}

Outcome Front::login(const Request& r, const Caller& c, Clock::time_point now) {
  if (!c.proxy_user.empty()) return redirect("/");
  auto fields = form_fields(r.body);
  if (!fields || !fields->contains("user") || !fields->contains("password"))
    return login_page(400, "Give a name and a password.");
  std::string name = (*fields)["user"];
  // The longer of the two waits counts. The name is throttled as typed, whether or not it is a
  // user's, so a refusal looks the same for both.
  const auto wait = std::max(by_address_.wait(c.address, now), by_user_.wait(name, now));
  const User* u = users_.find(name);
  // Nothing is spent on this path: an attempt made during the wait is not counted as another one.
  if (wait > Clock::duration{}) {
    const Why why = by_address_.wait(c.address, now) > Clock::duration{}
                        ? Why::too_many_from_address
                        : Why::too_many_for_user;
    setup_.log({EventKind::login_refused, why, u != nullptr ? name : "", c.address,
                std::chrono::ceil<std::chrono::seconds>(wait)});
    Response res = login_page(
        429, "Too many attempts: try again in " + seconds_text(wait) + " seconds.", name);
    res.headers.emplace_back("Retry-After", seconds_text(wait));
    return res;
  }
  // Spent before the password is checked, so attempts sent side by side count while their checks
  // still run. The user's throttle is left to checked(), which knows whether the attempt failed.
  by_address_.spend(c.address, now);
  const bool known = u != nullptr && u->hash != kNoPassword;
  // The hash is copied, not pointed to, because users_ may be replaced while the check runs on its
  // thread.
  PasswordCheck check{std::move(name), known, known ? u->hash : dummy_hash_,
                      std::move((*fields)["password"]), c};
  return check;
}

Response Front::checked(PasswordCheck check, bool matched, Clock::time_point now) {
  // A plain memset on a string about to be destroyed may be optimised away; explicit_bzero is not.
  if (!check.password.empty()) explicit_bzero(check.password.data(), check.password.size());
  reload_users();
  const User* u = users_.find(check.user);
  // A match on the dummy hash must open nothing, hence known. The users may have been reloaded
  // during the check, so the user must still be there with the very hash that was checked: a
  // password changed meanwhile makes this login fail.
  if (matched && check.known && u != nullptr && u->hash == check.hash) {
    by_user_.forgive(check.user);
    const std::string token = logins_.open(check.user, check.caller.address, now);
    if (token.empty())
      return Response{503, "text/plain; charset=utf-8", "No random source for a login.\n", {}};
    setup_.log({EventKind::login, Why::password, check.user, check.caller.address, {}});
    Response res = redirect("/");
    res.headers.emplace_back("Set-Cookie", login_cookie_header(token, check.caller.secure));
    return res;
  }
  // Counted under the name as typed, even if no user has it, to match the wait that login() asks
  // for.
  by_user_.spend(check.user, now);
  const Why why = u == nullptr  ? Why::unknown_user
                  : check.known ? Why::wrong_password
                                : Why::no_password;
  setup_.log(
      {EventKind::login_failed, why, u != nullptr ? check.user : "", check.caller.address, {}});
  // The three causes share one status and one message; only the log tells them apart.
  return login_page(401, "The name or the password is wrong.", check.user);
}

Response Front::logout(const Request& r, const Caller& c, Clock::time_point now) {
  // The login of the cookie, if there is one, takes the place of the proxy's name. With neither,
  // nothing is powered off or logged, but the browser is still told to drop its cookie.
  std::string user = c.proxy_user;
  if (const auto l = logins_.close(login_cookie(r.cookie)); l) user = l->user;
  (void)now;
  if (!user.empty()) {
    // All the person's machines go off, though their logins on other devices stay open.
    for (const auto& m : machines_of(user)) machines_->power_off(m.name);
    setup_.log({EventKind::logout, Why::none, user, c.address, {}});
  }
  Response res = login_page(200, "You have logged out, and your machines are off.");
  res.headers.emplace_back("Set-Cookie", login_cookie_header("", c.secure));
  return res;
}

void Front::tick(Clock::time_point now) {
  // expire() has already taken these out of the table, so each is logged once. Why::idle also
  // stands for a login that reached its full lifetime.
  for (const auto& l : logins_.expire(now))
    setup_.log({EventKind::login_ended, Why::idle, l.user, l.address, {}});
}

}  // namespace site
