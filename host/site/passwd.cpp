#include "passwd.h"

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "password.h"
#include "users.h"
#include "users_io.h"

namespace site {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 125;

// The terminal's modes while the password is typed unseen; given back by a signal too, so
// that Ctrl-C at the prompt leaves no terminal without echo.
struct termios g_saved {};
volatile std::sig_atomic_t g_echo_off = 0;

void give_back_echo(int sig) {
  if (g_echo_off != 0) (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  std::signal(sig, SIG_DFL);
  (void)std::raise(sig);
}

class NoEcho {
 public:
  NoEcho() {
    if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, give_back_echo);
    struct termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    g_echo_off = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0 ? 1 : 0;
  }
  ~NoEcho() {
    if (g_echo_off != 0) (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_echo_off = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_DFL);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
};

// What standard input holds up to its first line break (or its end), kMaxPassword + 1 bytes
// at most.
std::string read_line() {
  std::string text;
  char c = 0;
  while (text.size() <= kMaxPassword) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text += c;
    if (c == '\n') break;
  }
  return text;
}

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

bool ask(const std::string& prompt, std::string& out) {
  std::cerr << prompt << std::flush;
  std::string text;
  {
    const NoEcho quiet;
    text = read_line();
  }
  const bool ok = password_line(text, out);
  wipe(text);
  return ok;
}

// The password, asked twice on a terminal, else the first line of standard input.
bool read_password(const std::string& user, std::string& out, std::string& error) {
  if (::isatty(STDIN_FILENO) == 0) {
    std::string text = read_line();
    const bool ok = password_line(text, out);
    wipe(text);
    if (!ok) error = "no password on standard input (one line, 1 to 4096 bytes)";
    return ok;
  }
  std::string again;
  if (!ask("New password for " + user + ": ", out) || !ask("The same again: ", again)) {
    error = "no password given";
    return false;
  }
  const bool same = again == out;
  wipe(again);
  if (!same) error = "the two passwords differ: nothing was changed";
  return same;
}

}  // namespace

std::string passwd_usage() {
  return "usage: pchost passwd [--role person|admin] FILE USER\n"
         "       pchost passwd --no-password [--role person|admin] FILE USER\n"
         "       pchost passwd --remove FILE USER\n"
         "Sets USER's password in the site's users file FILE (see pcsuite-users(5)), making\n"
         "the file or the user when missing: the password is read from standard input, or\n"
         "asked for twice, unseen, on a terminal.\n"
         "\n"
         "  --role person|admin   the user's role (default: a new user is a person, a user\n"
         "                        keeps theirs)\n"
         "  --no-password         no password: the user logs in through the proxy only\n"
         "  --remove              takes the user out of the file\n";
}

bool password_line(std::string_view text, std::string& out) {
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.size() > kMaxPassword) return false;
  out.assign(line);
  return true;
}

bool parse_passwd_args(std::span<const std::string> args, PasswdArgs& out, std::string& error) {
  PasswdArgs a;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--role" || arg.rfind("--role=", 0) == 0) {
      if (arg == "--role" && i + 1 >= args.size()) {
        error = "--role needs person or admin";
        return false;
      }
      a.role = arg == "--role" ? args[++i] : arg.substr(7);
      if (!parse_role(a.role)) {
        error = "--role: person or admin, not '" + a.role + "'";
        return false;
      }
    } else if (arg == "--no-password") {
      a.no_password = true;
    } else if (arg == "--remove") {
      a.remove = true;
    } else if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "passwd: unknown option " + arg;
      return false;
    } else {
      words.push_back(arg);
    }
  }
  if (a.help) {
    out = a;
    return true;
  }
  if (words.size() != 2) {
    error = "passwd needs the users file and a user name";
    return false;
  }
  a.file = words[0];
  a.user = words[1];
  if (!valid_user_name(a.user)) {
    error = "passwd: '" + a.user +
            "' is no user name (1 to 32 letters, digits, '.', '_' or "
            "'-', not starting with '-' or '.')";
    return false;
  }
  if (a.remove && (a.no_password || !a.role.empty())) {
    error = "passwd: --remove takes neither --role nor --no-password";
    return false;
  }
  out = a;
  return true;
}

int passwd_main(std::span<const std::string> args) {
  PasswdArgs a;
  std::string error;
  if (!parse_passwd_args(args, a, error)) {
    std::cerr << "pchost: " << error << "\nTry 'pchost passwd --help'.\n";
    return kExitUsage;
  }
  if (a.help) {
    std::cout << passwd_usage();
    return 0;
  }
  if (!password_library_ready()) {
    std::cerr << "pchost: passwd: libsodium cannot be loaded or cannot start (no random source)\n";
    return kExitFailed;
  }
  std::string hash(kNoPassword);
  if (!a.remove && !a.no_password) {
    std::string password;
    if (!read_password(a.user, password, error)) {
      std::cerr << "pchost: passwd: " << error << "\n";
      return kExitFailed;
    }
    const auto made = hash_password(password);
    wipe(password);
    if (!made) {
      std::cerr << "pchost: passwd: the password's hash needs 64 MiB of memory, refused\n";
      return kExitFailed;
    }
    hash = *made;
  }
  const bool done = edit_users_file(
      a.file,
      [&](UsersFile& users, std::string& why) {
        if (a.remove) {
          if (users.remove(a.user)) return true;
          why = a.file + ": no user " + a.user;
          return false;
        }
        User u{a.user, Role::person, hash};
        if (const User* had = users.find(a.user)) u.role = had->role;
        if (!a.role.empty()) u.role = *parse_role(a.role);
        users.set(u);
        return true;
      },
      error);
  explicit_bzero(hash.data(), hash.size());
  if (!done) {
    std::cerr << "pchost: passwd: " << error << "\n";
    return kExitFailed;
  }
  return 0;
}

}  // namespace site
