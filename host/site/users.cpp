/*
 * Turns the users file into two vectors and back. lines_ keeps the order of the file and users_
 * the entries; a line whose user is not negative stands for the entry at that index, so whatever
 * changes one vector must keep the other in step. parse() fills both, and text() walks lines_ to
 * write them out. A line with a problem enters neither, so text() would drop it.
 */
#include "users.h"

#include <algorithm>
#include <cctype>

namespace site {
namespace {

bool name_char(char c) {
  // The cast matters: isalnum is undefined for the negative values a plain char may hold.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
}

// What crypto_pwhash_str writes: the algorithm's name, then only the characters of its
// parameters and its base64 (no ':' that would end the field, no blank, no control).
bool valid_hash(std::string_view h) {
  if (h == kNoPassword) return true;
  if (h.substr(0, 10) != "$argon2id$") return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '$' || c == '=' || c == ',' ||
           c == '+' || c == '/';
  });
}

}  // namespace

std::string_view role_name(Role r) { return r == Role::admin ? "admin" : "person"; }

std::optional<Role> parse_role(std::string_view word) {
  if (word == "person") return Role::person;
  if (word == "admin") return Role::admin;
  return std::nullopt;
}

bool valid_user_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxUserName || name[0] == '-' || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), name_char);
}

UsersFile UsersFile::parse(std::string_view text, std::vector<Problem>& problems) {
  UsersFile f;
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is taken whole; text() ends it with one.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // A file with CRLF endings is therefore written back with LF alone.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') {
      f.lines_.push_back({std::string(line), -1});
      continue;
    }
    const auto c1 = line.find(':');
    // Without a first colon the search must not run: npos + 1 wraps to 0.
    const auto c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) {
      problems.push_back({number, "not NAME:ROLE:HASH"});
      continue;
    }
    // Only the first two colons split the line; a third stays in the hash, where valid_hash()
    // refuses it. The role is a placeholder until the checks below have passed.
    User u{std::string(line.substr(0, c1)), Role::person, std::string(line.substr(c2 + 1))};
    const auto role = parse_role(line.substr(c1 + 1, c2 - c1 - 1));
    if (!valid_user_name(u.name)) {
      problems.push_back({number, "the name is not 1 to 32 letters, digits, '.', '_' or '-'"});
    } else if (!role) {
      problems.push_back({number, "the role is neither person nor admin"});
    } else if (!valid_hash(u.hash)) {
      problems.push_back({number, "the hash is neither an Argon2id hash nor " +
                                      std::string(kNoPassword) + " (made by pchost passwd)"});
    } else if (f.find(u.name) != nullptr) {
      problems.push_back({number, u.name + " is named on an earlier line too"});
    } else {
      u.role = *role;
      // The index is taken before the entry is added: with two users held, the new line gets 2.
      f.lines_.push_back({{}, static_cast<int>(f.users_.size())});
      f.users_.push_back(std::move(u));
    }
  }
  return f;
}

const User* UsersFile::find(std::string_view name) const {
  const auto it =
      std::find_if(users_.begin(), users_.end(), [&](const User& u) { return u.name == name; });
  // The pointer leads into users_, so a later set() or remove() may leave it dangling.
  return it == users_.end() ? nullptr : &*it;
}

void UsersFile::set(const User& u) {
  for (auto& have : users_)
    if (have.name == u.name) {
      // The entry keeps its index, so its line needs no change.
      have = u;
      return;
    }
  lines_.push_back({{}, static_cast<int>(users_.size())});
  users_.push_back(u);
}

bool UsersFile::remove(std::string_view name) {
  const auto it =
      std::find_if(users_.begin(), users_.end(), [&](const User& u) { return u.name == name; });
  if (it == users_.end()) return false;
  const int gone = static_cast<int>(it - users_.begin());
  users_.erase(it);
  // Erasing an entry moves the later ones down by one, and their lines must follow. With entries
  // 0, 1 and 2, removing 1 drops its line and turns 2 into 1. Comment lines hold -1, below any
  // index, and match neither test.
  std::erase_if(lines_, [&](const Line& l) { return l.user == gone; });
  for (auto& l : lines_)
    if (l.user > gone) --l.user;
  return true;
}

std::string UsersFile::text() const {
  std::string out;
  for (const auto& l : lines_) {
    if (l.user < 0) {
      out += l.text;
    } else {
      const User& u = users_[static_cast<size_t>(l.user)];
      out += u.name + ":" + std::string(role_name(u.role)) + ":" + u.hash;
    }
    out += '\n';
  }
  return out;
}

}  // namespace site
