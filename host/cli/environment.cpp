/*
 * Copies the process's environment block into a list and answers lookups by scanning it in order.
 */
#include "environment.h"

#include <unistd.h>

namespace host {

Environment Environment::own() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return Environment(std::move(entries));
}

namespace {

// Testing for '=' right after the name keeps PATH from matching PATHEXT=...; the size test before
// it keeps that index in range.
const std::string* find(const std::vector<std::string>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (e.size() > name.size() && e[name.size()] == '=' && std::string_view(e).starts_with(name))
      return &e;
  return nullptr;
}

}  // namespace

std::string Environment::get(std::string_view name) const {
  const std::string* e = find(entries_, name);
  return e != nullptr ? e->substr(name.size() + 1) : std::string();
}

bool Environment::has(std::string_view name) const { return find(entries_, name) != nullptr; }

}  // namespace host
