// pchost's command line.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "printing/printers.h"

namespace host {

inline constexpr int kExitUsage = 125;  // a usage error of pchost itself
// A machine that cannot boot (no room for its folder, a drive's root gone): documented as the
// usage status, so scripts that test for 125 keep working; its own name says which it is.
inline constexpr int kExitCannotBoot = kExitUsage;
// An output file asked for (--dump, --screenshot, --record, --record-keys, a script's {Dump}
// or {Shot}) that could not be written whole: pchost itself failed, as with a usage error.
inline constexpr int kExitOutputFailed = kExitUsage;
inline constexpr int kExitScriptUsedUp = 124;  // the key script ran out while a program waits

// Where the web console listens: a numeric IPv4 or IPv6 address, and a port (0: the kernel
// picks one).
struct WebAddress {
  std::string address = "127.0.0.1";
  int port = 0;
};

// "[ADDRESS:]PORT": an IPv4 address, localhost or a bracketed IPv6 address, and a port 0 to
// 65535. Without an address: 127.0.0.1 only. The message names the option it was given to.
bool parse_web_address(std::string_view text, WebAddress& out, std::string& error,
                       std::string_view option = "--web");

// 1 to 32 letters, digits, '.', '_' or '-', not starting with '-' or '.': a name that reads
// the same in a list, a shell and a file name, and is never taken for an option.
bool valid_session_name(std::string_view name);
inline constexpr size_t kMaxSessionName = 32;

// How long a detached session waits before it powers off, by default.
inline constexpr std::chrono::seconds kDefaultIdleOff = std::chrono::hours(8);

// "0" (never), or a number with its unit: 45s, 30m, 8h, 2d. False with a message otherwise.
bool parse_idle_time(std::string_view text, std::chrono::seconds& out, std::string& error);

struct Options {
  machine::Config config = machine::Config::defaults();
  std::vector<std::string> commands;         // DOS command lines; default "scrbuf", "start"
  std::optional<std::string> keys;           // --keys
  std::string dump;                          // --dump FILE
  std::string screenshot;                    // --screenshot FILE.png or FILE.html
  std::string record;                        // --record FILE.cast
  std::string record_keys;                   // --record-keys FILE
  std::vector<std::string> program_folders;  // --programs DIR, absolute, in the order given
  bool demo = false;                         // --demo: drive C: is the demo site (see paths.h)
  std::optional<WebAddress> web;             // --web [ADDRESS:]PORT
  // --allow-host: HOST runs even while --web serves an address beyond loopback, where the
  // control token would otherwise not also be a shell on this computer.
  bool allow_host = false;
  std::optional<int> web_connections;  // --web-connections N (default: web::Limits)
  std::optional<int> web_pages;        // --web-pages N (default: web::Limits)
  // --printer PORT=TARGET in the order given, over the site's printers.conf; folders absolute.
  std::vector<printing::Mapping> printers;
  int printer_idle = 15;  // --printer-idle SECONDS: a job's end after so long without a byte
  // --session NAME: a machine that runs on without a terminal, under NAME ("": one the
  // server makes up); --detached starts it without one; --idle-off is how long it runs on
  // with nothing attached and nothing typed.
  std::optional<std::string> session;
  bool detached = false;
  std::chrono::seconds idle_off = kDefaultIdleOff;
  bool prompt = false;
  bool headless = false;
  bool help = false;
  bool version = false;
};

// Parses argv[1..]. Relative drive folders become absolute against cwd; --keys @FILE reads
// the keys from FILE (@@ at the start types a literal @). False with a message for a usage
// error.
bool parse_options(std::span<const std::string> args, const std::string& cwd, Options& out,
                   std::string& error);
std::string usage_text();
// pchost attach [--record FILE.cast] [NAME], and
// pchost attach [--record FILE.cast] --new [NAME] [OPTIONS ...] [COMMAND ...]:
// the session NAME brought to this terminal, or with --new started first when it does not
// run, as pchost --session NAME OPTIONS would start it (tmux's new-session -A). NAME comes
// before --new or right after it; the words after it are pchost's options and command lines
// for a session that has to be started, checked as such even when it runs already, and then
// not used: a session that runs is attached as it is. Without a NAME, --new names the session
// after its site (default_session_name), so that one fixed line (an SSH ForceCommand) brings
// each login to the same machine.
struct AttachOptions {
  std::string name;    // "": without --new, the session used last
  std::string record;  // --record FILE.cast, as given: this terminal while it is attached
  // With --new: "--session", the name, and the options after it, for the server to parse.
  std::vector<std::string> open_args;
  bool make_new = false;
  bool help = false;
};
// args are those after "attach"; cwd makes the session's relative folders absolute. False
// with a message for a usage error, the session's options' own included.
bool parse_attach(std::span<const std::string> args, const std::string& cwd, AttachOptions& out,
                  std::string& error);
// The name attach --new gives a session it is not told one for: "demo" with --demo, else drive
// C:'s folder's own name ("site" for C:=/srv/site) where that is a session name, else
// "pcsuite" (C: is "/", has no folder, or its name has a space or is too long).
std::string default_session_name(const Options& opt);

// The output files an option names (--dump, --screenshot, --record, --record-keys) taken from
// cwd where they are relative: for a machine that runs in another process than the pchost
// whose options they are.
void outputs_from(const std::string& cwd, Options& o);

}  // namespace host
