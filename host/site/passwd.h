// pchost passwd [--role ROLE | --no-password | --remove] FILE USER: sets a user's password in
// the site's users file (making the file or the user when missing), the password read from
// standard input, or asked for twice without echo when that is a terminal.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace site {

struct PasswdArgs {
  std::string file, user;
  std::string role;  // "" keeps a user's role (a new user is a person)
  bool no_password = false;
  bool remove = false;
  bool help = false;
};

// False with a message for a usage error.
bool parse_passwd_args(std::span<const std::string> args, PasswdArgs& out, std::string& error);
std::string passwd_usage();

// The whole command: 0 done, 1 when the file could not be changed (or the passwords typed
// differ), 125 for a usage error. Messages go to standard error.
int passwd_main(std::span<const std::string> args);

// The first line of a password's text (without its line break), false when there is none or it
// is longer than kMaxPassword. Pure: what standard input gave, for a pipe or a file.
bool password_line(std::string_view text, std::string& out);

}  // namespace site
