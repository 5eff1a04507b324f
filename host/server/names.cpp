#include "names.h"

#include <algorithm>
#include <cstdio>

namespace host {

std::string generated_session_name(const std::vector<std::string>& taken) {
  for (size_t n = 1;; ++n) {
    std::string name = std::to_string(n);
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) return name;
  }
}

std::string clock_time(uint64_t seconds) {
  char buf[48];
  const uint64_t days = seconds / 86400, rest = seconds % 86400;
  const auto h = static_cast<unsigned>(rest / 3600), m = static_cast<unsigned>(rest / 60 % 60),
             s = static_cast<unsigned>(rest % 60);
  if (days > 0)
    std::snprintf(buf, sizeof buf, "%llud %02u:%02u:%02u", static_cast<unsigned long long>(days), h,
                  m, s);
  else std::snprintf(buf, sizeof buf, "%u:%02u:%02u", h, m, s);
  return buf;
}

namespace {

// A folder's name may hold any byte but '/' and NUL: a control character would be a command to
// the terminal that shows the table.
std::string shown(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace

std::string session_table(const std::vector<SessionRow>& rows) {
  std::vector<std::vector<std::string>> cells = {{"NAME", "SITE", "RUNNING", "ATTACHED", "IDLE"}};
  for (const auto& r : rows) {
    std::string attached;
    if (r.terminals > 0)
      attached = std::to_string(r.terminals) + (r.terminals == 1 ? " terminal" : " terminals");
    if (r.pages > 0)
      attached += (attached.empty() ? "" : ", ") + std::to_string(r.pages) +
                  (r.pages == 1 ? " page" : " pages");
    if (attached.empty()) attached = "detached";
    cells.push_back({shown(r.name), shown(r.site),
                     r.running.empty() ? "(prompt)" : shown(r.running), attached,
                     clock_time(r.idle_seconds)});
  }
  std::vector<size_t> width(cells[0].size(), 0);
  for (const auto& line : cells)
    for (size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  std::string out;
  for (const auto& line : cells) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      if (i + 1 < line.size()) text += std::string(width[i] - line[i].size() + 2, ' ');
    }
    out += text + "\n";
  }
  return out;
}

}  // namespace host
