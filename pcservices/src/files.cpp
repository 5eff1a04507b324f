// Numbered files on the machine's drives: lines and values in, lines out, fixed-length records.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "machine/bytes.h"
#include "machine/decimal.h"
#include "machine/dos.h"
#include "machine/memory.h"
#include "machine/replace.h"
#include "machine/video.h"
#include "printer.h"
#include "rt_state.h"

namespace pc {
namespace detail {

namespace {
constexpr int kMaxFiles = 15;
constexpr int kMaxRecord = 16'777'215;
constexpr uint8_t kCtrlZ = 0x1A;  // DOS's end-of-text mark

void read_console_line(struct NumberedFile& f);

struct NumberedFile {
  std::string name;  // as the program named it, for error messages
  char mode = 'I';
  // A device is no host file: the console, NUL (fd -1 for both), or a printer's connection.
  machine::Device device = machine::Device::none;
  int fd = -1;
  int record_length = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  // Input files read through a buffer.
  std::vector<uint8_t> buf;
  size_t pos = 0;
  size_t len = 0;
  bool at_end = false;
  bool read_error = false;
  int line = 1;       // line of the next byte
  int last_line = 0;  // line of the last value or line read
  bool last_number = false;
  bool record_short = false;  // the last record read reached past the end
  // Output that replaces its file whole when it is closed; write_failed keeps the old file.
  std::optional<machine::Replacement> replacement;
  bool write_failed = false;

  int peek() {
    if (pos == len && !at_end) fill();
    if (pos == len) return -1;
    return buf[pos] == kCtrlZ ? -1 : buf[pos];
  }
  int get() {
    int c = peek();
    if (c >= 0) ++pos;
    return c;
  }
  void fill() {
    if (buf.empty()) buf.resize(4096);
    if (device == machine::Device::console) return read_console_line(*this);
    if (device == machine::Device::nul) {
      at_end = true;
      return;
    }
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_error = true;
      if (n <= 0) {
        at_end = true;
        pos = len = 0;
        return;
      }
      pos = 0;
      len = static_cast<size_t>(n);
      return;
    }
  }
  // CR LF, a lone CR or a lone LF ends a line.
  void take_line_end() {
    int c = get();
    if (c == '\r' && peek() == '\n') get();
    ++line;
  }
  void take_delimiter() {
    int c = peek();
    if (c == ',') get();
    else if (c == '\r' || c == '\n') take_line_end();
  }
};

// What a program writes to the console device goes out as DOS writes it: at the cursor, each
// character as the BIOS teletype puts it (the cell keeps its colour; CR, LF, BS and BEL do what
// they do), scrolling at the bottom.
void console_out(std::string_view bytes) {
  machine::Machine& pc = m();
  for (const char c : bytes) pc.video().teletype(static_cast<uint8_t>(c));
  pc.memory().touch();
}

// A line typed at the keyboard, echoed as DOS's console input echoes it: Backspace takes the last
// character back, Enter ends the line, Ctrl-Z at the start of a line ends the file.
void read_console_line(NumberedFile& f) {
  std::string line;
  for (;;) {
    const std::string key = ReadKey();
    if (key.empty() || key[0] == '\0') continue;  // the keys of no character
    const auto c = static_cast<uint8_t>(key[0]);
    if (c == '\r') {
      console_out("\r\n");
      line += "\r\n";
      break;
    }
    if (c == kCtrlZ && line.empty()) {
      console_out("^Z\r\n");
      f.at_end = true;
      f.pos = f.len = 0;
      return;
    }
    if (c == '\b') {
      if (!line.empty()) {
        line.pop_back();
        console_out("\b \b");
      }
      continue;
    }
    if (c < 0x20 || line.size() + 2 >= f.buf.size()) continue;
    line += static_cast<char>(c);
    console_out(key.substr(0, 1));
  }
  std::copy(line.begin(), line.end(), f.buf.begin());
  f.pos = 0;
  f.len = line.size();
}

// Writes all of bytes to the file or device; false with errno set when it cannot.
bool write_out(NumberedFile& f, std::string_view bytes) {
  if (f.device == machine::Device::console) {
    console_out(bytes);
    return true;
  }
  if (f.device == machine::Device::nul) return true;
  const bool printer = f.device != machine::Device::none;
  while (!bytes.empty()) {
    // A printer whose host went away is an error of the write, not a signal that ends the
    // program.
    const ssize_t n = printer ? ::send(f.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                              : ::write(f.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::array<std::optional<NumberedFile>, kMaxFiles + 1>& open_files() {
  static std::array<std::optional<NumberedFile>, kMaxFiles + 1> files;
  return files;
}

// A replacement not closed through CloseFile keeps the old file: the program ended before it
// was done.
void close_one(std::optional<NumberedFile>& f) {
  if (f && f->fd >= 0 && !f->replacement) ::close(f->fd);
  f.reset();
}

// Names a file in the message of an error that ends the program, for one operation.
class Subject {
 public:
  explicit Subject(std::string_view name) { rt().error_subject = std::string(name); }
  explicit Subject(const NumberedFile* f) {
    if (f != nullptr) rt().error_subject = f->name;
  }
  ~Subject() { rt().error_subject.clear(); }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
};

// The open file of that number in one of the modes, or nullptr after raising the error.
NumberedFile* file_for(int number, std::string_view modes) {
  if (number < 1 || number > kMaxFiles || !open_files()[static_cast<size_t>(number)]) {
    RaiseError(RtError::bad_file_number);
    return nullptr;
  }
  NumberedFile& f = *open_files()[static_cast<size_t>(number)];
  if (modes.find(f.mode) == std::string_view::npos) {
    RaiseError(RtError::bad_file_mode);
    return nullptr;
  }
  return &f;
}

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_line_end(int c) { return c == '\r' || c == '\n'; }

// BASIC's VAL: sign, digits, point, fraction, exponent (E or D). whole says whether the
// text held nothing else.
double parse_number(std::string_view s, bool& whole) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) {
    whole = false;
    return 0.0;
  }
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp_digits;
    if (exp_digits > 0) i = j;
  }
  std::string text(s.substr(start, i - start));
  for (char& c : text)
    if (c == 'D' || c == 'd') c = 'E';
  size_t rest = i;
  while (rest < s.size() && is_blank(s[rest])) ++rest;
  whole = rest == s.size();
  return std::strtod(text.c_str(), nullptr);
}

// The next value as INPUT # reads it. numeric: a number ends at a blank as well.
std::optional<std::string> read_item(NumberedFile& f, bool numeric) {
  for (int c = f.peek(); is_blank(c) || is_line_end(c); c = f.peek()) {
    if (is_blank(c)) f.get();
    else f.take_line_end();
  }
  if (f.peek() < 0) {
    RaiseError(f.read_error ? RtError::device_io_error : RtError::input_past_end);
    return std::nullopt;
  }
  f.last_line = f.line;
  std::string item;
  if (numeric) {
    for (int c = f.peek(); c >= 0 && !is_blank(c) && c != ',' && !is_line_end(c); c = f.peek())
      item.push_back(static_cast<char>(f.get()));
    while (is_blank(f.peek())) f.get();
  } else if (f.peek() == '"') {
    f.get();
    for (int c = f.get(); c >= 0 && c != '"'; c = f.get()) item.push_back(static_cast<char>(c));
    // Anything between the closing quote and the delimiter is dropped.
    for (int c = f.peek(); c >= 0 && c != ',' && !is_line_end(c); c = f.peek()) f.get();
  } else {
    for (int c = f.peek(); c >= 0 && c != ',' && !is_line_end(c); c = f.peek())
      item.push_back(static_cast<char>(f.get()));
    while (!item.empty() && is_blank(item.back())) item.pop_back();
  }
  f.take_delimiter();
  return item;
}

bool same_file(const NumberedFile& f, const struct stat& st) {
  return f.dev == st.st_dev && f.ino == st.st_ino;
}

std::string_view base_name(std::string_view path) {
  size_t sep = path.find_last_of("\\/:");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}
}  // namespace

void close_files_quietly() {
  for (auto& f : open_files()) close_one(f);
}

}  // namespace detail

namespace {

enum class Kind { usual, existing, replacement };

// A device's file: the console for lines in and out, NUL for anything, a printer for output
// (its host's connection), no serial port at all.
void open_device(int number, std::string_view name, char mode, int record_length,
                 machine::Device device) {
  using machine::Device;
  detail::NumberedFile f;
  f.name = std::string(name);
  f.mode = mode;
  f.device = device;
  f.record_length = record_length;
  switch (device) {
    case Device::console:
      if (mode == 'R') return RaiseError(RtError::bad_file_mode);
      break;
    case Device::nul: break;
    case Device::lpt1:
    case Device::lpt2:
    case Device::lpt3: {
      if (mode != 'O') return RaiseError(RtError::bad_file_mode);
      machine::Fd printer = detail::connect_printer(detail::m(), device, detail::rt().program_name);
      if (!printer) return RaiseError(RtError::device_timeout);
      f.fd = printer.release();
      break;
    }
    default: return RaiseError(RtError::device_timeout);
  }
  detail::open_files()[static_cast<size_t>(number)] = std::move(f);
}

void open(int number, std::string_view name, char mode, int record_length, Kind kind) {
  using detail::open_files;
  const detail::Subject subject(name);
  mode = machine::ascii_upper(mode);
  if (number < 1 || number > detail::kMaxFiles) {
    RaiseError(RtError::bad_file_number);
    return;
  }
  if (open_files()[static_cast<size_t>(number)]) {
    RaiseError(RtError::file_already_open);
    return;
  }
  if (mode != 'I' && mode != 'O' && mode != 'R') {
    RaiseError(RtError::bad_file_mode);
    return;
  }
  if (mode == 'R' && record_length < 1) {
    RaiseError(RtError::illegal_function_call);
    return;
  }
  if (const machine::Device d = machine::device_of(name); d != machine::Device::none)
    return open_device(number, name, mode, record_length, d);
  if (!machine::valid_83(detail::base_name(name))) {
    RaiseError(RtError::bad_file_name);
    return;
  }
  std::string host;
  machine::DosError de =
      detail::m().dos().resolve(name, host, mode == 'I' || kind == Kind::existing);
  if (de != machine::DosError::none) {
    RaiseError(detail::from_dos(de));
    return;
  }

  // Two numbers on one file only for reading: checked before 'O' truncates anything (and only
  // when another number is open: a search's files are opened one at a time).
  struct stat st {};
  const bool others = std::any_of(open_files().begin(), open_files().end(),
                                  [](const auto& f) { return f.has_value(); });
  if (others && ::stat(host.c_str(), &st) == 0) {
    for (auto& other : open_files())
      if (other && detail::same_file(*other, st) && (mode != 'I' || other->mode != 'I')) {
        RaiseError(RtError::file_already_open);
        return;
      }
  }

  int fd = -1;
  std::optional<machine::Replacement> replacement;
  if (kind == Kind::existing) {
    // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
    fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } else if (kind == Kind::replacement) {
    replacement.emplace();
    if (replacement->open(host)) fd = replacement->fd();
  } else switch (mode) {
      case 'I': fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC); break;
      case 'O': fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); break;
      default:
        fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == EACCES || errno == EROFS))
          fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        break;
    }
  if (fd < 0) {
    RaiseError(detail::from_errno(errno));
    return;
  }
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (kind == Kind::existing && !S_ISREG(st.st_mode))) {
    if (!replacement) ::close(fd);
    RaiseError(RtError::permission_denied);
    return;
  }
  detail::NumberedFile f;
  f.name = std::string(name);
  f.mode = mode;
  f.fd = fd;
  f.record_length = record_length;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.replacement = std::move(replacement);
  open_files()[static_cast<size_t>(number)] = std::move(f);
}

}  // namespace

void OpenFile(int number, std::string_view name, char mode, int record_length) {
  open(number, name, mode, record_length, Kind::usual);
}

void OpenExisting(int number, std::string_view name, int record_length) {
  open(number, name, 'R', record_length, Kind::existing);
}

void OpenReplacement(int number, std::string_view name) {
  open(number, name, 'O', 0, Kind::replacement);
}

std::string ReadLine(int number) { return ReadLine(number, std::string::npos); }

std::string ReadLine(int number, std::size_t limit) {
  detail::NumberedFile* f = detail::file_for(number, "I");
  const detail::Subject subject(f);
  if (f == nullptr) return {};
  if (f->peek() < 0) {
    RaiseError(f->read_error ? RtError::device_io_error : RtError::input_past_end);
    return {};
  }
  f->last_line = f->line;
  std::string line;
  for (int c = f->peek(); c >= 0 && !detail::is_line_end(c) && line.size() < limit; c = f->peek())
    line.push_back(static_cast<char>(f->get()));
  if (detail::is_line_end(f->peek())) f->take_line_end();
  return line;
}

std::string ReadField(int number) {
  detail::NumberedFile* f = detail::file_for(number, "I");
  const detail::Subject subject(f);
  if (f == nullptr) return {};
  std::optional<std::string> item = detail::read_item(*f, false);
  if (!item) return {};
  detail::parse_number(*item, f->last_number);
  return *item;
}

namespace {

// The next field as INPUT # reads a number (0 for a text that is not one); nothing when no
// field could be read. The caller names the file for its errors.
std::optional<double> read_number(detail::NumberedFile* f) {
  if (f == nullptr) return std::nullopt;
  std::optional<std::string> item = detail::read_item(*f, true);
  if (!item) return std::nullopt;
  const double v = detail::parse_number(*item, f->last_number);
  return f->last_number ? v : 0.0;
}

}  // namespace

int16_t ReadInteger(int number) {
  detail::NumberedFile* f = detail::file_for(number, "I");
  const detail::Subject subject(f);
  const std::optional<double> read = read_number(f);
  if (!read) return 0;
  const double v = machine::nearest_even(*read);  // to the nearest, halves to even, as CINT
  if (!(v >= -32768.0 && v <= 32767.0)) {
    RaiseError(RtError::overflow);
    return 0;
  }
  return static_cast<int16_t>(v);
}

float ReadSingle(int number) {
  detail::NumberedFile* f = detail::file_for(number, "I");
  const detail::Subject subject(f);
  const std::optional<double> v = read_number(f);
  if (!v) return 0.0f;
  if (!(std::fabs(*v) <= static_cast<double>(FLT_MAX))) {
    RaiseError(RtError::overflow);
    return 0.0f;
  }
  return static_cast<float>(*v);
}

bool LastFieldWasNumber(int number) {
  detail::NumberedFile* f = detail::file_for(number, "I");
  const detail::Subject subject(f);
  return f != nullptr && f->last_number;
}

int LineNumber(int number) {
  detail::NumberedFile* f = detail::file_for(number, "I");
  const detail::Subject subject(f);
  return f == nullptr ? 0 : f->last_line;
}

bool EndOfFile(int number) {
  detail::NumberedFile* f = detail::file_for(number, "IR");
  const detail::Subject subject(f);
  if (f == nullptr) return false;
  return f->mode == 'I' ? f->peek() < 0 : f->record_short;
}

std::string ReadRecord(int number, int record) {
  detail::NumberedFile* f = detail::file_for(number, "R");
  const detail::Subject subject(f);
  if (f == nullptr) return {};
  if (record < 1 || record > detail::kMaxRecord) {
    RaiseError(RtError::bad_record_number);
    return {};
  }
  std::string bytes;
  try {
    bytes.assign(static_cast<size_t>(f->record_length), '\0');
  } catch (const std::bad_alloc&) {
    RaiseError(RtError::out_of_memory);
    return {};
  }
  if (f->device == machine::Device::nul) {
    f->record_short = true;
    return bytes;
  }
  const off_t start = static_cast<off_t>(record - 1) * f->record_length;
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n =
        ::pread(f->fd, bytes.data() + got, bytes.size() - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      RaiseError(RtError::device_io_error);
      return {};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  f->record_short = got < bytes.size();
  return bytes;
}

void WriteRecord(int number, int record, std::string_view bytes) {
  detail::NumberedFile* f = detail::file_for(number, "R");
  const detail::Subject subject(f);
  if (f == nullptr) return;
  if (record < 1 || record > detail::kMaxRecord) return RaiseError(RtError::bad_record_number);
  if (f->device == machine::Device::nul) return;
  std::string whole(bytes.substr(0, static_cast<size_t>(f->record_length)));
  whole.resize(static_cast<size_t>(f->record_length), '\0');
  const off_t start = static_cast<off_t>(record - 1) * f->record_length;
  size_t done = 0;
  while (done < whole.size()) {
    const ssize_t n =
        ::pwrite(f->fd, whole.data() + done, whole.size() - done, start + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A file that could be opened only for reading takes no record.
    if (n < 0 && errno == EBADF) return RaiseError(RtError::permission_denied);
    if (n <= 0) return RaiseError(n == 0 ? RtError::disk_full : detail::from_errno(errno));
    done += static_cast<size_t>(n);
  }
}

namespace {

// Ends a wait for a lock: a signal of the waiting thread's own, sent by a timer at the wait's
// end, so the thread sleeps until the lock is free or the time is up, never looking meanwhile.
constexpr int kLockTimeUp = SIGALRM;
void lock_time_up(int) {}

class LockTimer {
 public:
  explicit LockTimer(std::chrono::milliseconds wait) {
    struct sigaction sa {};
    sa.sa_handler = lock_time_up;  // no SA_RESTART: the waiting fcntl returns EINTR
    sigemptyset(&sa.sa_mask);
    ::sigaction(kLockTimeUp, &sa, &old_);
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = kLockTimeUp;
    ev._sigev_un._tid = static_cast<pid_t>(::gettid());
    armed_ = ::timer_create(CLOCK_MONOTONIC, &ev, &timer_) == 0;
    if (!armed_) return;
    itimerspec at{};
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(wait);
    at.it_value.tv_sec = static_cast<time_t>(s.count());
    at.it_value.tv_nsec = static_cast<long>((wait - s).count()) * 1'000'000;
    ::timer_settime(timer_, 0, &at, nullptr);
  }
  ~LockTimer() {
    if (armed_) ::timer_delete(timer_);
    ::sigaction(kLockTimeUp, &old_, nullptr);
  }
  LockTimer(const LockTimer&) = delete;
  LockTimer& operator=(const LockTimer&) = delete;
  bool armed() const { return armed_; }

 private:
  struct sigaction old_ {};
  timer_t timer_{};
  bool armed_ = false;
};

// The records' bytes, for a lock; false after raising the error for a range that is none.
bool record_range(const detail::NumberedFile& f, int first, int last, struct flock& range) {
  if (first < 1 || last < first || last > detail::kMaxRecord) {
    RaiseError(RtError::bad_record_number);
    return false;
  }
  range = {};
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(first - 1) * f.record_length;
  range.l_len = static_cast<off_t>(last - first + 1) * f.record_length;
  return true;
}

}  // namespace

void LockRecords(int number, int first, int last, std::chrono::milliseconds wait) {
  detail::NumberedFile* f = detail::file_for(number, "R");
  const detail::Subject subject(f);
  struct flock range {};
  if (f == nullptr || !record_range(*f, first, last, range)) return;
  if (f->device == machine::Device::nul) return;
  range.l_type = F_WRLCK;
  // A lock of the open file (not of the process, as POSIX locks are): a program's two numbers
  // on one file, or two threads, do not share it, and NFSv4 and SMB carry it to other hosts.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (::fcntl(f->fd, F_OFD_SETLK, &range) == 0) return;
  if (errno == EAGAIN || errno == EACCES) {
    const LockTimer timer(wait);
    while (timer.armed()) {
      if (::fcntl(f->fd, F_OFD_SETLKW, &range) == 0) return;
      if (errno != EINTR || std::chrono::steady_clock::now() >= deadline) break;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EACCES) errno = EACCES;
  }
  // Held by someone else all the while, or a file opened only for reading: as DOS's sharing
  // violation, "Permission denied".
  if (errno == EACCES || errno == EBADF) return RaiseError(RtError::permission_denied);
  RaiseError(detail::from_errno(errno));
}

void UnlockRecords(int number, int first, int last) {
  detail::NumberedFile* f = detail::file_for(number, "R");
  const detail::Subject subject(f);
  struct flock range {};
  if (f == nullptr || !record_range(*f, first, last, range)) return;
  if (f->device == machine::Device::nul) return;
  range.l_type = F_UNLCK;
  if (::fcntl(f->fd, F_OFD_SETLK, &range) != 0) RaiseError(detail::from_errno(errno));
}

void WriteFileLine(int number, std::string_view text) {
  detail::NumberedFile* f = detail::file_for(number, "O");
  const detail::Subject subject(f);
  if (f == nullptr) return;
  std::string line(text);
  line += "\r\n";
  if (!detail::write_out(*f, line)) {
    f->write_failed = true;
    RaiseError(detail::from_errno(errno));
  }
}

void CloseFile(int number) {
  if (number < 1 || number > detail::kMaxFiles) {
    RaiseError(RtError::bad_file_number);
    return;
  }
  auto& slot = detail::open_files()[static_cast<size_t>(number)];
  if (slot && slot->replacement && !slot->write_failed) {
    const detail::Subject subject(&*slot);
    machine::Replacement done = std::move(*slot->replacement);
    slot.reset();
    if (!done.commit()) RaiseError(detail::from_errno(errno));
    return;
  }
  detail::close_one(slot);
}

void CloseAllFiles() {
  for (int number = 1; number <= detail::kMaxFiles; ++number) CloseFile(number);
}

}  // namespace pc
