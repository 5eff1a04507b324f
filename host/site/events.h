// What the site server tells its log of people coming and going: each login, logout and
// failed or refused attempt, with the user and the address. Built only of names, addresses
// and fixed words: no event has a place for a password, a hash or a token. The name a
// stranger typed is told only when it is a user of the file, so that a password typed into
// the name's field never reaches the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace site {

enum class EventKind : uint8_t {
  login,          // by the password or the proxy's header
  login_failed,   // a wrong password, an unknown user, a user without a password
  login_refused,  // too many attempts: not even checked
  logout,         // the person logged out
  login_ended,    // the login's time ran out, or its user left the users file
  proxy_refused,  // the proxy named a user whose name is no user name
};

enum class Why : uint8_t {
  none,
  password,               // login: by password
  proxy,                  // login: the proxy's header
  wrong_password,         // login_failed
  unknown_user,           // login_failed: the name is no user's (and is not told)
  no_password,            // login_failed: the user logs in through the proxy only
  too_many_for_user,      // login_refused
  too_many_from_address,  // login_refused
  idle,                   // login_ended
  removed,                // login_ended
};

struct Event {
  EventKind kind = EventKind::login;
  Why why = Why::none;
  std::string user;             // "" where it is not told
  std::string address;          // numeric
  std::chrono::seconds wait{};  // login_refused: until the next attempt may come
};

// The event's word for the journal's PCSUITE_EVENT field: login, login-failed, ...
std::string_view event_word(EventKind k);
// The line of the log: "login: alice from 192.0.2.7 (password)", "login failed: an unknown
// user from 192.0.2.7", ...
std::string event_line(const Event& e);
// The journal's priority: notice for what went wrong, warning for what was refused, info for
// the rest.
int event_priority(const Event& e);

// Where the events go: the journal, with the event's fields (PCSUITE_EVENT, PCSUITE_USER,
// PCSUITE_ADDRESS) and the authpriv facility, when standard error is the journal's stream
// (as under systemd: JOURNAL_STREAM names it); else one line "pchost: LINE" on standard
// error. Safe to call from any thread.
void log_event(const Event& e);

}  // namespace site
