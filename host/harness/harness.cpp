/*
 * Boots a machine inside the calling process, feeds it command lines and keys through a Session,
 * and reads its screen back as text and attributes. Impl holds the state they share: drives
 * without a folder get temporary ones before boot, and the session starts once the machine is up.
 * Screen reads capture the live machine until power-off, then use the frame saved at that moment.
 * When boot fails there is no session, so input is dropped and waits return at once; m() may be
 * used only after booted() is true.
 */
#include "host/harness.h"

#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/cp437.h"
#include "machine/dos.h"
#include "machine/fd.h"
#include "screen.h"
#include "session.h"

#ifndef PCHOST_PROGRAM_DIR
#error "PCHOST_PROGRAM_DIR names the build's program folder"
#endif

using machine::Fd;

namespace host {

std::string program_dir() { return PCHOST_PROGRAM_DIR; }

// HOST programs get the test process's own standard files: it has no terminal to lend them.
struct OwnFiles : TerminalLender {
  int tty() const override { return -1; }
  void lend() override {}
  void take_back(std::string_view /*program*/, int /*status*/) override {}
  void cut_short() override {}
};

// The session is declared after the machine, the null input and the lender it is given, so it is
// destroyed before them.
struct Harness::Impl {
  machine::Config cfg;
  std::unique_ptr<machine::Machine> m;
  std::string error;
  std::vector<std::string> temp_dirs;
  Fd null_in;
  OwnFiles own_files;
  std::unique_ptr<Session> session;
  // Also set when boot fails, so power_off() neither captures nor stops a machine that is not
  // there.
  bool off = false;
  Frame last;  // the screen at power-off, for reads after it

  Frame frame() const { return off || !m ? last : capture(*m); }
};

machine::Config Harness::config() {
  machine::Config cfg = machine::Config::defaults();
  // Index 2 is drive C:. Present with an empty root, it makes the constructor supply a temporary
  // folder.
  cfg.drives[2] = {true, ""};
  cfg.program_path = {program_dir()};
  return cfg;
}

Harness::Harness(machine::Config cfg) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  // Starts at C:, so A: and B: are left as configured. For i = 2 and no TMPDIR the template is
  // /tmp/pchost-drive-c-XXXXXX; mkdtemp overwrites the X's in place, so tmpl then holds the real
  // path.
  for (size_t i = 2; i < cfg.drives.size(); ++i) {
    if (!cfg.drives[i].present || !cfg.drives[i].root.empty()) continue;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/pchost-drive-" + static_cast<char>('a' + i) + "-XXXXXX";
    // Folders made for earlier drives are already in temp_dirs, so the destructor still removes
    // them.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      impl.error = "cannot create a folder for drive " + std::string(1, static_cast<char>('A' + i));
      impl.off = true;
      return;
    }
    impl.temp_dirs.push_back(tmpl);
    cfg.drives[i].root = tmpl;
  }
  if (cfg.program_path.empty()) cfg.program_path = {program_dir()};
  // Saved after the roots are filled in, so that drive_root() can report the temporary folders.
  impl.cfg = cfg;
  impl.m = machine::Machine::boot(cfg, impl.error);
  if (!impl.m) {
    impl.off = true;
    return;
  }
  // The settings carry just the descriptor number, so Impl keeps the file open for as long as the
  // session may use it.
  impl.null_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  SessionSettings s;
  s.stdio.in = impl.null_in.get();
  s.lender = &impl.own_files;
  impl.session = std::make_unique<Session>(*impl.m, s);
  impl.session->start();
}

Harness::~Harness() { power_off(); }

bool Harness::booted() const { return impl_->m != nullptr; }
const std::string& Harness::boot_error() const { return impl_->error; }
machine::Machine& Harness::m() { return *impl_->m; }

void Harness::run(std::string_view command_line) {
  if (impl_->session) impl_->session->enqueue(std::string(command_line));
}

bool Harness::type(std::string_view keys, std::string* error) {
  std::vector<ScriptItem> items;
  std::string e;
  // The whole text is parsed before anything is queued: a mistake anywhere in it means no key is
  // typed.
  if (!parse_keys(keys, items, e)) {
    if (error != nullptr) *error = e;
    return false;
  }
  if (impl_->session) impl_->session->add_keys(std::move(items));
  return true;
}

// Queues the code pair as it is, without going through parse_keys().
void Harness::type_key(uint8_t ascii, uint8_t scan) {
  if (impl_->session)
    impl_->session->add_keys({ScriptItem{ScriptItem::Kind::key, {ascii, scan}, {}}});
}

bool Harness::wait_idle(std::chrono::milliseconds timeout) {
  if (!impl_->session) return true;
  return impl_->session->wait_until([&] { return impl_->session->idle(); }, timeout);
}

// An empty result means either a timeout or no session; booted() tells a failed boot apart.
std::optional<int> Harness::wait_done(std::chrono::milliseconds timeout) {
  if (!impl_->session) return std::nullopt;
  if (!impl_->session->wait_until([&] { return impl_->session->done(); }, timeout))
    return std::nullopt;
  return impl_->session->status();
}

bool Harness::running() const { return impl_->session && impl_->session->running(); }
int Harness::programs_run() const { return impl_->session ? impl_->session->programs_run() : 0; }

std::string Harness::row(int r) const {
  const Frame f = impl_->frame();
  std::string out;
  for (int c = 0; c < kCols; ++c) out += static_cast<char>(f.ch(r, c));
  return out;
}

// All rows come from one frame, so they show the same moment; calling row() for each would capture
// anew every time.
std::vector<std::string> Harness::rows() const {
  std::vector<std::string> out;
  const Frame f = impl_->frame();
  for (int r = 0; r < kRows; ++r) {
    std::string row;
    for (int c = 0; c < kCols; ++c) row += static_cast<char>(f.ch(r, c));
    out.push_back(row);
  }
  return out;
}

std::string Harness::screen() const {
  std::string out;
  for (const auto& r : rows()) {
    if (!out.empty()) out += '\n';
    out += r;
  }
  return out;
}

std::string Harness::screen_utf8() const {
  const std::string d = dump();
  // Keeps the dump up to its first blank line, with the last row's newline: "AB\nCD\n\nrest" is
  // found at 5 and cut to 6 characters, "AB\nCD\n". Without a blank line, npos + 1 wraps to 0 and
  // the result is empty.
  return d.substr(0, d.find("\n\n") + 1);
}

// Each call captures a whole frame, so two calls on a running machine may see different screens.
uint8_t Harness::ch(int r, int c) const { return impl_->frame().ch(r, c); }
uint8_t Harness::attr(int r, int c) const { return impl_->frame().attr(r, c); }

std::string Harness::attrs(int r) const {
  const Frame f = impl_->frame();
  std::string out;
  for (int c = 0; c < kCols; ++c) out += static_cast<char>(f.attr(r, c));
  return out;
}

std::string Harness::line(int r) const {
  // Trimming bytes after the conversion cannot split a character, since 0x20 does not occur inside
  // a UTF-8 multibyte sequence.
  std::string text = machine::cp437_to_utf8(row(r));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int Harness::cursor_row() const { return impl_->frame().cursor_row; }
int Harness::cursor_col() const { return impl_->frame().cursor_col; }
bool Harness::cursor_visible() const { return impl_->frame().cursor_visible; }
uint8_t Harness::video_mode() const { return impl_->frame().mode; }
std::string Harness::dump() const { return dump_text(impl_->frame()); }

std::string Harness::drive_root(char letter) const {
  // 'c' and 'C' both give 2. The cast matters because toupper is undefined for negative char
  // values.
  const int d = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (d < 0 || d > 25) return {};
  const auto& drive = impl_->cfg.drives[static_cast<size_t>(d)];
  return drive.present ? drive.root : std::string();
}

std::string Harness::host_path(std::string_view dos_path, bool must_exist) const {
  // After power-off no path resolves, so read_file() and write_file() fail too.
  if (impl_->off || !impl_->m) return {};
  std::string host;
  if (impl_->m->dos().resolve(dos_path, host, must_exist) != machine::DosError::none) return {};
  return host;
}

std::optional<std::string> Harness::read_file(std::string_view dos_path) const {
  const std::string path = host_path(dos_path, true);
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Harness::write_file(std::string_view dos_path, std::string_view bytes) {
  // The file need not exist yet, so a new one can be created.
  const std::string path = host_path(dos_path, false);
  if (path.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The session is stopped first, the screen is captured while the machine still has power, and the
// folders go last, once nothing runs on them. A second call, such as the destructor's after an
// explicit one, finds nothing left to do.
void Harness::power_off() {
  Impl& impl = *impl_;
  if (impl.session) {
    impl.session->stop();
    impl.session.reset();
  }
  if (impl.m && !impl.off) {
    impl.last = capture(*impl.m);
    impl.off = true;
    impl.m->power_off();
  }
  for (const auto& d : impl.temp_dirs) {
    // The error code keeps a failed removal from throwing, which would end the process when called
    // from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
  impl.temp_dirs.clear();
}

}  // namespace host
