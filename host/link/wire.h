// What pchost and its user's session server say to each other: one message a packet of a
// SOCK_SEQPACKET socket, the terminal's descriptors beside the message that hands it over
// (SCM_RIGHTS). Pure: bytes in, a message out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Both ends must speak the same: a pchost that meets a server of another protocol boots its
// own machine (or says why it cannot reach the session).
inline constexpr uint32_t kServerProtocol = 1;
// The largest message: a command line and its environment. A packet of a local socket is
// charged whole to the sender's buffer, which is set to hold it.
inline constexpr size_t kMaxServerMessage = 192 * 1024;
// The most descriptors a message carries: the terminal's input and output.
inline constexpr size_t kMaxPassedFds = 2;

// The flag of attach that makes the machine when there is none to attach to: a session
// opened from args (pchost attach --new), as open would.
inline constexpr uint32_t kMakeMachine = 1;

enum class ServerMsg : uint8_t {
  // pchost to the server
  list = 1,       // the user's sessions: answered by rows, then the server hangs up
  open = 2,       // a machine for args (in cwd, with env) on the terminal passed beside it,
                  // none for --detached
  attach = 3,     // the session name (the most recent when ""), on the terminal passed beside
                  // it, recorded into the file text names when it is not ""; with kMakeMachine,
                  // opened from args and cwd first when no session has the name
  resize = 4,     // the terminal changed size
  stop = 5,       // pchost is asked to stop (SIGTSTP): answered by stopped
  resume = 6,     // pchost continued (SIGCONT)
  hang_up = 7,    // the terminal went away (SIGHUP)
  job_ended = 8,  // the HOST program pchost ran: number is its wait status, flags 1 not started
  detach = 9,     // pchost was asked to end by signal number (SIGTERM, SIGINT): a session goes
                  // on without it
  // the server to pchost
  rows = 64,     // the sessions, for list
  ready = 65,    // the machine runs on the terminal; name is the session's
  refused = 66,  // text says why, number is pchost's status
  print = 67,    // text for pchost's standard error, now
  run_job = 68,  // a HOST program: args in cwd with env, as the terminal's foreground job
  end_job = 69,  // end the HOST program: number is the signal (SIGKILL after a grace)
  stopped = 70,  // the terminal is given back: pchost may stop now
  exit = 71,     // the terminal is given back for good: number is pchost's status, flags 1
                 // when the session was detached rather than powered off
};

// The flag of refused that tells a plain pchost to boot its own machine (no spare fits).
inline constexpr uint32_t kNoSpare = 1;

// One line of pchost list.
struct SessionRow {
  std::string name;
  std::string site;     // drive C:'s folder
  std::string running;  // the program that runs now, "" at the prompt
  uint32_t terminals = 0, pages = 0;
  uint64_t idle_seconds = 0;
  bool operator==(const SessionRow&) const = default;
};

// Every message has every field; each kind uses those its comment names and leaves the rest
// empty, which costs a few bytes a message and keeps one encoding for all of them.
struct ServerMessage {
  ServerMsg kind = ServerMsg::list;
  uint32_t protocol = kServerProtocol;
  uint32_t number = 0;
  uint32_t flags = 0;
  std::string name, text, cwd;
  std::vector<std::string> args, env;
  std::vector<SessionRow> rows;
  bool operator==(const ServerMessage&) const = default;
};

std::string encode(const ServerMessage& m);
// False for bytes that are no whole message of a known kind (nothing of it is then trusted).
bool decode(std::string_view bytes, ServerMessage& out);

}  // namespace host
