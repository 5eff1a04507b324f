/*
 * Reads command lines from the keyboard or a command file and carries them out in the manner of
 * COMMAND.COM on the emulated machine. Whatever the source, a line goes through execute(), which
 * tries a drive change, the built-in commands, a nested interpreter and last a program or command
 * file. The Flow it returns tells the caller to go on, to leave, or to put another command file in
 * place of the current one. Programs are run by the ProgramRunner, while the status, the program
 * name, the ECHO state and the prompt depth are kept here between lines.
 */
#include "interpreter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "machine/bytes.h"
#include "machine/dos.h"
#include "machine/fd.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/mouse.h"
#include "machine/video.h"

using machine::Fd;

namespace host {
namespace {

using namespace std::chrono_literals;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

using machine::ascii_upper;

bool iequals(std::string_view a, std::string_view b) { return ascii_upper(a) == ascii_upper(b); }

// The word an internal command is known by ends where DOS ends it: "CD.." and "CD\" are CD.
size_t verb_length(std::string_view s) {
  // Anything but a letter or digit ends the word, so "CD\SUB" gives 2 and leaves "\SUB" as the
  // argument.
  size_t i = 0;
  while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// A program name runs up to a blank or a switch character: "COMMAND/C" names COMMAND.
size_t name_length(std::string_view s) {
  size_t i = 0;
  // Backslash, colon and dot are not among the ends, so "B:\EXEC.COM/X" yields the whole path
  // "B:\EXEC.COM".
  while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '/' && s[i] != ';' && s[i] != ',' &&
         s[i] != '=' && s[i] != '+')
    ++i;
  return i;
}

bool has_extension(std::string_view name) {
  const auto slash = name.find_last_of("\\/:");
  const auto dot = name.rfind('.');
  // The dot must come after the last separator and have something behind it: "A.B\PROG" and
  // "PROG." have no extension, and neither has "..".
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) &&
         dot + 1 < name.size() && name.substr(dot) != "." && name.substr(dot) != "..";
}

}  // namespace

// ---------------------------------------------------------------- command files

bool FileLineReader::open(const std::string& host_path) {
  Fd fd(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The check follows the append, so slightly more than 1048576 bytes may be kept; the text is
    // then cut wherever that block ended, perhaps inside a line.
    if (text.size() > (1u << 20)) break;  // no command file is that long; read no further
  }
  set_text(text);
  return true;
}

// Byte 0x1A ends the text as it does in DOS files; without one, find() gives npos and substr()
// takes everything. Reading starts again at the first line.
void FileLineReader::set_text(std::string_view text) {
  const auto eof = text.find('\x1A');
  text_ = std::string(text.substr(0, eof));
  pos_ = 0;
}

// A last line without a newline is still returned, and a newline at the very end adds no empty
// line: "A\r\nB" gives "A", then "B", then false, as pos_ has passed the size.
bool FileLineReader::next(std::string& line) {
  if (pos_ >= text_.size()) return false;
  auto nl = text_.find('\n', pos_);
  if (nl == std::string::npos) nl = text_.size();
  line = text_.substr(pos_, nl - pos_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  pos_ = nl + 1;
  return true;
}

// Only spaces separate arguments; a tab or a quote stays part of the word it stands in. Runs of
// spaces make no empty arguments.
std::vector<std::string> split_arguments(std::string_view tail) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && tail[i] == ' ') ++i;
    const size_t start = i;
    while (i < tail.size() && tail[i] != ' ') ++i;
    if (i > start) out.emplace_back(tail.substr(start, i - start));
  }
  return out;
}

// ---------------------------------------------------------------- interpreter

Interpreter::Interpreter(machine::Machine& m, ProgramRunner& runner) : m_(m), runner_(runner) {}

bool Interpreter::stopped() const { return (stop_ != nullptr && stop_->load()) || !m_.powered(); }

void Interpreter::write(std::string_view text) {
  for (char c : text) m_.video().put_char(static_cast<uint8_t>(c), 0x07);
  m_.memory().touch();
}

// Gives a bare LF the CR the screen needs, so "a\n" is written as "a\r\n". The last byte is
// remembered in output_cr_ across calls, so a CR at the end of one piece and the LF at the start
// of the next are not given a second CR.
void Interpreter::program_output(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n' && !output_cr_) out += '\r';
    out += c;
    output_cr_ = c == '\r';
  }
  write(out);
}

void Interpreter::not_found() {
  status_ = kExitNotFound;
  std::lock_guard lock(name_mu_);
  last_program_.clear();  // the status is no program's now
}

std::string Interpreter::last_program() const {
  // A copy is returned, so the caller needs no lock once the call is over.
  std::lock_guard lock(name_mu_);
  return last_program_;
}

std::string describe_status(int status) {
  // A status of 128 plus a signal number stands for death by that signal, as in the shells: 137 is
  // signal 9. The range taken is 129 to 192, signals 1 to 64; other values are shown as plain
  // statuses.
  if (status > 128 && status < 128 + 65) {
    const char* name = ::strsignal(status - 128);
    return "signal " + std::to_string(status - 128) +
           (name != nullptr ? std::string(" (") + name + ")" : std::string());
  }
  return "status " + std::to_string(status);
}

std::string start_error_text(int error) {
  switch (error) {
    case ENOEXEC: return "not a program";
    case EACCES:
    case EPERM: return "access denied";
    case ENOENT: return "file not found";
    case ETXTBSY: return "file in use";
    case ENOMEM:
    case E2BIG: return "not enough memory";
    default: {
      std::string text = std::strerror(error);
      // The system's message follows "Cannot run NAME: ", so its first letter is made small like
      // the fixed texts above.
      if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}

std::string_view refusal_text(HostRefusal why) {
  switch (why) {
    case HostRefusal::none: break;
    case HostRefusal::network: return "HOST is off while the PC is on the network (--allow-host)";
    case HostRefusal::site: return "HOST is off on the site's machines (pchost serve --allow-host)";
  }
  return {};
}

void Interpreter::new_line_if_needed() {
  if (m_.video().cursor_col() != 0) write("\r\n");
}

void Interpreter::show_prompt() {
  new_line_if_needed();
  write(prompt());
  // The line is typed at the cursor, keys typed ahead too: a program that ended with it hidden
  // must not hide it.
  m_.video().set_cursor_visible(true);
}

// Drive 0 asks for the current drive here, whereas cmd_cd() passes 1 for A:. The directory comes
// without its leading backslash, which is added: SUB on B: gives "B:\SUB>".
std::string Interpreter::prompt() const {
  std::string dir;
  m_.dos().current_directory(0, dir);
  return std::string(1, static_cast<char>('A' + m_.dos().current_drive())) + ":\\" + dir + ">";
}

bool Interpreter::wait_key(KeyPair& k) {
  for (;;) {
    // Read before the stop flag is looked at: a stop after the look still ends the sleep.
    const uint32_t events = m_.keyboard().events();
    if (stopped()) return false;
    // The stop test comes before the pop, so keys still queued at a stop are not taken.
    if (m_.keyboard().pop(k.ascii, k.scan)) return true;
    m_.keyboard().wait_key(0ms);  // marks the wait
    // A key that arrived after the failed pop makes the count nonzero, and the loop goes round to
    // fetch it instead of sleeping.
    if (m_.keyboard().keys_waiting() == 0) m_.keyboard().wait_events(events);
  }
}

// False means only that the machine was stopped, and the line may then be half typed. Ctrl-C
// returns true with an empty line, which execute() ignores, so the caller simply prompts again.
bool Interpreter::read_line(std::string& line) {
  line.clear();
  for (;;) {
    KeyPair k;
    if (!wait_key(k)) return false;
    if (k.ascii == 13) {
      write("\r\n");
      return true;
    }
    if (k.ascii == 8) {
      if (!line.empty()) {
        // A control character was echoed as two cells, such as "^A", so rubbing it out takes two
        // steps back, two blanks and two steps back again.
        const bool caret = static_cast<uint8_t>(line.back()) < 32;
        line.pop_back();
        write(caret ? "\b\b  \b\b" : "\b \b");
      }
      continue;
    }
    if (k.ascii == 27) {  // DOS shows a backslash and takes the line afresh
      line.clear();
      write("\\\r\n");
      continue;
    }
    if (k.ascii == 3) {  // Ctrl-C: the line is abandoned
      line.clear();
      write("^C\r\n");
      return true;
    }
    // Past 127 characters further ones are dropped without a sound, but Enter, Backspace, Esc and
    // Ctrl-C were handled above and still work.
    if (k.ascii == 0 || line.size() >= 127) continue;  // extended keys edit nothing here
    line += static_cast<char>(k.ascii);
    // Adding 64 gives the letter of the control key: 1 is shown as "^A" and a tab, 9, as "^I".
    if (k.ascii < 32) write(std::string("^") + static_cast<char>(k.ascii + 64));
    else write(std::string(1, static_cast<char>(k.ascii)));
  }
}

void Interpreter::typed(std::string_view line) {
  new_line_if_needed();
  write(prompt());
  write(line);
  write("\r\n");
  std::string chain;
  const EchoScope keep(echo_);
  execute(line, false, chain);
}

// Runs lines for as long as typed-ahead keys remain. If they end in the middle of a line,
// read_line() waits for the rest of it, so this returns only between lines or at a stop.
void Interpreter::run_queued() {
  while (!exited() && !stopped() && m_.keyboard().keys_waiting() > 0) {
    show_prompt();
    std::string line;
    if (!read_line(line)) return;
    std::string chain;
    execute(line, false, chain);
  }
}

// Each nested interpreter raises the depth by one and loops while the depth is still its own. EXIT
// at depth 2 lowers it to 1, which ends the inner loop and leaves the outer one, whose depth is 1,
// running.
void Interpreter::interactive() {
  ++interactive_depth_;
  const int depth = interactive_depth_;
  while (!exited() && !stopped() && interactive_depth_ == depth) {
    show_prompt();
    std::string line;
    mode_ = Mode::at_prompt;
    const bool got = read_line(line);
    // This must come before execute(): EXIT may set the mode to exited there, and a later
    // assignment would undo it.
    mode_ = Mode::running;
    if (!got) break;
    std::string chain;
    execute(line, false, chain);
  }
  // After EXIT from a nested interpreter the depth is already lowered; only the other ways out of
  // the loop still have to lower it.
  if (interactive_depth_ == depth) --interactive_depth_;
}

bool Interpreter::is_comspec(std::string_view name) const {
  const std::string comspec = m_.dos().environment("COMSPEC");
  if (!comspec.empty() && iequals(name, comspec)) return true;
  std::string base(name);
  // With a drive or directory in front, only the last part counts, so "C:\DOS\COMMAND.COM" matches
  // wherever COMSPEC points.
  if (const auto s = base.find_last_of("\\:"); s != std::string::npos) base.erase(0, s + 1);
  return iequals(base, "COMMAND") || iequals(base, "COMMAND.COM");
}

// Returns the host path of a program or command file, or an empty string, and sets ext to its kind
// for run_program() and look_ahead(). Names without a path, or with an extension, go to the DOS
// lookup first; a path without an extension is tried with each kind in turn.
std::string Interpreter::find(std::string_view name, std::string& ext) const {
  ext.clear();
  const bool path = name.find_first_of(":\\/") != std::string_view::npos;
  if (!path || has_extension(name)) {
    std::string found = m_.dos().find_program(name, &ext);
    if (!found.empty()) {
      if (ext.empty() && has_extension(name)) ext = ascii_upper(name.substr(name.rfind('.')));
      return found;
    }
    if (!path) return {};
    std::string host;
    // A path with its extension given that the lookup did not find is still accepted if it
    // resolves to an existing file; ext is then whatever follows the last dot.
    if (m_.dos().resolve(name, host, true) == machine::DosError::none) {
      ext = ascii_upper(name.substr(name.rfind('.')));
      return host;
    }
    return {};
  }
  // A drive or a directory in front ("B:EXEC"): the three kinds in DOS's order, right there.
  for (std::string_view e : {".COM", ".EXE", ".BAT"}) {
    std::string host;
    if (m_.dos().resolve(std::string(name) + std::string(e), host, true) ==
        machine::DosError::none) {
      ext = std::string(e);
      return host;
    }
  }
  return {};
}

Interpreter::Flow Interpreter::cmd_cd(std::string_view after, bool /*in_batch*/) {
  const std::string_view arg = trim(after);
  if (arg.empty()) {
    std::string dir;
    m_.dos().current_directory(0, dir);
    write(std::string(1, static_cast<char>('A' + m_.dos().current_drive())) + ":\\" + dir + "\r\n");
    return Flow::next;
  }
  if (arg.size() == 2 && arg[1] == ':') {  // CD B: shows B:'s current directory
    const int d = std::toupper(static_cast<unsigned char>(arg[0])) - 'A';
    std::string dir;
    // The range is tested first, so "1:", which gives 49 - 65 = -16, is refused without asking for
    // a drive.
    if (d < 0 || d > 25 || m_.dos().current_directory(d + 1, dir) != machine::DosError::none) {
      write("Invalid drive specification\r\n");
      return Flow::next;
    }
    write(ascii_upper(arg) + "\\" + dir + "\r\n");
    return Flow::next;
  }
  if (m_.dos().change_directory(arg) != machine::DosError::none) write("Invalid directory\r\n");
  return Flow::next;
}

Interpreter::Flow Interpreter::cmd_rem(std::string_view /*after*/, bool /*in_batch*/) {
  return Flow::next;
}

Interpreter::Flow Interpreter::cmd_echo(std::string_view after, bool /*in_batch*/) {
  if (!after.empty() && after[0] == '.') {
    write(std::string(after.substr(1)) + "\r\n");
    return Flow::next;
  }
  // The trimmed form serves only to recognise ON, OFF and an empty argument. Text is printed from
  // the untrimmed one less its first character, so "ECHO   hi" keeps two of its three blanks.
  const std::string_view arg = trim(after);
  if (arg.empty()) write(echo_ ? "ECHO is on\r\n" : "ECHO is off\r\n");
  else if (iequals(arg, "OFF")) echo_ = false;
  else if (iequals(arg, "ON")) echo_ = true;
  else write(std::string(after.substr(1)) + "\r\n");
  return Flow::next;
}

Interpreter::Flow Interpreter::cmd_pause(std::string_view after, bool in_batch) {
  // The text is shown even with ECHO OFF: it is the prompt the command file means to give.
  const std::string_view text = trim(after);
  if (!text.empty() && !(in_batch && echo_)) {
    new_line_if_needed();
    write(std::string(text) + "\r\n");
  }
  write("Strike a key when ready . . . ");
  KeyPair k;
  // A stop during the wait returns exit, so that run_batch() leaves the command file rather than
  // running its next line.
  if (!wait_key(k)) return Flow::exit;
  write("\r\n");
  return Flow::next;
}

Interpreter::Flow Interpreter::cmd_cls(std::string_view /*after*/, bool /*in_batch*/) {
  m_.video().scroll_up(0, 0, 24, 79, 0, 0x07);
  m_.video().set_cursor(0, 0);
  m_.memory().touch();
  return Flow::next;
}

Interpreter::Flow Interpreter::cmd_host(std::string_view after, bool /*in_batch*/) {
  run_linux(after);
  return Flow::next;
}

Interpreter::Flow Interpreter::cmd_exit(std::string_view /*after*/, bool /*in_batch*/) {
  // In a nested interpreter EXIT only lowers the depth that interactive() compares; in the
  // outermost one it ends the session. Either way the returned exit also ends a command file that
  // was running the line.
  if (interactive_depth_ > 1) --interactive_depth_;
  else mode_ = Mode::exited;
  return Flow::exit;
}

// The second field lists the characters that may follow the verb directly, besides a blank or tab:
// "CD\" is CD and "ECHO." is ECHO. Verbs stand in capitals because execute() compares them with
// the word in upper case.
const Interpreter::Internal Interpreter::kInternal[] = {
    {"REM", "", &Interpreter::cmd_rem},      {"ECHO", ".", &Interpreter::cmd_echo},
    {"PAUSE", "", &Interpreter::cmd_pause},  {"CD", ".\\/", &Interpreter::cmd_cd},
    {"CHDIR", ".\\/", &Interpreter::cmd_cd}, {"CLS", "", &Interpreter::cmd_cls},
    {"HOST", "", &Interpreter::cmd_host},    {"EXIT", "", &Interpreter::cmd_exit},
};

// The caller must look at chain_to only when chain is returned, which happens only for a command
// file started with in_batch set. Unknown commands print their message and return next, so a
// command file goes on after them.
Interpreter::Flow Interpreter::execute(std::string_view raw, bool in_batch, std::string& chain_to) {
  std::string_view line = trim(raw);
  if (in_batch) {
    const bool quiet = !line.empty() && line.front() == '@';
    if (quiet) line = trim(line.substr(1));
    if (line.empty()) return Flow::next;
    if (echo_ && !quiet) {
      new_line_if_needed();
      write(prompt() + std::string(line) + "\r\n");
    }
  } else {
    if (!line.empty() && line.front() == '@') line = trim(line.substr(1));
    if (line.empty()) return Flow::next;
  }
  if (stopped()) return Flow::exit;

  const size_t vlen = verb_length(line);
  const std::string verb = ascii_upper(line.substr(0, vlen));
  const std::string_view after = line.substr(vlen);

  // A drive change: "B:".
  if (line.size() == 2 && line[1] == ':' && std::isalpha(static_cast<unsigned char>(line[0]))) {
    const int d = std::toupper(static_cast<unsigned char>(line[0])) - 'A';
    if (!m_.dos().drive_exists(d)) write("Invalid drive specification\r\n");
    else m_.dos().select_drive(d);
    return Flow::next;
  }
  for (const Internal& c : kInternal) {
    if (verb != c.verb) continue;
    // A verb followed by some other character is no built-in command, and the search stops for the
    // program lookup below: "ECHO/X" looks for a program ECHO with the argument "/X".
    if (!after.empty() && after[0] != ' ' && after[0] != '\t' &&
        c.also_ends.find(after[0]) == std::string_view::npos)
      break;
    return (this->*c.run)(after, in_batch);
  }

  const size_t nlen = name_length(line);
  const std::string_view name = line.substr(0, nlen);
  const std::string_view tail = line.substr(nlen);
  if (nlen == 0) {
    write("Bad command or file name\r\n");
    not_found();
    return Flow::next;
  }
  if (is_comspec(name)) {
    const std::string_view rest = trim(tail);
    if (rest.size() >= 2 && rest[0] == '/' && (rest[1] == 'C' || rest[1] == 'c')) {
      // A second interpreter for one command: its command file returns here when done.
      const EchoScope on(echo_, true);
      std::string nested_chain;
      // With in_batch false a command file named here runs to its end inside this call, so
      // nested_chain stays empty. The command may follow the switch without a blank, as in
      // "/CPROG".
      execute(rest.substr(2), false, nested_chain);
      return exited() ? Flow::exit : Flow::next;
    }
    const EchoScope on(echo_, true);
    interactive();
    return exited() ? Flow::exit : Flow::next;
  }
  return run_program(name, tail, in_batch, chain_to);
}

void Interpreter::prepare(std::string_view line) { ahead_line_ = line; }

void Interpreter::look_ahead() {
  // A moved-from string has no certain content, so the clear() after this is what ensures one line
  // is used for one guess.
  const std::string raw = std::move(ahead_line_);
  ahead_line_.clear();
  std::string_view line = trim(raw);
  if (!line.empty() && line.front() == '@') line = trim(line.substr(1));
  // A built-in command guessed as a program only costs the guess: the runner releases a
  // program started ahead only when that very program is run.
  const size_t nlen = name_length(line);
  // The steps from here follow those of execute() and run_program(), so that the path and
  // arguments guessed are the ones the real run will ask for.
  if (nlen == 0 || is_comspec(line.substr(0, nlen))) return;
  std::string ext;
  const std::string path = find(line.substr(0, nlen), ext);
  if (path.empty() || iequals(ext, ".BAT")) return;
  // A program file on a drive may be rewritten by the program before it, which a running
  // copy would forbid (ETXTBSY): only programs from the host's program folders go ahead.
  for (int d = 0; d < 26; ++d) {
    // The slash added to the root in the comparison keeps a neighbour apart: with root /x/a, the
    // path /x/ab/P is not on the drive.
    std::string root;
    const std::string drive = std::string(1, static_cast<char>('A' + d)) + ":\\";
    if (m_.dos().drive_exists(d) &&
        m_.dos().resolve(drive, root, true) == machine::DosError::none &&
        path.compare(0, root.size() + 1, root + "/") == 0)
      return;
  }
  runner_.prestart(path, split_arguments(line.substr(nlen)));
}

Interpreter::Flow Interpreter::run_program(std::string_view name, std::string_view tail,
                                           bool in_batch, std::string& chain_to) {
  std::string ext;
  const std::string path = find(name, ext);
  if (path.empty()) {
    write("Bad command or file name\r\n");
    not_found();
    return Flow::next;
  }
  if (iequals(ext, ".BAT")) {
    // A command file started from a command file takes its place, as DOS does.
    if (in_batch) {
      // The path goes back to run_batch(), which loops to it; the remaining lines of the current
      // file are not run, and long chains do not deepen the stack.
      chain_to = path;
      return Flow::chain;
    }
    run_batch(path);
    return exited() ? Flow::exit : Flow::next;
  }
  const std::string shown = m_.dos().program_name(name, ext, path);
  {
    // The block ends the lock before the run, so last_program() does not have to wait for the
    // program to finish.
    std::lock_guard lock(name_mu_);
    last_program_ = shown;
  }
  m_.dos().set_program(shown);
  m_.keyboard().clear_waiting();
  m_.dos().drop_command_file();
  ++programs_;
  // A CR that ended the previous program's output must not pass for one in front of this program's
  // first LF.
  output_cr_ = false;
  // The callback lets the runner use the line kept by prepare() while this program is being run.
  const RunResult r = runner_.run(path, split_arguments(tail), [this] { look_ahead(); });
  ahead_line_.clear();  // one that did not start has no next
  status_ = r.status;
  m_.keyboard().clear_waiting();
  report(r, shown, false);
  m_.mouse().release();  // a program killed in its wait leaves the driver as it had it
  m_.memory().touch();
  return Flow::next;
}

void Interpreter::run_linux(std::string_view command_line) {
  command_line = trim(command_line);
  if (command_line.empty()) {
    write("Required parameter missing\r\n");
    return;
  }
  const std::string shown(command_line.substr(0, command_line.find_first_of(" \t")));
  std::string cwd;
  if (m_.dos().resolve(".", cwd, true) != machine::DosError::none) {
    new_line_if_needed();
    write("Cannot run " + shown + ": the current directory cannot be read\r\n");
    status_ = 126;
    return;
  }
  {
    std::lock_guard lock(name_mu_);
    last_program_ = shown;
  }
  m_.dos().set_program(shown);
  m_.keyboard().clear_waiting();
  ++programs_;
  const RunResult r = runner_.run_linux(command_line, cwd, shown);
  status_ = r.status;
  m_.keyboard().clear_waiting();
  // When the start itself failed it was the shell that could not be started, not the command, so
  // the message names the shell. Deaths by signal are reported here, unlike for programs run by
  // run_program().
  report(r, r.start_error != 0 ? std::string("the shell") : shown, true);
  m_.memory().touch();
}

// At most one message is shown: a refusal comes before a failed start, and that before a signal.
// An ordinary nonzero exit prints nothing and is found only in status_.
void Interpreter::report(const RunResult& r, const std::string& name, bool signals) {
  if (r.refused != HostRefusal::none) {
    new_line_if_needed();
    write("Cannot run " + name + ": " + std::string(refusal_text(r.refused)) + "\r\n");
  } else if (r.start_error != 0) {
    new_line_if_needed();
    write("Cannot run " + name + ": " + start_error_text(r.start_error) + "\r\n");
  } else if (signals && r.signal != 0) {
    new_line_if_needed();
    write(name + " ended by " + describe_status(r.status) + "\r\n");
  }
}

void Interpreter::run_batch(std::string host_path) {
  const EchoScope keep(echo_);
  while (!host_path.empty()) {
    // The whole text is in memory before the first line runs, so a program that rewrites the file
    // does not change the lines still to come.
    FileLineReader reader;
    // The launcher's own EXEC.BAT, as it wrote it, even when another machine on the same
    // site has written the file over since.
    if (auto left = m_.dos().take_command_file(host_path)) {
      reader.set_text(*left);
    } else if (!reader.open(host_path)) {
      write("Batch file missing\r\n");
      break;
    }
    // Each file starts with ECHO on, even when the one that chained to it had turned it off.
    echo_ = true;
    std::string next_path;
    std::string line;
    while (reader.next(line)) {
      std::string chain;
      const Flow f = execute(line, true, chain);
      if (f == Flow::chain) {
        next_path = chain;
        break;
      }
      // Leaving here skips the rest of the file; whether the session itself ends is for the caller
      // to learn from exited().
      if (f == Flow::exit || stopped()) return;
    }
    // A file that ran to its last line leaves next_path empty, which ends the loop.
    host_path = next_path;
  }
}

}  // namespace host
