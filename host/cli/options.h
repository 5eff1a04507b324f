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
// 65535. Without an address: 127.0.0.1 only.
bool parse_web_address(std::string_view text, WebAddress& out, std::string& error);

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
// The output files an option names (--dump, --screenshot, --record, --record-keys) taken from
// cwd where they are relative: for a machine that runs in another process than the pchost
// whose options they are.
void outputs_from(const std::string& cwd, Options& o);

}  // namespace host
