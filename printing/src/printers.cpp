/*
 * Reads and writes the PORT=TARGET lines that say where each printer port's output goes.
 * read_site_file opens and vets the site's file, parse_site_file splits its text into lines, and
 * parse_mapping turns each into a Mapping that goes into the PrinterMap, where find later looks it
 * up by port. Errors gain context on the way up: the mapping's reason, then the line number, then
 * the file's path. mapping_text goes the other way, from a port and target to text.
 */
#include "printing/printers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "machine/bytes.h"
#include "machine/fd.h"

namespace printing {
namespace {

namespace fs = std::filesystem;

// Indexed by Port's value, and parse_port casts the index back, so the order must match the enum.
constexpr std::string_view kPortNames[kPortCount] = {"LPT1", "LPT2", "LPT3"};
// Likewise tied to Format's values, in format_name and in parse_mapping's prefix loop.
constexpr std::string_view kFormatNames[] = {"raw", "text", "pdf"};
// A printer file is a few lines; anything larger is no printer file.
constexpr off_t kMaxSiteFile = 64 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The '\r' lets lines with CRLF endings parse, as parse_site_file splits at '\n' alone.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// CUPS names a queue with up to 127 printable characters, none of them a blank, '/', '\' or
// '#' (they would end up in its URI).
bool valid_queue(std::string_view q) {
  if (q.empty() || q.size() > 127) return false;
  for (const char c : q) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below as
    // blanks; unsigned, they pass.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '#') return false;
  }
  return true;
}

}  // namespace

// Case does not matter and one trailing colon is dropped: "lpt2:" becomes "LPT2", index 1.
std::optional<Port> parse_port(std::string_view name) {
  if (name.ends_with(':')) name.remove_suffix(1);
  const std::string upper = machine::ascii_upper(name);
  if (upper == "PRN") return Port::lpt1;
  for (std::size_t i = 0; i < kPortCount; ++i)
    if (upper == kPortNames[i]) return static_cast<Port>(i);
  return std::nullopt;
}

std::string_view port_name(Port port) { return kPortNames[static_cast<std::size_t>(port)]; }

std::string_view format_name(Format format) {
  return kFormatNames[static_cast<std::size_t>(format)];
}

std::optional<Mapping> parse_mapping(std::string_view text, const fs::path& base,
                                     std::string& error) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    error = "PORT=TARGET, not '" + std::string(text) + "'";
    return std::nullopt;
  }
  const std::string_view port_text = trim(text.substr(0, eq));
  const auto port = parse_port(port_text);
  if (!port) {
    error = "'" + std::string(port_text) + "' is no printer port (LPT1:, LPT2:, LPT3: or PRN)";
    return std::nullopt;
  }
  Mapping m{*port, std::nullopt};
  std::string_view rest = trim(text.substr(eq + 1));
  // "LPT2:=" is valid: a mapping without a target, which clears the port once PrinterMap::set
  // stores it.
  if (rest.empty()) return m;

  Target t;
  // At most one format prefix is taken. "pdf:out/" sets pdf and leaves "out/" for the target tests
  // below; without a prefix, Target's default format stays.
  for (std::size_t i = 0; i < std::size(kFormatNames); ++i) {
    const std::string prefix = std::string(kFormatNames[i]) + ":";
    if (rest.starts_with(prefix)) {
      t.format = static_cast<Format>(i);
      rest = trim(rest.substr(prefix.size()));
      break;
    }
  }
  const std::string whole(text);
  if (rest.starts_with('|')) {
    t.kind = SinkKind::command;
    t.where = std::string(trim(rest.substr(1)));
    if (t.where.empty()) {
      error = whole + ": no command after '|'";
      return std::nullopt;
    }
  } else if (rest.starts_with("cups:")) {
    t.kind = SinkKind::cups;
    // Not trimmed after the prefix, so "cups: office" is refused for its blank.
    t.where = std::string(rest.substr(5));
    if (!valid_queue(t.where)) {
      error = whole + ": a CUPS queue's name, without blanks, '/', '\\' or '#'";
      return std::nullopt;
    }
  } else if (rest.ends_with('/')) {
    t.kind = SinkKind::folder;
    fs::path dir(rest);
    // Relative folders are taken from base, not from the process's working directory. The
    // normalising works on the text alone, so the folder need not exist: "spool/../out/" becomes
    // base's "out/".
    if (dir.is_relative()) dir = base / dir;
    t.where = dir.lexically_normal().string();
    if (!t.where.ends_with('/')) t.where += '/';
  } else {
    error = whole + ": the target is cups:QUEUE, a folder ending in '/' or '|COMMAND'";
    return std::nullopt;
  }
  m.target = std::move(t);
  return m;
}

// Gives the syntax parse_mapping reads, such as "LPT1:=pdf:cups:office". The raw prefix is left
// out, and a port without a target ends at the '='.
std::string mapping_text(Port port, const std::optional<Target>& target) {
  std::string s = std::string(port_name(port)) + ":=";
  if (!target) return s;
  if (target->format != Format::raw) s += std::string(format_name(target->format)) + ":";
  switch (target->kind) {
    case SinkKind::cups: return s + "cups:" + target->where;
    case SinkKind::folder: return s + target->where;
    case SinkKind::command: return s + "|" + target->where;
  }
  return s;
}

void PrinterMap::set(const Mapping& mapping) {
  targets_.at(static_cast<std::size_t>(mapping.port)) = mapping.target;
}

const Target* PrinterMap::find(Port port) const {
  const auto& t = targets_.at(static_cast<std::size_t>(port));
  // Points into the map itself, so a later set for the same port changes or ends what the caller
  // holds.
  return t ? &t.value() : nullptr;
}

bool PrinterMap::empty() const {
  return std::none_of(targets_.begin(), targets_.end(),
                      [](const auto& t) { return t.has_value(); });
}

// Stops at the first bad line, but mappings from the lines before it are already in map. Where a
// port appears twice, the later line wins.
bool parse_site_file(std::string_view text, const fs::path& base, PrinterMap& map,
                     std::string& error) {
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Skipped lines were counted above, so the number in an error matches what an editor shows.
    if (line.empty() || line.starts_with('#')) continue;
    std::string why;
    const auto m = parse_mapping(line, base, why);
    if (!m) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    map.set(*m);
  }
  return true;
}

bool read_site_file(const fs::path& site, PrinterMap& map, std::string& error) {
  const fs::path path = site / kSiteFileName;
  const std::string name = path.string();
  // Not blocking on a FIFO someone put there; not following a link to somebody else's file.
  machine::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    // A site without the file is no error: map stays as it was.
    if (errno == ENOENT) return true;
    error = name + ": " + (errno == ELOOP ? "a symbolic link, not read" : std::strerror(errno));
    return false;
  }
  struct stat st {};
  struct stat folder {};
  // fstat asks about the open descriptor, so the checks below apply to the very file that is read,
  // even if its path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || ::stat(site.c_str(), &folder) != 0) {
    error = name + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = name + ": not a regular file";
    return false;
  }
  // The folder's owner is accepted too, so a site shared by one user can be used by others.
  if (st.st_uid != ::geteuid() && st.st_uid != 0 && st.st_uid != folder.st_uid) {
    error = name + ": owned by user " + std::to_string(st.st_uid) +
            ", who is not you, root or the site folder's owner; not read";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = name + ": others may change the commands it runs; not read (chmod go-w)";
    return false;
  }
  // Checked before the size is used to allocate the buffer.
  if (st.st_size > kMaxSiteFile) {
    error = name + ": larger than a printer file can be (64 KB)";
    return false;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // A read may return less than asked, so it goes on until the size is reached. If the file shrank
  // or a read fails, the loop ends early and the text is cut to what arrived.
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  std::string why;
  if (!parse_site_file(text, site, map, why)) {
    error = name + ", " + why;
    return false;
  }
  return true;
}

}  // namespace printing
