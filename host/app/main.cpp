// pchost: boots a virtual PC, shows it in this terminal (or headless), types its keys and runs
// its command lines, and powers it off when they are done.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "keyqueue.h"
#include "keys.h"
#include "machine/fd.h"
#include "machine/replace.h"
#include "options.h"
#include "paths.h"
#include "pcsuite_version.h"
#include "record.h"
#include "rlimits.h"
#include "screen.h"
#include "session.h"
#include "terminal.h"
#include "termkeys.h"
#include "web/web.h"

using machine::Fd;

namespace {

using namespace std::chrono_literals;
using namespace host;

std::string current_folder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
}

// Shows every complete frame: on a touch, unless the display is disabled (then the last
// frame stays until it is enabled again). A program touches the screen at every step of its
// drawing; once it waits for a key it has finished, so the frame is shown then, or one frame
// time after the frame before it at the latest: a change after a quiet frame time goes out at
// once, so pacing never holds back the first frame of a burst. Between changes it sleeps: a
// machine that waits for a key costs nothing.
void monitor(machine::Machine& m, const std::vector<Console*>& consoles,
             const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kFrame = 16ms;
  uint32_t seen = m.change_count() + 1;  // the first frame is shown at once
  uint32_t beeps = m.beep_count();
  bool pending = true;
  Clock::time_point due = Clock::now();
  Clock::time_point shown = due - kFrame;
  while (!stop && m.powered()) {
    const uint32_t now = m.change_count();
    if (now != seen) {
      seen = now;
      if (!pending) due = std::max(Clock::now(), shown + kFrame);
      pending = true;
    }
    if (m.beep_count() != beeps) {
      beeps = m.beep_count();
      for (Console* c : consoles) c->bell();
    }
    // A display turned back on is a port write, which the program's next touch publishes.
    const bool showable = pending && m.display_enabled();
    if (showable && (m.waiting_for_key() || Clock::now() >= due)) {
      const Frame f = capture(m);
      for (Console* c : consoles) c->show(f);
      shown = Clock::now();
      pending = false;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    m.wait_change(seen, showable ? std::max(left + 1ms, 0ms) : machine::Machine::kForever);
  }
}

void notify(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// The terminal lent to a HOST program: the console stops drawing, and the thread that reads
// the terminal is parked first, so the host never reads what is typed for the program (a read
// from the background would stop the host). Parked, that thread looks only for the terminal's
// end: a hang-up while the program has the terminal ends the machine as any other does.
class Lender : public TerminalLender {
 public:
  Lender(Terminal& t, TerminalConsole& console)
      : t_(t),
        console_(console),
        back_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        cut_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  bool ok() const { return back_.ok() && cut_.ok(); }
  int tty() const override { return t_.in_fd(); }
  void lend() override {
    {
      std::unique_lock lock(mu_);
      lent_ = true;
      Terminal::wake_input();
      cv_.wait(lock, [this] { return parked_ || !reader_; });
    }
    console_.suspend();
    t_.lend();
  }
  void take_back(std::string_view program, int status) override {
    if (status != 0 && !cut_short_) {
      t_.show_and_wait_key(host_failure_line(program, status, t_.profile().style.glyphs == nullptr),
                           cut_.get());
    }
    t_.take_back();
    console_.resume();
    std::lock_guard lock(mu_);
    lent_ = false;
    notify(back_.get());
    cv_.notify_all();
  }
  void cut_short() override {
    cut_short_ = true;
    notify(cut_.get());
  }
  // The reader thread, each time round: waits here while the terminal is lent.
  void park_if_lent() {
    std::unique_lock lock(mu_);
    if (!lent_) return;
    parked_ = true;
    cv_.notify_all();
    bool gone = false;
    while (lent_) {
      lock.unlock();
      // Only a hang-up or an error is asked for: what is typed is the program's.
      pollfd fds[2] = {{gone ? -1 : t_.in_fd(), 0, 0}, {back_.get(), POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[0].revents != 0) {
        gone = true;
        Terminal::report_hang_up();
      }
      uint64_t n = 0;
      [[maybe_unused]] const ssize_t got = ::read(back_.get(), &n, sizeof n);
      lock.lock();
    }
    parked_ = false;
  }
  void reader(bool running) {
    std::lock_guard lock(mu_);
    reader_ = running;
    cv_.notify_all();
  }

 private:
  Terminal& t_;
  TerminalConsole& console_;
  Fd back_, cut_;  // written when the terminal is taken back / when the machine is going
  std::atomic<bool> cut_short_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool lent_ = false, parked_ = false, reader_ = false;
};

// Marks the reader thread gone for the lender when it returns, whichever way (it is marked
// running before it starts, so no lend can slip in before its first round).
struct ReaderMark {
  Lender& l;
  explicit ReaderMark(Lender& lender) : l(lender) {}
  ~ReaderMark() { l.reader(false); }
  ReaderMark(const ReaderMark&) = delete;
  ReaderMark& operator=(const ReaderMark&) = delete;
};

void drain_wake() {
  char buf[64];
  while (::read(Terminal::wake_fd(), buf, sizeof buf) > 0) {
  }
}

void sync_leds(const Terminal& t, machine::Machine& m) {
  uint8_t bits = 0;
  if (!t.leds(bits)) return;
  const uint8_t flags = m.shift_flags();
  const uint8_t want = static_cast<uint8_t>((flags & ~0x70u) | bits);
  if (want != flags) m.set_shift_flags(want);
}

// What the host menu makes of a key typed while it is open.
HostMenu::Key menu_key_of(const TermEvent& e, char& ch) {
  ch = 0;
  if (e.kind == TermEvent::Kind::host_key) return HostMenu::Key::f12;
  if (e.key.ascii == 13) return HostMenu::Key::enter;
  if (e.key.ascii == 27) return HostMenu::Key::esc;
  if (e.key.ascii == 0 && e.key.scan == 72) return HostMenu::Key::up;
  if (e.key.ascii == 0 && e.key.scan == 80) return HostMenu::Key::down;
  ch = static_cast<char>(e.key.ascii);
  return HostMenu::Key::other;
}

// A file of folder no other file has: pcsuite-DATE-TIME.png, -2, -3 … after it.
std::string new_screenshot_name(const std::string& folder) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = folder + "/pcsuite-" + stamp;
  std::string name = base + ".png";
  for (int n = 2; ::access(name.c_str(), F_OK) == 0; ++n)
    name = base + "-" + std::to_string(n) + ".png";
  return name;
}

// The host menu's screenshot, into the screenshot folder (made when missing); what the menu
// says of it.
std::string menu_screenshot(const machine::Machine& m) {
  const std::string folder = screenshot_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "Cannot make " + folder + ": " + ec.message();
  const std::string name = new_screenshot_name(folder);
  std::string error;
  return write_screenshot(m, name, error, machine::Existing::keep) ? "Saved " + name : error;
}

// Terminal input to PC keys. Esc alone arrives once no sequence follows within 25 ms. F12
// opens the host menu. Keys go to the PC through the session's type-ahead queue, a read's
// keys (or a bracketed paste) as one burst; while the PC's screen is not shown the queue
// holds them. Keys typed while the menu is open are the menu's, and any key closes a
// notice; a paste always waits for the PC. Sleeps until input or a wake-up; only a Linux
// virtual console, whose lock keys change its LEDs without sending anything, is looked at
// twice a second.
void keyboard(Terminal& t, TerminalConsole& console, machine::Machine& m, Lender& lender,
              Session& session, const std::function<void(const MouseEvent&)>& use_mouse,
              const std::function<void(std::span<const KeyPair>)>& type_live,
              const std::function<void(size_t)>& not_typed, const std::atomic<bool>& stop,
              std::atomic<bool>& user_power_off, int notify_fd) {
  ReaderMark mark(lender);
  TermDecoder dec;
  std::vector<TermEvent> events;
  std::vector<KeyPair> burst;
  uint8_t lock_bits = 0;
  const int idle_ms = t.leds(lock_bits) ? 500 : -1;
  sync_leds(t, m);
  auto send = [&] {
    if (burst.empty()) return;
    type_live(burst);
    burst.clear();
  };
  auto sync_hold = [&] { session.hold_live(!console.pc_shown()); };
  while (!stop && m.powered()) {
    lender.park_if_lent();
    if (stop) break;
    pollfd fds[2] = {{t.in_fd(), POLLIN, 0}, {Terminal::wake_fd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, dec.pending() ? dec.pending_ms() : idle_ms);
    if (stop) break;
    if (Terminal::take_resized()) console.redraw();
    if (fds[1].revents & POLLIN) drain_wake();
    events.clear();
    if (n > 0 && (fds[0].revents & POLLIN)) {
      char buf[4096];
      const ssize_t r = ::read(t.in_fd(), buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {  // the terminal went away
        Terminal::report_hang_up();
        break;
      }
      dec.feed(std::string_view(buf, static_cast<size_t>(r)), events);
    } else if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
      Terminal::report_hang_up();
      break;
    } else if (n == 0 && dec.pending()) {
      dec.flush(events);
    }
    for (const TermEvent& e : events) {
      switch (e.kind) {
        case TermEvent::Kind::mode_report: t.mode_answered(e.mode, e.mode_state); continue;
        case TermEvent::Kind::paste:
          send();
          type_live(e.paste);
          continue;
        case TermEvent::Kind::paste_too_long:
          send();
          not_typed(e.paste_size);
          continue;
        default: break;
      }
      if (console.notice_open()) {
        if (e.kind != TermEvent::Kind::mouse) console.close_notice();
        sync_hold();
        continue;
      }
      if (console.menu_open()) {
        if (e.kind == TermEvent::Kind::mouse) continue;
        char ch = 0;
        const HostMenu::Key k = menu_key_of(e, ch);
        switch (console.menu_key(k, ch)) {
          case HostMenu::Choice::none: break;
          case HostMenu::Choice::power_off:
            console.close_menu();  // a recording of the session ends on the PC's screen
            user_power_off = true;
            notify(notify_fd);
            return;
          case HostMenu::Choice::redraw:
          case HostMenu::Choice::back: console.close_menu(); break;
          case HostMenu::Choice::screenshot: console.menu_status(menu_screenshot(m)); break;
          case HostMenu::Choice::send_f12:
            console.close_menu();
            burst.push_back(KeyPair{0, 0x86});
            break;
        }
        sync_hold();
        continue;
      }
      switch (e.kind) {
        case TermEvent::Kind::host_key:
          send();
          console.open_menu();
          sync_hold();
          break;
        case TermEvent::Kind::mouse: {
          MouseEvent me = e.mouse;
          if (console.to_pc_cell(me.row, me.column)) use_mouse(me);
          break;
        }
        case TermEvent::Kind::key: burst.push_back(e.key); break;
        default: break;
      }
    }
    send();
    sync_hold();
    sync_leds(t, m);
  }
}

// Headless keys from standard input, in the key notation, a line at a time.
void stdin_keys(Session& session, const std::atomic<bool>& stop) {
  std::string pending;
  for (;;) {
    if (stop) return;
    pollfd fds[2] = {{0, POLLIN, 0}, {Terminal::wake_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (stop) return;
    if (fds[1].revents & POLLIN) drain_wake();
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    const ssize_t r = ::read(0, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) pending.append(buf, static_cast<size_t>(r));
    const bool eof = r <= 0;
    const size_t cut = eof ? pending.size() : pending.rfind('\n') + 1;
    if (cut > 0 && cut <= pending.size()) {
      std::vector<ScriptItem> items;
      std::string error;
      if (!parse_keys(std::string_view(pending).substr(0, cut), items, error))
        std::cerr << "pchost: keys on standard input: " << error << "\n";
      else session.add_keys(std::move(items));
      pending.erase(0, cut);
    }
    if (eof) break;
  }
  session.close_keys();
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options opt;
  std::string error;
  if (!parse_options(args, current_folder(), opt, error)) {
    std::cerr << "pchost: " << error << "\nTry 'pchost --help'.\n";
    return kExitUsage;
  }
  if (opt.help) {
    std::cout << usage_text();
    return 0;
  }
  if (opt.version) {
    std::cout << "pchost " << PCSUITE_VERSION << "\n";
    return 0;
  }
  if (const std::string low = limits_problem(current_limits()); !low.empty()) {
    std::cerr << "pchost: " << low << "\n";
    return kExitCannotBoot;
  }
  std::vector<ScriptItem> script;
  if (opt.keys && !parse_keys(*opt.keys, script, error)) {
    std::cerr << "pchost: --keys: " << error << "\n";
    return kExitUsage;
  }
  // Most of a boot is the kernel clearing the image's pages, which depends on no setting: it
  // runs while the rest of the settings are read and the terminal is set up.
  std::optional<machine::Machine::Blank> blank;
  std::jthread blank_thread([&blank] { blank.emplace(machine::Machine::make_blank()); });
  const std::string exe_dir = own_folder();
  const char* added = std::getenv(kProgramPathVar);
  opt.config.program_path =
      program_path(opt.program_folders, added != nullptr ? added : "", exe_dir);
  if (opt.demo) {
    const auto site = find_demo_site(exe_dir);
    std::string folder;
    if (!site) {
      std::cerr << "pchost: --demo: no demo site beside " << exe_dir << "\n";
      return kExitUsage;
    }
    if (!demo_folder(*site, machine_program_folder(exe_dir), user_data_folder(), folder, error)) {
      std::cerr << "pchost: --demo: " << error << "\n";
      return kExitUsage;
    }
    opt.config.drives[2] = {true, folder};
  }
  // The files written at power-off are tried now (a temporary file made and removed), so that
  // a folder that is not there or a link at the name is said before the session, not after.
  for (const std::string* path : {&opt.dump, &opt.screenshot}) {
    machine::OutputFile probe;
    if (!path->empty() && !probe.open(*path, machine::Existing::replace, error)) {
      std::cerr << "pchost: " << error << "\n";
      return kExitOutputFailed;
    }
  }
  if (!Terminal::install_signals(error)) {
    std::cerr << "pchost: " << error << "\n";
    return kExitUsage;
  }
  std::unique_ptr<Terminal> term;
  if (!opt.headless) {
    term = Terminal::open(0, 1, read_term_facts(), error);
    if (!term) {
      std::cerr << "pchost: " << error << "\n";
      return kExitUsage;
    }
  }
  blank_thread.join();
  // Orphans of dead machines are removed once the programs are on their way.
  auto m = machine::Machine::boot(opt.config, error, std::move(*blank));
  if (!m) {
    term.reset();
    std::cerr << "pchost: cannot boot the machine: " << error << "\n";
    return kExitCannotBoot;
  }

  std::unique_ptr<CastWriter> cast;
  if (term && !opt.record.empty()) {
    int cols = 80, rows = 25, pw = 0, ph = 0;
    term->size(cols, rows, pw, ph);
    const char* name = std::getenv("TERM");
    cast = CastWriter::open(opt.record, cols, rows, name ? name : "", error);
    if (!cast) {
      term.reset();  // said on the terminal's own screen, not on the PC's about to go
      std::cerr << "pchost: " << error << "\n";
      return kExitOutputFailed;
    }
    term->set_tap([&cast, &term, cols, rows](std::string_view bytes) mutable {
      int c = cols, r = rows, xp = 0, yp = 0;
      if (term->size(c, r, xp, yp) && (c != cols || r != rows)) {
        cols = c;
        rows = r;
        cast->resize(c, r);
      }
      cast->output(bytes);
    });
  }
  std::unique_ptr<KeyRecorder> key_rec;
  if (!opt.record_keys.empty() && !(key_rec = KeyRecorder::open(opt.record_keys, error))) {
    term.reset();
    std::cerr << "pchost: " << error << "\n";
    return kExitOutputFailed;
  }
  std::atomic<bool> user_power_off{false};  // asked for (host menu, browser): a normal end

  HeadlessConsole headless;
  std::unique_ptr<TerminalConsole> tconsole;
  if (term) {
    tconsole = std::make_unique<TerminalConsole>(*term);
    term->set_title(window_title(opt.config, term->profile().style.glyphs == nullptr));
  }
  Console& console = tconsole ? static_cast<Console&>(*tconsole) : headless;

  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // HOST programs are given the terminal; without one they are refused.
  std::optional<Lender> lender;
  if (term) lender.emplace(*term, *tconsole);
  if (lender && !lender->ok()) {
    std::cerr << "pchost: eventfd: " << std::strerror(errno) << "\n";
    return kExitUsage;
  }
  // What wakes the main loop besides a signal: the session's news and the host key.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    std::cerr << "pchost: eventfd: " << std::strerror(errno) << "\n";
    return kExitUsage;
  }
  SessionSettings settings;
  settings.notify_fd = wake.get();
  settings.prompt_after = opt.prompt;
  settings.stdio.in = null_fd.get();
  settings.console_output = term != nullptr;
  settings.lender = lender ? &*lender : nullptr;
  settings.live_typed = [&key_rec](KeyPair k) {
    if (key_rec) key_rec->typed(k);
  };
  Session session(*m, settings);
  // Keys of the live keyboard (the terminal's, a browser's) wait in the session's queue; a
  // burst that does not fit is dropped whole, with a beep and a word on why.
  const std::function<void(size_t)> not_typed = [&](size_t n) {
    m->beep();
    const std::string text = type_ahead_full(n, session.live_waiting());
    if (tconsole) {
      tconsole->show_notice(text);
      session.hold_live(true);
    } else {
      std::cerr << "pchost: " << text << "\n";
    }
  };
  const std::function<void(std::span<const KeyPair>)> type_live =
      [&](std::span<const KeyPair> keys) {
        if (!keys.empty() && !session.type_live(keys)) not_typed(keys.size());
      };
  // The live mouse (the terminal's, a browser's), recorded as the keys are.
  const std::function<void(const MouseEvent&)> use_mouse = [&](const MouseEvent& e) {
    session.mouse().deliver(e);
    if (key_rec) key_rec->mouse(e);
  };
  for (const auto& c : opt.commands) session.enqueue(c);
  session.close_commands();
  if (!script.empty()) session.add_keys(std::move(script));
  const bool keys_from_stdin = opt.headless && !opt.keys;
  if (opt.headless && opt.keys) session.close_keys();

  std::atomic<bool> stop{false};
  std::vector<Console*> consoles = {&console};
  if (&console != &headless) consoles.push_back(&headless);
  std::unique_ptr<web::WebConsole> web_console;
  if (opt.web) {
    web::Settings ws;
    ws.address = opt.web->address;
    ws.port = opt.web->port;
    ws.page_dir = web_page_folder(exe_dir);
    if (opt.web_connections) ws.limits.connections = *opt.web_connections;
    if (opt.web_pages) ws.limits.pages = *opt.web_pages;
    ws.type_keys = type_live;
    ws.power_off = [&user_power_off, &wake] {
      user_power_off = true;
      notify(wake.get());
    };
    ws.mouse = use_mouse;
    web_console = web::WebConsole::start(*m, std::move(ws), error);
    if (!web_console) {
      tconsole.reset();
      term.reset();
      std::cerr << "pchost: " << error << "\n";
      return kExitUsage;
    }
    // The one place the tokens are shown: to whoever started pchost, on its standard error.
    std::cerr << "pchost: the machine in a browser: " << web_console->url(true) << "\n"
              << "pchost: to watch only: " << web_console->url(false) << "\n";
    if (!web_console->descriptor_note().empty())
      std::cerr << "pchost: " << web_console->descriptor_note() << "\n";
    // HOST at C:\> runs a Linux command, so the token of a machine other computers reach
    // would be a shell on this one: HOST is refused there unless asked for.
    if (!web_console->loopback()) {
      std::cerr << "pchost: warning: plain HTTP on an address other machines reach: whoever "
                   "sees the traffic has the access token and can type on this PC; put a TLS "
                   "proxy in front (see docs/web.md)\n";
      if (opt.allow_host) {
        std::cerr << "pchost: warning: --allow-host: whoever has the token can run any Linux "
                     "command as you (HOST at C:\\>)\n";
      } else {
        std::cerr << "pchost: HOST is refused, since with it the token would run Linux commands "
                     "as you (--allow-host permits it)\n";
        session.refuse_host(HostRefusal::network);
      }
    }
    // Those lines are hidden behind a terminal console's screen; its host menu shows them,
    // except into a recording, which would keep the tokens in a file.
    if (tconsole)
      tconsole->set_menu_notes(
          cast ? std::vector<std::string>{"Browser: the address is not shown while recording"}
               : std::vector<std::string>{"Browser:    " + web_console->url(true),
                                          "Watch only: " + web_console->url(false)});
    consoles.push_back(web_console.get());
  }
  std::thread monitor_thread([&] { monitor(*m, consoles, stop); });
  std::thread input_thread;
  if (lender) lender->reader(true);
  if (term)
    input_thread = std::thread([&] {
      keyboard(*term, *tconsole, *m, *lender, session, use_mouse, type_live, not_typed, stop,
               user_power_off, wake.get());
    });
  else if (keys_from_stdin) input_thread = std::thread([&] { stdin_keys(session, stop); });
  // The console's threads first, so that what they do at their start (a resize seen, the
  // lock-key lights) comes before the programs' first screen, not over it.
  session.start();
  machine::Machine::remove_orphans();

  int status = -1;
  bool ran_out = false;  // the machine powers off because its programs are done
  {
    // Browsers may still type: with --web the machine runs until it is powered off.
    const EndRules rules{.used_up_at_prompt = !opt.web,
                         .used_up_waiting = opt.headless && !opt.web};
    const int shutdown_fd = Terminal::shutdown_fd();
    const Ending end = session.wait_end(rules, {&shutdown_fd, 1}, [&] {
      return Terminal::shutdown_signal() != 0 || user_power_off;
    });
    if (Terminal::shutdown_signal() != 0) {
      status = 128 + Terminal::shutdown_signal();
    } else if (user_power_off || end == Ending::power_off_asked) {
      if (user_power_off && key_rec) key_rec->powered_off();
      status = 0;
    } else if (end == Ending::finished || end == Ending::keys_used_up_at_prompt) {
      ran_out = true;
    } else if (end == Ending::keys_used_up_waiting) {
      status = kExitScriptUsedUp;
    }
  }

  // The screen as the monitor last showed it: a frame drawn with the display off never counts.
  Frame last = m->display_enabled() ? capture(*m) : headless.last();
  stop = true;
  Terminal::wake_input();
  // A hang-up (SIGHUP, or the terminal seen gone by a read or a poll) ends the machine as any
  // end does, with 128 + SIGHUP, and a HOST program's process group gets SIGHUP, as a shell's
  // jobs do: what a hang-up does is decided here alone.
  const bool hung_up = Terminal::shutdown_signal() == SIGHUP;
  session.stop(hung_up ? SIGHUP : SIGTERM);
  if (status < 0) status = session.status();
  const std::string failure = ran_out ? session.failure(term != nullptr) : std::string();
  // Said once the terminal is back, where the lines stay.
  std::vector<std::string> unwritten = session.take_errors();
  if (!opt.dump.empty() && !write_dump(opt.dump, last, error)) unwritten.push_back(error);
  if (!opt.screenshot.empty() && !write_screenshot(*m, opt.screenshot, error))
    unwritten.push_back(error);
  m->power_off();
  monitor_thread.join();
  if (input_thread.joinable()) input_thread.join();
  tconsole.reset();
  term.reset();
  // The screen that showed why is gone with the alternate screen: say it where it stays.
  std::cerr << failure;
  if (cast && !cast->failure().empty()) unwritten.push_back(cast->failure());
  if (key_rec && !key_rec->failure().empty()) unwritten.push_back(key_rec->failure());
  for (const auto& e : unwritten) std::cerr << "pchost: " << e << "\n";
  if (!unwritten.empty()) status = kExitOutputFailed;
  if (opt.headless && status == kExitScriptUsedUp)
    std::cerr << "pchost: the keys ran out while a program waits for a key\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing here throws on purpose; what the C++ library throws when the system refuses it
  // something (a thread, memory) ends the run with one line, not an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pchost: " << e.what() << "\n";
    return kExitCannotBoot;
  }
}
