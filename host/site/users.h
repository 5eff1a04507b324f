// The site's users file: who may log in to `pchost serve`, as what, and with which password
// (pcsuite-users(5)). One line a person, NAME:ROLE:HASH; other lines (comments, blanks) are
// kept as they are, so that a file rewritten by `pchost passwd` keeps what its editor wrote.
// Pure: text in, entries out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace site {

enum class Role : uint8_t {
  person,  // a machine of their own (or a few), and nothing of anyone else's
  admin,   // a person who also sees every machine and may power any of them off
};

std::string_view role_name(Role r);
std::optional<Role> parse_role(std::string_view word);

// 1 to 32 letters, digits, '.', '_' or '-', not starting with '-' or '.': the same words a
// machine may be named by, so that a person's machine can carry their name, and one that
// reads the same in a log line, a shell and a file name. A name from a proxy's header that is
// not one is refused, never cleaned up into someone else's.
bool valid_user_name(std::string_view name);
inline constexpr size_t kMaxUserName = 32;

// The hash of a user who has no password: they log in only through the trusted proxy.
inline constexpr std::string_view kNoPassword = "!";

struct User {
  std::string name;
  Role role = Role::person;
  std::string hash;  // an Argon2id string ($argon2id$...), or kNoPassword
  bool operator==(const User&) const = default;
};

// A line of the file that is wrong, by its number (from 1).
struct Problem {
  int line = 0;
  std::string what;
};

class UsersFile {
 public:
  // Every line is read; each that is neither a comment (#), blank nor a valid entry is a
  // problem, and so is a name given twice. A file with problems is used by nobody: the
  // server refuses it, passwd does not rewrite it.
  static UsersFile parse(std::string_view text, std::vector<Problem>& problems);

  const User* find(std::string_view name) const;
  const std::vector<User>& users() const { return users_; }
  // Adds the user at the end, or changes the line that names them in place.
  void set(const User& u);
  bool remove(std::string_view name);
  // The file as text again: the lines kept as they were, the entries as NAME:ROLE:HASH.
  std::string text() const;

 private:
  struct Line {
    std::string text;  // a comment or blank line, as it was
    int user = -1;     // else the index of its entry
  };
  std::vector<Line> lines_;
  std::vector<User> users_;
};

}  // namespace site
