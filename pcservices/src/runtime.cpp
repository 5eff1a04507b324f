// Program start and end, the error trap, chaining, environment and date.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/bytes.h"
#include "machine/directory.h"
#include "machine/dos.h"
#include "machine/fd.h"
#include "machine/memory.h"
#include "machine/mouse.h"
#include "machine/video.h"
#include "rt_state.h"

namespace pc {
namespace detail {

namespace {
constexpr const char* kCommonFdVar = "PC_COMMON_FD";
// A COMMON block is a few kilobytes; a descriptor holding more is not one of ours.
constexpr off_t kCommonLimit = 16 * 1024 * 1024;

// Takes over the descriptor named by PC_COMMON_FD, whatever it holds: it is closed and the
// variable removed, so a program this one starts some other way receives nothing.
std::vector<uint8_t> take_common() {
  std::vector<uint8_t> bytes;
  const char* text = std::getenv(kCommonFdVar);
  if (text == nullptr) return bytes;
  std::string_view sv(text);
  int fd = -1;
  // The whole text must be one decimal number: "7" gives 7, while "7x" leaves end short of the
  // text's end and is refused below.
  auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), fd);
  ::unsetenv(kCommonFdVar);
  // Standard input and output are never a hand-over, whatever the variable says.
  if (ec != std::errc() || end != sv.data() + sv.size() || fd < 3) return bytes;
  // From here on every return closes the descriptor, including the ones that reject it.
  machine::Fd owned(fd);
  struct stat st {};
  // ChainTo's memory file passes as a regular file; a pipe or a socket under that number does not.
  // The size limit is checked before the buffer is allocated from it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kCommonLimit) return bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    // The offset is given explicitly because the descriptor shares its file position with the
    // program that wrote it, and that position stands at the end after write_all. A plain read
    // would find nothing there.
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // A read that ended early leaves just the bytes that arrived, not a tail of zeros.
  bytes.resize(got);
  return bytes;
}

// Goes on after a partial write until all bytes are out. An empty span succeeds without a write,
// so an empty COMMON block is handed over as an empty file.
bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// True for "MENU.EXE", "C:MENU" and "SUB\MENU", false for plain "MENU". A dot counts in the last
// part of the name; any separator is enough by itself.
bool has_extension_or_path(std::string_view name) {
  size_t last_sep = name.find_last_of("\\/:");
  std::string_view base = last_sep == std::string_view::npos ? name : name.substr(last_sep + 1);
  return last_sep != std::string_view::npos || base.find('.') != std::string_view::npos;
}

// A command file needs the interpreter, so it cannot take this process's place.
// Empty when there is none; ext gets the extension it was found with.
std::string find_chain_target(machine::Machine& pc, std::string_view name, std::string& ext) {
  if (has_extension_or_path(name)) {
    std::string found = pc.dos().find_program(name, &ext);
    // An empty result makes ChainTo report a batch file in the same way as a program that was not
    // found.
    return machine::ascii_upper(ext) == ".BAT" ? std::string() : found;
  }
  // A bare name is tried with .EXE alone, so "MENU" does not pick up a MENU.BAT.
  return pc.dos().find_program(std::string(name) + ".EXE", &ext);
}

[[noreturn]] void chain_failed(RtError e) {
  // Without a trap, or inside its handler, this call already ends the program; it comes back only
  // after a handler has run and returned.
  RaiseError(e);
  fatal(e);  // trapped: the handler has run, but there is nothing to return to
}
}  // namespace

Runtime& rt() {
  static Runtime state;
  return state;
}

machine::Machine& m() {
  Runtime& r = rt();
  if (!r.pc) fatal(RtError::no_machine);
  return *r.pc;
}

[[noreturn]] void fatal(RtError e) {
  Runtime& r = rt();
  std::string text(ErrorMessage(e));
  if (!r.error_subject.empty()) text += " (" + r.error_subject + ")";
  const std::string_view msg = text;
  // Tests r.pc directly: m() would call fatal again when no machine is attached. With a machine,
  // the message goes to its screen as well as to standard error.
  if (r.pc && e != RtError::no_machine) {
    machine::Machine& pc = *r.pc;
    // Back to a text mode before writing, 80-column colour (3) or monochrome (7).
    if (in_graphics_mode()) pc.video().set_mode(pc.video().colour() ? 3 : 7);
    // Starts a new row if the current one has text. wrap_pending covers the full row, where the
    // last character is written but the wrap has not happened yet.
    if (pc.video().cursor_col() != 0 || r.wrap_pending) console_write("", true);
    console_write(msg, true);
    pc.memory().touch();
  }
  std::fprintf(stderr, "%s: %.*s\n", r.program_name.c_str(), static_cast<int>(msg.size()),
               msg.data());
  std::fflush(stderr);
  close_files_quietly();
  // The error's number becomes the exit status. std::exit does not unwind the stack, so
  // destructors of locals in the callers do not run.
  std::exit(static_cast<int>(e));
}

RtError from_dos(machine::DosError e) {
  using machine::DosError;
  switch (e) {
    case DosError::file_not_found: return RtError::file_not_found;
    case DosError::path_not_found: return RtError::path_not_found;
    case DosError::invalid_drive: return RtError::path_not_found;
    case DosError::too_many_open_files: return RtError::too_many_files;
    case DosError::access_denied: return RtError::permission_denied;
    case DosError::write_protected: return RtError::permission_denied;
    case DosError::invalid_handle: return RtError::bad_file_number;
    case DosError::no_more_files: return RtError::file_not_found;
    case DosError::not_ready: return RtError::disk_not_ready;
    case DosError::general_failure: return RtError::device_io_error;
    case DosError::disk_full: return RtError::disk_full;
    default: break;
  }
  return RtError::illegal_function_call;
}

// Unlisted values become device_io_error here, while from_dos falls back to illegal_function_call.
RtError from_errno(int err) {
  switch (err) {
    case ENOENT: return RtError::file_not_found;
    case ENOTDIR: return RtError::path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return RtError::permission_denied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return RtError::disk_full;
    case EMFILE:
    case ENFILE: return RtError::too_many_files;
    case ENOMEM: return RtError::out_of_memory;
    case ENAMETOOLONG: return RtError::bad_file_name;
    default: return RtError::device_io_error;
  }
}

}  // namespace detail

using detail::rt;

std::string_view ErrorMessage(RtError e) {
  switch (e) {
    case RtError::illegal_function_call: return "Illegal function call";
    case RtError::overflow: return "Overflow";
    case RtError::out_of_memory: return "Out of memory";
    case RtError::subscript_out_of_range: return "Subscript out of range";
    case RtError::device_timeout: return "Device timeout";
    case RtError::bad_file_number: return "Bad file number";
    case RtError::file_not_found: return "File not found";
    case RtError::bad_file_mode: return "Bad file mode";
    case RtError::file_already_open: return "File already open";
    case RtError::device_io_error: return "Device I/O error";
    case RtError::file_already_exists: return "File already exists";
    case RtError::disk_full: return "Disk full";
    case RtError::input_past_end: return "Input past end of file";
    case RtError::bad_record_number: return "Bad record number";
    case RtError::bad_file_name: return "Bad file name";
    case RtError::too_many_files: return "Too many files";
    case RtError::permission_denied: return "Permission denied";
    case RtError::disk_not_ready: return "Disk not ready";
    case RtError::path_not_found: return "Path not found";
    case RtError::no_machine: return "No virtual PC to run on";
  }
  // Reached by a value outside the enumerators. The switch has no default, so a compiler can warn
  // when a new error lacks its text.
  return "Unprintable error";
}

void Init(int argc, char** argv) {
  detail::Runtime& r = rt();
  // A second Init in the same process starts over: numbered files are closed while the old machine
  // is still attached, and only then is it released.
  detail::close_files_quietly();
  r.pc.reset();
  r.arguments.clear();
  r.program_name = "program";
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
    std::string_view a0(argv[0]);
    size_t slash = a0.find_last_of('/');
    r.program_name = std::string(slash == std::string_view::npos ? a0 : a0.substr(slash + 1));
    for (int i = 1; i < argc; ++i)
      if (argv[i] != nullptr) r.arguments.emplace_back(argv[i]);
  }
  // Taken before the machine is looked for, so the variable is gone from the environment even when
  // attaching fails.
  r.received_common = detail::take_common();
  r.trap = nullptr;
  r.in_handler = false;
  r.attribute = 0x07;
  r.wrap_pending = false;

  // Two different refusals: no machine named in the environment ends with kExitOutside, one that
  // is named but cannot be attached ends below with the no_machine status.
  if (!machine::named_in_environment()) {
    std::fprintf(stderr, "%s\n", machine::outside_message(r.program_name).c_str());
    std::fflush(stderr);
    std::exit(machine::kExitOutside);
  }
  std::string error;
  r.pc = machine::Machine::attach_from_env(error);
  if (!r.pc) {
    std::fprintf(stderr, "%s: %s%s%s\n", r.program_name.c_str(),
                 ErrorMessage(RtError::no_machine).data(), error.empty() ? "" : ": ",
                 error.c_str());
    std::fflush(stderr);
    std::exit(static_cast<int>(RtError::no_machine));
  }
}

machine::Machine& Pc() { return detail::m(); }
const std::vector<std::string>& Arguments() { return rt().arguments; }
// A view into the run-time's own vector, valid until the next Init replaces it.
std::span<const uint8_t> ReceivedCommon() { return rt().received_common; }

// Can return: once a trap's handler has returned, control goes back to the caller, which must be
// able to continue after a failed operation. An error raised while the handler runs finds
// in_handler set and goes to fatal.
void RaiseError(RtError e) {
  detail::Runtime& r = rt();
  if (!r.trap || r.in_handler) detail::fatal(e);
  std::function<void(RtError)> handler = r.trap;  // the handler may replace the trap
  r.in_handler = true;
  handler(e);
  r.in_handler = false;
}

void ErrorTrap(std::function<void(RtError)> handler) { rt().trap = std::move(handler); }

// The old trap is saved before the body installs the new one. Scopes must end in reverse order of
// their start, or a trap already left would be put back.
ErrorTrapScope::ErrorTrapScope(std::function<void(RtError)> handler) : previous_(rt().trap) {
  ErrorTrap(std::move(handler));
}
ErrorTrapScope::~ErrorTrapScope() { ErrorTrap(std::move(previous_)); }

void ChangeDirectory(std::string_view path) {
  machine::DosError e = detail::m().dos().change_directory(path);
  // The name is meant as a directory, so a missing one is reported as "Path not found" and not as
  // "File not found".
  if (e == machine::DosError::file_not_found) e = machine::DosError::path_not_found;
  if (e != machine::DosError::none) RaiseError(detail::from_dos(e));
}

void SetCommonSource(std::function<std::vector<uint8_t>()> source) {
  rt().common_source = std::move(source);
}

void ChainTo(std::string_view program) {
  detail::Runtime& r = rt();
  machine::Machine& pc = detail::m();
  std::string ext;
  // Looked up before anything is given up, so a handler for a missing program still finds the
  // files open. ext is needed again for the machine's program name.
  std::string host = detail::find_chain_target(pc, program, ext);
  if (host.empty()) detail::chain_failed(RtError::file_not_found);

  std::vector<uint8_t> bytes;
  // The source runs while the files are still open and before the queued screen requests are
  // flushed.
  if (r.common_source) bytes = r.common_source();
  detail::close_files_quietly();
  detail::flush_service_requests();

  machine::Fd memfd;
  if (r.common_source) {
    // No MFD_CLOEXEC: the descriptor is the hand-over and must survive the exec.
    memfd.reset(::memfd_create("COMMON", 0));
    // The variable is set only after a complete write, so a failure here leaves no half-filled
    // hand-over named in the environment.
    if (memfd.get() < 0 || !detail::write_all(memfd.get(), bytes))
      detail::chain_failed(RtError::out_of_memory);
    ::setenv(detail::kCommonFdVar, std::to_string(memfd.get()).c_str(), 1);
  } else {
    ::unsetenv(detail::kCommonFdVar);
  }
  // The next program finds the mouse as if no program had asked it.
  pc.mouse().release();
  pc.memory().touch();
  // A successful exec discards this process's memory, and with it any text still in the stdio
  // buffers.
  std::fflush(stdout);
  std::fflush(stderr);

  // execve takes a writable, NUL-terminated argument. The list holds just the program's path, so
  // the next program's Arguments() is empty.
  std::vector<char> arg0(host.begin(), host.end());
  arg0.push_back('\0');
  char* args[] = {arg0.data(), nullptr};
  // The machine names the program this process becomes (the list of sessions shows it),
  // and names this one again if it stays.
  const std::string was = pc.dos().program();
  pc.dos().set_program(pc.dos().program_name(program, ext, host));
  ::execve(host.c_str(), args, environ);

  // Reached only when execve has failed. errno is saved first because the clean-up calls below may
  // change it.
  int err = errno;
  pc.dos().set_program(was);
  ::unsetenv(detail::kCommonFdVar);
  // Closed by hand: chain_failed does not return, and its exit would not run this local's
  // destructor.
  memfd.reset();
  detail::chain_failed(err == ENOENT ? RtError::file_not_found : detail::from_errno(err));
}

void EndProgram(int exit_code) {
  detail::Runtime& r = rt();
  detail::close_files_quietly();
  // Works without a machine too, where m() would end the program with an error instead of
  // exit_code.
  if (r.pc) {
    r.pc->mouse().release();
    r.pc->memory().touch();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // std::exit also destroys function-local statics, and that is when the screen-buffer link sends
  // what is still queued. The Runtime was built before the link, so it is still alive then.
  std::exit(exit_code);
}

std::string GetEnvironment(std::string_view name) {
  // Upper-cased first, so "path" and "PATH" ask for the same variable.
  return detail::m().dos().environment(machine::ascii_upper(name));
}

std::string CurrentDate() {
  int year = 0, month = 0, day = 0;
  detail::m().dos().date(year, month, day);
  char text[32];
  // Month first with leading zeros: 9 March 1987 gives "03-09-1987".
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year);
  return text;
}

// Strings here are owned values; there is no string space to compact.
void CompactStrings() {}

}  // namespace pc
