// The DOS environment block, the program path and the date.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dos_internal.h"
#include "image.h"
#include "machine/bytes.h"
#include "machine/dos.h"

namespace machine {

namespace {
// Reads and rewrites the environment held in the machine state as NAME=value strings, each ended
// by a NUL, with an empty string closing the block. Both lookup and change go through this parser,
// which skips entries without '='. The program path is a similar list of plain strings.
std::vector<std::pair<std::string, std::string>> env_items(const Machine::State& s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < kEnvMax && s.env[pos] != '\0') {
    const size_t len = strnlen(s.env + pos, kEnvMax - pos);
    const std::string_view item(s.env + pos, len);
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos)
      out.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    pos += len + 1;
  }
  return out;
}
}  // namespace

std::string Dos::environment(std::string_view name) const {
  const std::string want = ascii_upper(until_nul(name));
  for (auto& [k, v] : env_items(*image_.st))
    if (k == want) return v;
  return {};
}

// Names are stored in capitals, and an empty value removes the variable. A changed variable moves
// to the end of the block.
bool Dos::set_environment(std::string_view name, std::string_view value) {
  const std::string key = ascii_upper(until_nul(name));
  value = until_nul(value);
  if (key.empty() || key.find('=') != std::string::npos) return false;
  auto items = env_items(*image_.st);
  std::erase_if(items, [&](const auto& kv) { return kv.first == key; });
  if (!value.empty()) items.emplace_back(key, std::string(value));
  std::string block;
  for (auto& [k, v] : items) {
    block += k + "=" + v;
    block.push_back('\0');
  }
  // The extra byte is the NUL closing the block: A=1 alone needs 5 bytes. The check comes before
  // any write, so a refused change leaves the old environment whole.
  if (block.size() + 1 > kEnvMax) return false;
  std::memset(image_.st->env, 0, kEnvMax);
  std::memcpy(image_.st->env, block.data(), block.size());
  return true;
}

void Dos::date(int& year, int& month, int& day) const {
  year = image_.st->year;
  month = image_.st->month;
  day = image_.st->day;
}

// Folders come back in stored order, which find_program relies on for precedence.
std::vector<std::string> Dos::program_path() const {
  std::vector<std::string> out;
  const char* p = image_.st->program_path;
  size_t pos = 0;
  while (pos < kPathListMax && p[pos] != '\0') {
    const size_t len = strnlen(p + pos, kPathListMax - pos);
    out.emplace_back(p + pos, len);
    pos += len + 1;
  }
  return out;
}

}  // namespace machine
