// The environment a machine runs in: this process's own, or the one a client of the session
// server came with (its TERM, locale, PATH and folders, which its machine's programs get).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  // This process's environment, as it is now.
  static Environment own();

  // NAME's value, "" when it is unset (the first entry for NAME counts, as getenv has it).
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Every NAME=value, in order.
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

}  // namespace host
