/*
 * Finds the processes of each machine in /proc and adds up what they use. scan_machines() walks
 * the process directories, takes the machine from environ, then the ticks from stat and the memory
 * from status, each read by a small parser that needs only the text. Processes may end at any
 * point of the walk, so a failed read skips the process or counts as no memory. The tick sums are
 * running totals; cpu_percent() turns two of them into a share.
 */
#include "usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "machine/fd.h"

namespace host {
namespace {

// The words of text separated by blanks; the n-th from 0.
std::string_view word(std::string_view text, int n) {
  // A run of blanks is one separator, so word 1 of " S 1 2" is "1". Past the last word the result
  // is empty, which number() refuses.
  size_t at = 0;
  for (int i = 0;; ++i) {
    while (at < text.size() && text[at] == ' ') ++at;
    const size_t end = std::min(text.find(' ', at), text.size());
    if (at >= text.size()) return {};
    if (i == n) return text.substr(at, end - at);
    at = end;
  }
}

std::optional<uint64_t> number(std::string_view text) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// A small file of /proc whole (they are made as they are read: their size says nothing).
std::string read_proc(const std::string& path, size_t most) {
  machine::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string out;
  if (!fd) return out;
  char buf[4096];
  // The limit is tested before each read, so the text can exceed it by up to 4095 bytes. A read
  // error ends it with what was read so far.
  while (out.size() < most) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

std::optional<uint64_t> stat_ticks(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After "pid (comm)": state is field 3, utime 14 and stime 15, so words 11 and 12 here.
  const std::string_view rest = stat.substr(close + 1);
  // Field f is word f - 3 of the rest: 14 becomes 11 and 15 becomes 12.
  const auto user = number(word(rest, 11)), system = number(word(rest, 12));
  if (!user || !system) return std::nullopt;
  return *user + *system;
}

std::optional<uint64_t> anonymous_bytes(std::string_view status) {
  static constexpr std::string_view kField = "RssAnon:";
  size_t at = 0;
  while (at < status.size()) {
    const size_t end = std::min(status.find('\n', at), status.size());
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kField)) continue;
    // word() knows only blanks, so tabs after the colon are removed first. A value of "1024 kB"
    // then gives 1048576 bytes.
    line.remove_prefix(kField.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    const auto kb = number(word(line, 0));
    if (!kb || word(line, 1) != "kB") return std::nullopt;
    return *kb * 1024;
  }
  return std::nullopt;
}

std::string machine_of(std::string_view environ) {
  static constexpr std::string_view kVar = "PCMACHINE=";
  size_t at = 0;
  while (at < environ.size()) {
    const size_t end = std::min(environ.find('\0', at), environ.size());
    const std::string_view entry = environ.substr(at, end - at);
    // The '=' is part of the prefix, so a longer name such as PCMACHINE2 does not match.
    if (entry.starts_with(kVar)) return std::string(entry.substr(kVar.size()));
    at = end + 1;
  }
  return {};
}

std::map<std::string, Usage> scan_machines() {
  std::map<std::string, Usage> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  const uid_t me = ::geteuid();
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(proc)) {
    const auto pid = number(e->d_name);
    // Names that are not all digits are no processes; this process itself is left out too.
    if (!pid || static_cast<pid_t>(*pid) == self) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    const std::string machine = machine_of(read_proc(dir + "/environ", 256 * 1024));
    if (machine.empty()) continue;
    const auto ticks = stat_ticks(read_proc(dir + "/stat", 4096));
    if (!ticks) continue;  // ended meanwhile
    // The entry is made only once the ticks are read, so a machine listed has at least one process
    // counted.
    Usage& u = out[machine];
    u.cpu_ticks += *ticks;
    u.memory_bytes += anonymous_bytes(read_proc(dir + "/status", 16384)).value_or(0);
    ++u.processes;
  }
  ::closedir(proc);
  return out;
}

double cpu_percent(uint64_t ticks_before, uint64_t ticks_now, double seconds,
                   long ticks_per_second) {
  // The subtraction below is unsigned and would wrap to a huge figure if the ticks fell. The share
  // may pass 100: 400 ticks in 2 seconds at 100 a second are 200 percent, two cores' worth.
  if (seconds <= 0 || ticks_per_second <= 0 || ticks_now < ticks_before) return 0;
  return 100.0 * static_cast<double>(ticks_now - ticks_before) /
         (seconds * static_cast<double>(ticks_per_second));
}

}  // namespace host
