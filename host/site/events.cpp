/*
 * Words login events as one line of English and sends them to the system journal when standard
 * error is its stream, or else prints them there as plain text. log_event() joins the parts: the
 * sentence, a fixed event word and a syslog priority. libsystemd is loaded at run time, and when
 * it cannot be loaded or the send fails, the line still goes to standard error. Where standard
 * error leads is decided at the first event and kept.
 */
#include "events.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "machine/library.h"

namespace site {
namespace {

// The switch has no default, so a compiler can warn of a new Why without a text; the return after
// it serves values outside the enum.
std::string_view why_text(Why w) {
  switch (w) {
    case Why::none: return "";
    case Why::password: return "password";
    case Why::proxy: return "the proxy's header";
    case Why::wrong_password: return "wrong password";
    case Why::unknown_user: return "unknown user";
    case Why::no_password: return "no password: logs in through the proxy only";
    case Why::too_many_for_user: return "too many attempts for the user";
    case Why::too_many_from_address: return "too many attempts from the address";
    case Why::idle: return "its time ran out";
    case Why::removed: return "the user is no longer in the users file";
  }
  return "";
}

// Standard error is the journal's own stream: systemd says so in JOURNAL_STREAM, "DEV:INODE"
// of the stream it connected, which a redirection of standard error no longer matches.
bool stderr_is_journal() {
  const char* v = std::getenv("JOURNAL_STREAM");
  if (v == nullptr) return false;
  unsigned long long dev = 0, ino = 0;
  // "8:12345" gives device 8 and inode 12345; text without both numbers counts as no journal.
  if (std::sscanf(v, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  return ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// libsystemd, loaded only by a server whose standard error is the journal: linked in, its
// libraries (compression, crypto, capabilities) would be loaded at every start of pchost.
struct Journal {
  PCSUITE_LIBRARY_FUNCTION(sd_journal_send);
};

// The static loader is set up once, even with several threads. A null result means the function
// could not be had, and its error text is dropped because the caller has a fallback.
decltype(&sd_journal_send) journal_send() {
  static const machine::Loaded<Journal> kLib("libsystemd.so.0", [](auto& lib, Journal& t) {
    return PCSUITE_LIBRARY_BIND(lib, t, sd_journal_send);
  });
  std::string unused;
  const Journal* j = kLib.get(unused);
  return j != nullptr ? j->sd_journal_send : nullptr;
}

}  // namespace

std::string_view event_word(EventKind k) {
  switch (k) {
    case EventKind::login: return "login";
    case EventKind::login_failed: return "login-failed";
    case EventKind::login_refused: return "login-refused";
    case EventKind::logout: return "logout";
    case EventKind::login_ended: return "login-ended";
    case EventKind::proxy_refused: return "proxy-refused";
  }
  return "";
}

// A refusal of user "clerk" with no address and a 30 s wait reads "login refused: clerk from ?
// (too many attempts for the user, the next in 30 s)".
std::string event_line(const Event& e) {
  const std::string who = e.user.empty() ? "an unknown user" : e.user;
  const std::string from = " from " + (e.address.empty() ? std::string("?") : e.address);
  switch (e.kind) {
    case EventKind::login:
      return "login: " + who + from + " (" + std::string(why_text(e.why)) + ")";
    case EventKind::login_failed:
      // The reason is left out for an unknown user, as an empty name already reads "an unknown
      // user".
      return "login failed: " + who + from +
             (e.why == Why::unknown_user ? std::string()
                                         : " (" + std::string(why_text(e.why)) + ")");
    case EventKind::login_refused:
      return "login refused: " + who + from + " (" + std::string(why_text(e.why)) +
             ", the next in " + std::to_string(e.wait.count()) + " s)";
    case EventKind::logout: return "logout: " + who + from;
    case EventKind::login_ended:
      return "login ended: " + who + from + " (" + std::string(why_text(e.why)) + ")";
    case EventKind::proxy_refused:
      return "login refused: the proxy named no valid user name" + from;
  }
  return {};
}

int event_priority(const Event& e) {
  switch (e.kind) {
    case EventKind::login_failed: return LOG_NOTICE;
    case EventKind::login_refused:
    case EventKind::proxy_refused: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

void log_event(const Event& e) {
  static const bool kJournal = stderr_is_journal();
  const std::string line = event_line(e);
  if (kJournal && journal_send() != nullptr) {
    const std::string word(event_word(e.kind));
    // Each value is passed through its own format, so a percent sign in a user name stays plain
    // text, and nullptr ends the list. syslog.h keeps facilities shifted left by 3 bits, while the
    // journal field takes the bare number: 80 >> 3 is 10. Only a result of 0 skips the fallback
    // below.
    if (journal_send()("MESSAGE=%s", line.c_str(), "PRIORITY=%d", event_priority(e),
                       "SYSLOG_FACILITY=%d", LOG_AUTHPRIV >> 3, "SYSLOG_IDENTIFIER=pchost",
                       "PCSUITE_EVENT=%s", word.c_str(), "PCSUITE_USER=%s", e.user.c_str(),
                       "PCSUITE_ADDRESS=%s", e.address.c_str(), nullptr) == 0)
      return;
  }
  // Keeps the print and flush of one event together when several threads log.
  static std::mutex mu;
  const std::lock_guard lock(mu);
  std::fprintf(stderr, "pchost: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace site
