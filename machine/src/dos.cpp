// The DOS part: its set-up at boot, the command file handed to the interpreter, and the
// resident program.
#include "machine/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos_internal.h"
#include "image.h"
#include "machine/bytes.h"
#include "machine/fd.h"
#include "machine/machine.h"
#include "machine/replace.h"

namespace machine {

namespace {

constexpr const char* kCommandName = "command";  // in the machine directory

// Text longer than cap - 1 bytes is cut, and dst always ends in a NUL; cap must be at least 1,
// since cap - 1 would wrap round at 0.
void copy_cstr(char* dst, size_t cap, std::string_view src) {
  const size_t n = std::min(src.size(), cap - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace

Dos::Dos(Image& image, const std::string& machine_dir)
    : image_(image), dir_(machine_dir), kept_(std::make_unique<Kept>(machine_dir)) {}

// Deleting kept_ needs Kept to be a complete type, as it is here.
Dos::~Dos() = default;

namespace {

// The date cfg gives, or the host's local date today.
void set_date(Machine::State& s, const Config& cfg) {
  // One field out of range drops the whole configured date, so a configured year is never mixed
  // with today's month.
  if (cfg.year > 0 && cfg.month >= 1 && cfg.month <= 12 && cfg.day >= 1 && cfg.day <= 31) {
    s.year = static_cast<uint16_t>(cfg.year);
    s.month = static_cast<uint8_t>(cfg.month);
    s.day = static_cast<uint8_t>(cfg.day);
  } else {
    const std::time_t now = std::time(nullptr);
    std::tm lt{};
    ::localtime_r(&now, &lt);
    // tm_year counts from 1900 and tm_mon from 0: 99 and 11 become 1999 and 12.
    s.year = static_cast<uint16_t>(lt.tm_year + 1900);
    s.month = static_cast<uint8_t>(lt.tm_mon + 1);
    s.day = static_cast<uint8_t>(lt.tm_mday);
  }
}

}  // namespace

// Checks cfg and fills layout without touching the image, so a refusal leaves the machine's state
// as it was. The size checks here are the ones set_up and take_site rely on when they copy without
// checking again.
bool Dos::plan(const Config& cfg, Layout& layout, std::string& error) {
  for (size_t i = 0; i < 26; ++i) {
    const auto& d = cfg.drives[i];
    if (!d.present || d.root.empty()) continue;
    char buf[PATH_MAX];
    if (::realpath(d.root.c_str(), buf) == nullptr) {
      error = std::string("drive ") + static_cast<char>('A' + i) + ": root " + d.root + ": " +
              std::strerror(errno);
      return false;
    }
    struct stat sb {};
    if (::stat(buf, &sb) != 0 || !S_ISDIR(sb.st_mode)) {
      error = std::string("drive ") + static_cast<char>('A' + i) + ": root is not a folder";
      return false;
    }
    layout.roots[i] = buf;
    // A path of exactly kRootMax bytes is refused too: copy_cstr needs one byte for the NUL and
    // would otherwise cut the path silently.
    if (layout.roots[i].size() >= kRootMax) {
      error = "drive root path too long";
      return false;
    }
  }
  layout.environment = "COMSPEC=" + cfg.comspec;
  layout.environment.push_back('\0');
  // The extra byte is for the empty string that ends the list. With a COMSPEC of "C:\X" the entry
  // takes 8 + 4 + 1 = 13 bytes and needs room for 14.
  if (layout.environment.size() + 1 > kEnvMax) {
    error = "COMSPEC too long";
    return false;
  }
  for (const auto& p : cfg.program_path) {
    // An empty entry would be a lone NUL, which reads as the end of the list and would hide the
    // folders after it.
    if (p.empty()) continue;
    layout.program_path += p;
    layout.program_path.push_back('\0');
  }
  if (layout.program_path.size() + 1 > kPathListMax) {
    error = "program path too long";
    return false;
  }
  return true;
}

// Expects a layout that plan accepted. memory_kb is stored before arena_init, which takes its size
// from it.
void Dos::set_up(const Config& cfg, const Layout& layout) {
  Machine::State& s = *image_.st;
  s.diskettes = static_cast<uint8_t>(cfg.diskettes);
  s.boot_drive = static_cast<uint8_t>(cfg.boot_drive);
  s.current_drive = s.boot_drive;
  s.memory_kb = static_cast<uint16_t>(cfg.memory_kb);
  set_date(s, cfg);
  s.service_pid = 0;
  for (size_t i = 0; i < 26; ++i) {
    s.drives[i].present = cfg.drives[i].present ? 1 : 0;
    s.drives[i].fixed = i >= 2 ? 1 : 0;
    copy_cstr(s.drives[i].root, kRootMax, layout.roots[i]);
  }
  std::memcpy(s.env, layout.environment.data(), layout.environment.size());
  std::memcpy(s.program_path, layout.program_path.data(), layout.program_path.size());
  arena_init(image_.mem, s.memory_kb);
  set_up_lock();
}

void Dos::set_up_lock() { init_lock(image_.st->arena); }

// Gives a machine already set up new drives, date and program path. Diskettes, memory size and
// environment stay as set_up left them, although plan builds an environment here too.
bool Dos::take_site(const Config& cfg, std::string& error) {
  Layout layout;
  if (!plan(cfg, layout, error)) return false;
  Machine::State& s = *image_.st;
  s.boot_drive = static_cast<uint8_t>(cfg.boot_drive);
  s.current_drive = s.boot_drive;
  set_date(s, cfg);
  for (size_t i = 0; i < 26; ++i) {
    s.drives[i].present = cfg.drives[i].present ? 1 : 0;
    // The current folder belonged to the old root and may not exist under the new one.
    s.drives[i].cwd[0] = '\0';
    copy_cstr(s.drives[i].root, kRootMax, layout.roots[i]);
  }
  // The new list may be shorter than the old; without clearing, old folders would follow it as
  // further entries.
  std::memset(s.program_path, 0, kPathListMax);
  std::memcpy(s.program_path, layout.program_path.data(), layout.program_path.size());
  return true;
}

// ---------------------------------------------------------------- command file

// The record is the host path, a NUL, then the text.
bool Dos::leave_command_file(std::string_view host_path, std::string_view text) {
  std::string record(host_path);
  record.push_back('\0');
  record.append(text);
  return replace_file(dir_ + "/" + kCommandName, record);
}

// A record can be taken once: the name is unlinked before the text is read or checked, so a record
// for another host path is used up as well. The open descriptor keeps the contents readable.
std::optional<std::string> Dos::take_command_file(std::string_view host_path) {
  const std::string path = dir_ + "/" + kCommandName;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  ::unlink(path.c_str());
  std::string record;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    record.append(buf, static_cast<size_t>(n));
    if (record.size() > (1u << 20)) return std::nullopt;  // not one this machine wrote
  }
  const size_t nul = record.find('\0');
  // The first NUL ends the path, so any later ones stay part of the text.
  if (nul == std::string::npos || std::string_view(record).substr(0, nul) != host_path)
    return std::nullopt;
  return record.substr(nul + 1);
}

void Dos::drop_command_file() { ::unlink((dir_ + "/" + kCommandName).c_str()); }

// ---------------------------------------------------------------- the program running

void Dos::set_program(std::string_view dos_name) {
  dos_name = until_nul(dos_name);
  // Keeps the last kProgramMax - 1 characters, because the file name is at the end; a name of
  // exactly kProgramMax loses its first one.
  if (dos_name.size() >= kProgramMax) dos_name = dos_name.substr(dos_name.size() - kProgramMax + 1);
  WordLock lock(image_.st->arena, image_.st->dos_lock);
  copy_cstr(image_.st->program, kProgramMax, dos_name);
}

// The copy is made while the lock is held, so it cannot mix two names when set_program runs at the
// same time.
std::string Dos::program() const {
  WordLock lock(image_.st->arena, image_.st->dos_lock);
  const char* p = image_.st->program;
  return std::string(p, ::strnlen(p, kProgramMax));
}

std::string Dos::program_name(std::string_view name, std::string_view found_ext,
                              const std::string& host_path) const {
  std::string n = ascii_upper(name);
  for (char& c : n)
    if (c == '/') c = '\\';
  // "LEDGER." and "..\\X" have none of their own: the one found goes on.
  const size_t sep = name.find_last_of("\\/:");
  const size_t dot = name.rfind('.');
  // A dot counts only after the last separator: in "V1.2\TOOL" the dot is at 2 and the separator
  // at 4, so found_ext is added.
  const bool has_extension =
      dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep) &&
      dot + 1 < name.size() && name.substr(dot) != "." && name.substr(dot) != "..";
  if (!has_extension) n += found_ext;
  const std::string drive(1, static_cast<char>('A' + current_drive()));
  if (n.size() >= 2 && n[1] == ':') return n;
  if (!n.empty() && n[0] == '\\') return drive + ":" + n;
  std::string dir;
  current_directory(0, dir);
  // An empty dir is the drive's root, and the test avoids a double backslash: "C:\TOOL.EXE", but
  // "C:\GAMES\TOOL.EXE" from GAMES.
  std::string here = drive + ":\\" + (dir.empty() ? "" : dir + "\\") + n;
  if (n.find('\\') != std::string::npos) return here;
  // A name found along the program path is no file of the drive: it is shown as asked.
  std::string host;
  // The full path is shown only when the drive itself leads to the very host file that was found.
  if (resolve(n, host, true) == DosError::none && host == host_path) return here;
  return n;
}

// ---------------------------------------------------------------- the resident program

void Dos::set_resident_pid(int pid) { at(image_.st->service_pid).store(pid); }
int Dos::resident_pid() const { return at(image_.st->service_pid).load(); }
// Reads and clears in one step, so of two callers only one gets the pid; the other sees 0, which
// stands for no resident program.
int Dos::take_resident_pid() { return at(image_.st->service_pid).exchange(0); }

}  // namespace machine
