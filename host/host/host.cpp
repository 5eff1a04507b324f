#include "host.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "keyqueue.h"
#include "machine/bytes.h"
#include "machine/directory.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/replace.h"
#include "machine/video.h"
#include "overlay.h"
#include "paths.h"
#include "screen.h"
#include "web/web.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

void notify(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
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

constexpr std::string_view kNotTheHolder =
    "The keyboard is another terminal's or a page's. F12, then K, takes it.";

}  // namespace

std::string Farewell::text() const {
  std::string out = failure;
  for (const auto& n : notes) out += "pchost: " + n + "\n";
  return out;
}

// How the run ended: the session's own ending, or the event that ended it.
struct Host::Ended {
  Ending end = Ending::running;
  std::optional<HostEvent> event;
};

Host::Host(Options opt, HostSetup setup) : opt_(std::move(opt)), setup_(std::move(setup)) {
  touched();
}

Host::~Host() {
  if (boot_thread_.joinable()) boot_thread_.join();
  printout_pages_ = nullptr;
  // The threads that reach into the consoles and the session go first; a reader thread parked
  // under a HOST program ends once the session has ended the program.
  std::vector<std::shared_ptr<TerminalSeat>> seats;
  {
    std::lock_guard lock(seats_mu_);
    ending_ = true;
    seats = seats_;
  }
  for (auto& s : seats) s->request_stop();
  stdin_ = {};
  if (session_) session_->stop();
  for (auto& s : seats) s->stop();
  if (m_) {
    monitor_.request_stop();
    m_->power_off();
  }
  monitor_ = {};
}

void Host::touched() { last_touch_ = now_ms(); }

bool Host::settle(Options& opt, std::vector<ScriptItem>& script, printing::PrinterMap& printers,
                  std::string& error, int& status) const {
  status = kExitUsage;
  if (opt.keys && !parse_keys(*opt.keys, script, error)) {
    error = "--keys: " + error;
    return false;
  }
  opt.config.program_path =
      program_path(opt.program_folders, setup_.env.get(kProgramPathVar), setup_.exe_dir);
  if (opt.demo) {
    const auto site = find_demo_site(setup_.exe_dir);
    std::string folder;
    if (!site) {
      error = "--demo: no demo site beside " + setup_.exe_dir;
      return false;
    }
    if (!demo_folder(*site, machine_program_folder(setup_.exe_dir), user_data_folder(setup_.env),
                     folder, error)) {
      error = "--demo: " + error;
      return false;
    }
    opt.config.drives[2] = {true, folder};
  }
  // The site's printers, read before anything is drawn so that a file that is not read stops
  // the start with its reason.
  if (!machine_printers(opt.config.drives[static_cast<size_t>(opt.config.boot_drive)].root,
                        opt.printers, printers, error))
    return false;
  // The files written at power-off are tried now (a temporary file made and removed), so that
  // a folder that is not there or a link at the name is said before the session, not after.
  for (const std::string* path : {&opt.dump, &opt.screenshot}) {
    machine::OutputFile probe;
    if (!path->empty() && !probe.open(*path, machine::Existing::replace, error)) {
      status = kExitOutputFailed;
      return false;
    }
  }
  return true;
}

bool Host::prepare(std::string& error, int& status) {
  if (!settle(opt_, script_, printers_, error, status)) return false;
  // The boot depends on the settings only, not on the terminal: it runs while the terminal
  // is set up. Orphans of dead machines are removed once the programs are on their way.
  boot_thread_ = std::thread([this] {
    booted_ = machine::Machine::boot(opt_.config, boot_error_, machine::Machine::make_blank());
  });
  return true;
}

void Host::attach(std::shared_ptr<TerminalSeat> seat) {
  std::lock_guard lock(seats_mu_);
  holder_ = seat.get();
  seats_.push_back(std::move(seat));
}

bool Host::boot(std::string& error, int& status) {
  if (boot_thread_.joinable()) boot_thread_.join();
  m_ = std::move(booted_);
  if (!m_) {
    error = "cannot boot the machine: " + boot_error_;
    status = kExitCannotBoot;
    return false;
  }
  status = kExitOutputFailed;
  const std::shared_ptr<TerminalSeat> first = seats_.empty() ? nullptr : seats_.front();
  Terminal* term = first ? &first->terminal() : nullptr;
  if (first && !opt_.record.empty()) {
    if (!first->record(opt_.record, setup_.env.get("TERM"), error)) return false;
  } else if (!opt_.record.empty()) {
    // No terminal: the cast is what one would have been sent, an 80x25 xterm's.
    TermProfile profile;
    std::string missing;
    if (!term_profile(term_facts(std::string(CastConsole::kTerm), true), profile, missing)) {
      error = "--record: " + missing;
      return false;
    }
    cast_ = CastWriter::open(opt_.record, kCols, kRows, CastConsole::kTerm, error);
    if (!cast_) return false;
    cast_console_ = std::make_unique<CastConsole>(*cast_, std::move(profile));
  }
  if (!opt_.record_keys.empty() && !(key_rec_ = KeyRecorder::open(opt_.record_keys, error)))
    return false;
  status = kExitUsage;
  if (term) term->set_title(window_title(opt_.config, term->profile().style.glyphs == nullptr));

  null_in_.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // What wakes the main loop besides a signal: the session's news and the events posted.
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) {
    error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  SessionSettings settings;
  settings.notify_fd = wake_.get();
  settings.prompt_after = opt_.prompt;
  settings.stdio.in = null_in_.get();
  // A session shows its programs' words on its terminals whenever one is attached.
  // A spare does too: it is handed to a run in a terminal.
  const bool terminals = first != nullptr || !setup_.session.empty() || spare_;
  settings.console_output = terminals;
  // HOST programs are given a terminal; without one they run on the PC's screen.
  settings.lender = terminals ? &lender_ : nullptr;
  settings.environment = setup_.env;
  settings.live_typed = [this](KeyPair k) {
    touched();
    if (key_rec_) key_rec_->typed(k);
  };
  session_ = std::make_unique<Session>(*m_, settings);
  for (const auto& c : opt_.commands) session_->enqueue(c);
  if (!spare_) session_->close_commands();  // a spare's come with the run that takes it
  if (!script_.empty()) session_->add_keys(std::move(script_));
  if (opt_.headless && opt_.keys) session_->close_keys();

  if (!start_printers(error)) return false;

  if (first) consoles_.add(&first->console());
  consoles_.add(&headless_);
  if (cast_console_) consoles_.add(cast_console_.get());
  if (opt_.web || setup_.site_pages > 0) {
    web::Settings ws;
    ws.listen = opt_.web.has_value();
    if (opt_.web) {
      ws.address = opt_.web->address;
      ws.port = opt_.web->port;
    } else {
      ws.limits.pages = setup_.site_pages;
    }
    ws.page_dir = web_page_folder(setup_.exe_dir);
    if (opt_.web_connections) ws.limits.connections = *opt_.web_connections;
    if (opt_.web_pages) ws.limits.pages = *opt_.web_pages;
    ws.type_keys = [this](std::span<const KeyPair> keys) {
      touched();
      if (!keys.empty() && !session_->type_live(keys)) not_typed_anywhere(keys.size());
    };
    ws.power_off = [this] { post({HostEvent::Kind::power_off}); };
    ws.mouse = [this](const MouseEvent& e) {
      session_->mouse().deliver(e);
      if (key_rec_) key_rec_->mouse(e);
    };
    ws.claim_keyboard = [this](bool take) { return may_type(web_.get(), take); };
    ws.keyboard_left = [this] {
      std::lock_guard lock(keyboard_mu_);
      if (holder_ == web_.get()) holder_ = nullptr;
    };
    if (spooler_) {
      ws.printouts = [this] {
        std::vector<web::Printout> out;
        for (const PrintedJob& j : spooler_->jobs()) out.push_back({j.id, printout_label(j)});
        return out;
      };
      ws.printout_pdf = [this](int id, std::string& pdf, std::string& name) {
        return spooler_->pdf(id, pdf, name);
      };
    }
    web_ = web::WebConsole::start(*m_, std::move(ws), error);
    if (!web_) return false;
    printout_pages_ = web_.get();
    consoles_.add(web_.get());
    if (!opt_.web) {
      if (!opt_.allow_host) session_->refuse_host(HostRefusal::site);
      return true;
    }
    // The one place the tokens are shown: to whoever started pchost, on its standard error.
    setup_.say("the machine in a browser: " + web_->url(true));
    setup_.say("to watch only: " + web_->url(false));
    if (!web_->descriptor_note().empty()) setup_.say(web_->descriptor_note());
    // HOST at C:\> runs a Linux command, so the token of a machine other computers reach
    // would be a shell on this one: HOST is refused there unless asked for.
    if (!web_->loopback()) {
      setup_.say(
          "warning: plain HTTP on an address other machines reach: whoever sees the traffic has "
          "the access token and can type on this PC; put a TLS proxy in front (see "
          "docs/web.md)");
      if (opt_.allow_host) {
        setup_.say(
            "warning: --allow-host: whoever has the token can run any Linux command as you "
            "(HOST at C:\\>)");
      } else {
        setup_.say(
            "HOST is refused, since with it the token would run Linux commands as you "
            "(--allow-host permits it)");
        session_->refuse_host(HostRefusal::network);
      }
    }
    // Those lines are hidden behind a terminal console's screen; its host menu shows them,
    // except into a recording, which would keep the tokens in a file.
    menu_notes_ =
        !opt_.record.empty()
            ? std::vector<std::string>{"Browser: the address is not shown while recording"}
            : std::vector<std::string>{"Browser:    " + web_->url(true),
                                       "Watch only: " + web_->url(false)};
    if (first) first->console().set_menu_notes(menu_notes_);
  }
  return true;
}

bool Host::start_printers(std::string& error) {
  // Without a printer no program's open of one needs an answer: DOS's "not ready" comes from
  // the missing socket, and the spooler's threads are not started.
  if (printers_.empty()) return true;
  Spooler::Settings ps;
  ps.map = printers_;
  ps.idle = std::chrono::seconds(opt_.printer_idle);
  ps.deliver.paper = printing::locale_paper();
  const passwd* pw = ::getpwuid(::geteuid());
  ps.user = pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
  ps.done = [this](const PrintedJob& job) {
    if (web::WebConsole* w = printout_pages_.load()) w->printouts_changed();
    if (job.error.empty()) return;
    show_where_seen(printout_failed(job));
  };
  spooler_ = Spooler::start(m_->printer_socket_path(), std::move(ps), error);
  return spooler_ != nullptr;
}

std::unique_ptr<Host> Host::spare(HostSetup setup, std::string& error) {
  Options opt;
  // The run that takes it names the site; until then C: is the root, which nothing reads.
  if (!parse_options(std::vector<std::string>{"scrbuf"}, "/", opt, error)) return nullptr;
  setup.session.clear();
  if (!setup.say) setup.say = [](const std::string&) {};
  auto h = std::make_unique<Host>(std::move(opt), std::move(setup));
  h->spare_ = true;
  int status = 0;
  if (!h->prepare(error, status) || !h->boot(error, status)) return nullptr;
  h->start();
  return h;
}

bool Host::ready() const {
  return spare_ && session_ && session_->programs_run() > 0 && session_->done() &&
         !session_->finished() && session_->status() == 0;
}

bool Host::fits(const Options& opt, const Environment& env) const {
  if (!spare_ || opt.session || opt.web || opt.headless || opt.commands.empty() ||
      machine::ascii_upper(opt.commands[0]) != "SCRBUF")
    return false;
  const machine::Config& mine = opt_.config;
  const machine::Config& theirs = opt.config;
  // What a boot lays out and a run cannot change: the adapter, the equipment, the memory;
  // and where scrbuf was found.
  return theirs.adapter == mine.adapter && theirs.diskettes == mine.diskettes &&
         theirs.memory_kb == mine.memory_kb && theirs.comspec == mine.comspec &&
         program_path(opt.program_folders, env.get(kProgramPathVar), setup_.exe_dir) ==
             mine.program_path;
}

bool Host::take(Options opt, HostSetup setup, std::shared_ptr<TerminalSeat> seat,
                std::string& error, int& status) {
  const std::string exe_dir = setup_.exe_dir;
  setup_ = std::move(setup);
  setup_.exe_dir = exe_dir;
  std::vector<ScriptItem> script;
  if (!settle(opt, script, printers_, error, status)) return false;
  status = kExitCannotBoot;
  if (!m_->dos().take_site(opt.config, error)) return false;
  m_->keyboard().take_locks(opt.config);
  opt_ = std::move(opt);
  spare_ = false;
  status = kExitOutputFailed;
  if (!opt_.record.empty() && !seat->record(opt_.record, setup_.env.get("TERM"), error))
    return false;
  if (!opt_.record_keys.empty() && !(key_rec_ = KeyRecorder::open(opt_.record_keys, error)))
    return false;
  status = kExitUsage;
  if (!start_printers(error)) return false;
  session_->set_environment(setup_.env);
  session_->set_prompt_after(opt_.prompt);
  if (!attach_live(std::move(seat))) return false;
  for (size_t i = 1; i < opt_.commands.size(); ++i) session_->enqueue(opt_.commands[i]);
  session_->close_commands();
  if (!script.empty()) session_->add_keys(std::move(script));
  return true;
}

void Host::wait_first_key_wait(std::chrono::milliseconds limit) const {
  // Finishing without a key wait moves no keyboard event: a short slice bounds that wait.
  constexpr auto kSlice = std::chrono::milliseconds(5);
  const Clock::time_point until = Clock::now() + limit;
  const machine::Keyboard& k = m_->keyboard();
  for (;;) {
    const uint32_t seen = k.events();
    if (k.waiting_for_key() || !m_->powered() || session_->finished()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return;
    k.wait_events(seen, std::min(left, kSlice));
  }
}

void Host::start() {
  monitor_ = std::jthread([this](const std::stop_token& stop) { monitor(*m_, consoles_, stop); });
  std::shared_ptr<TerminalSeat> first;
  {
    std::lock_guard lock(seats_mu_);
    if (!seats_.empty()) first = seats_.front();
  }
  if (first) {
    first->start(*this);
  } else if (opt_.headless && !opt_.keys && setup_.session.empty()) {
    stdin_wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    stdin_ = std::jthread([this](const std::stop_token& stop) { stdin_keys(stop); });
  }
  session_->start();
  machine::remove_orphans();
}

bool Host::attach_live(std::shared_ptr<TerminalSeat> seat) {
  std::shared_ptr<TerminalSeat> s(std::move(seat));
  {
    std::lock_guard lock(seats_mu_);
    if (ending_ || !m_) return false;
    seats_.push_back(s);
  }
  s->console().set_menu_notes(menu_notes_);
  s->terminal().set_title(
      window_title(opt_.config, s->terminal().profile().style.glyphs == nullptr));
  // The screen as it is, and every frame from now on.
  consoles_.add(&s->console());
  // A terminal that attaches is someone at it now: it takes the keyboard.
  keyboard_to(s.get());
  s->start(*this);
  touched();
  notify(wake_.get());
  return true;
}

// Headless keys from standard input, in the key notation, a line at a time.
void Host::stdin_keys(const std::stop_token& stop) {
  std::stop_callback wake(stop, [this] { notify(stdin_wake_.get()); });
  std::string pending;
  for (;;) {
    if (stop.stop_requested()) return;
    pollfd fds[2] = {{0, POLLIN, 0}, {stdin_wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (stop.stop_requested()) return;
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
        setup_.say("keys on standard input: " + error);
      else session_->add_keys(std::move(items));
      pending.erase(0, cut);
    }
    if (eof) break;
  }
  session_->close_keys();
}

bool Host::may_type(const void* who, bool take) {
  std::unique_lock lock(keyboard_mu_);
  if (holder_ == who) return true;
  if (holder_ != nullptr && !take) return false;
  lock.unlock();
  keyboard_to(who);
  return true;
}

void Host::keyboard_to(const void* who) {
  const void* before = nullptr;
  {
    std::lock_guard lock(keyboard_mu_);
    before = holder_;
    holder_ = who;
  }
  if (web_ && before == web_.get() && who != web_.get()) web_->keyboard_taken();
  // The live keys follow the holder's screen: held while its menu or a notice covers it.
  std::lock_guard lock(seats_mu_);
  bool held = false;
  for (const auto& s : seats_)
    if (s.get() == who) held = !s->console().pc_shown();
  if (session_) session_->hold_live(held);
}

void Host::type_live(TerminalSeat& seat, std::span<const KeyPair> keys) {
  if (keys.empty()) return;
  if (!may_type(&seat, false)) {
    seat.console().show_notice(kNotTheHolder);
    return;
  }
  touched();
  // Keys of the live keyboard (the terminal's, a browser's) wait in the session's queue; a
  // burst that does not fit is dropped whole, with a beep and a word on why.
  if (!session_->type_live(keys)) not_typed(seat, keys.size());
}

void Host::not_typed(TerminalSeat& seat, size_t keys) {
  m_->video().beep();
  seat.show_notice(type_ahead_full(keys, session_->live_waiting()));
}

void Host::not_typed_anywhere(size_t keys) {
  m_->video().beep();
  show_where_seen(type_ahead_full(keys, session_->live_waiting()));
}

void Host::show_where_seen(const std::string& text) {
  std::shared_ptr<TerminalSeat> shown;
  {
    std::lock_guard lock(seats_mu_);
    if (!seats_.empty()) shown = seats_.front();
  }
  if (shown) shown->show_notice(text);
  else setup_.say(text);
}

void Host::mouse(TerminalSeat& seat, const MouseEvent& e) {
  if (!may_type(&seat, false)) return;
  // The live mouse (the terminal's, a browser's), recorded as the keys are.
  session_->mouse().deliver(e);
  if (key_rec_) key_rec_->mouse(e);
}

void Host::hold_live(TerminalSeat& seat, bool held) {
  {
    std::lock_guard lock(keyboard_mu_);
    if (holder_ != &seat && holder_ != nullptr) return;
  }
  session_->hold_live(held);
}

void Host::post(HostEvent e) {
  {
    std::lock_guard lock(event_mu_);
    events_.push_back(e);
  }
  notify(wake_.get());
}

std::string Host::screenshot_for_menu() {
  // Into the screenshot folder, made when missing.
  const std::string folder = screenshot_folder(setup_.env);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "Cannot make " + folder + ": " + ec.message();
  const std::string name = new_screenshot_name(folder);
  std::string error;
  return write_screenshot(*m_, name, error, machine::Existing::keep) ? "Saved " + name : error;
}

HostMenuExtras Host::menu_extras(TerminalSeat& seat) {
  HostMenuExtras x;
  x.detach = !setup_.session.empty();
  std::lock_guard lock(keyboard_mu_);
  x.take_keyboard = holder_ != nullptr && holder_ != &seat;
  return x;
}

void Host::take_keyboard(TerminalSeat& seat) { keyboard_to(&seat); }

std::shared_ptr<TerminalSeat> Host::lender_seat() const {
  std::lock_guard lock(seats_mu_);
  if (seats_.empty()) return nullptr;
  {
    std::lock_guard k(keyboard_mu_);
    for (const auto& s : seats_)
      if (s.get() == holder_) return s;
  }
  return seats_.back();
}

bool Host::Lender::available() const { return h_.lender_seat() != nullptr; }

int Host::Lender::tty() const {
  std::lock_guard lock(mu_);
  seat_ = h_.lender_seat();
  return seat_ ? seat_->tty() : -1;
}

void Host::Lender::lend() {
  std::shared_ptr<TerminalSeat> s = current();
  if (s) s->lend();
}

std::optional<RunResult> Host::Lender::run_there(const std::vector<std::string>& argv,
                                                 const std::string& cwd,
                                                 const std::vector<std::string>& env) {
  std::shared_ptr<TerminalSeat> s = current();
  // The terminal left between the look and the lend: the program is as if it had hung up.
  if (!s) return RunResult{.status = 128 + SIGHUP, .signal = SIGHUP};
  return s->run_there(argv, cwd, env);
}

void Host::Lender::end_there(int signal) {
  std::shared_ptr<TerminalSeat> s = current();
  if (s) s->end_there(signal);
}

void Host::Lender::take_back(std::string_view program, int status) {
  std::shared_ptr<TerminalSeat> s;
  {
    std::lock_guard lock(mu_);
    s = std::move(seat_);
  }
  if (s) s->take_back(program, status);
}

void Host::Lender::cut_short() {
  std::vector<std::shared_ptr<TerminalSeat>> seats;
  {
    std::lock_guard lock(h_.seats_mu_);
    seats = h_.seats_;
  }
  for (auto& s : seats) s->cut_short();
}

std::shared_ptr<TerminalSeat> Host::Lender::current() const {
  std::lock_guard lock(mu_);
  return seat_;
}

bool Host::hand_page(machine::Fd connection, std::string read, std::string what) {
  if (!web_ || opt_.web) return false;
  web_->take(std::move(connection), std::move(read), std::move(what));
  touched();
  return true;
}

std::string Host::directory() const { return m_ ? m_->directory() : std::string(); }

SessionRow Host::row() const {
  SessionRow r;
  r.name = setup_.session;
  r.site = opt_.config.drives[2].present ? opt_.config.drives[2].root : "";
  r.running = session_ ? session_->program() : "";
  {
    std::lock_guard lock(seats_mu_);
    r.terminals = static_cast<uint32_t>(seats_.size());
  }
  r.pages = web_ ? static_cast<uint32_t>(web_->pages()) : 0;
  r.idle_seconds = static_cast<uint64_t>(std::max<int64_t>(0, now_ms() - last_touch_) / 1000);
  return r;
}

void Host::detach(TerminalSeat* seat, int status) {
  std::shared_ptr<TerminalSeat> s;
  {
    std::lock_guard lock(seats_mu_);
    auto it = std::find_if(seats_.begin(), seats_.end(),
                           [seat](const auto& p) { return p.get() == seat; });
    if (it == seats_.end()) return;  // gone already: its client said two things
    s = *it;
    seats_.erase(it);
  }
  consoles_.remove(&s->console());
  {
    std::lock_guard lock(keyboard_mu_);
    if (holder_ == seat) holder_ = nullptr;
  }
  if (session_ && !s->console().pc_shown()) session_->hold_live(false);
  s->cut_short();  // a failed HOST program's line waits for no key of a terminal that leaves
  s->farewell(status, true,
              "pchost: detached from " + setup_.session + "; the PC runs on (pchost attach " +
                  setup_.session + ")\n");
  touched();
}

Host::Ended Host::wait_end(int ending_fd, int (*ending_signal)()) {
  // Browsers may still type: with --web the machine runs until it is powered off. A session
  // runs until it is powered off or its idle time is up.
  const bool session = !setup_.session.empty();
  const EndRules rules{.used_up_at_prompt = !opt_.web && !session,
                       .used_up_waiting = opt_.headless && !opt_.web && !session};
  const int more[1] = {ending_fd};
  for (;;) {
    Ended out;
    Clock::time_point until = Clock::time_point::max();
    if (session && setup_.idle_off.count() > 0) {
      std::lock_guard lock(seats_mu_);
      if (seats_.empty() && (!web_ || web_->pages() == 0))
        until = Clock::time_point(std::chrono::milliseconds(last_touch_.load())) + setup_.idle_off;
    }
    std::vector<HostEvent> events;
    out.end = session_->wait_end(
        rules, {more, ending_fd >= 0 ? 1u : 0u},
        [&] {
          std::lock_guard lock(event_mu_);
          return (ending_signal != nullptr && ending_signal() != 0) || !events_.empty();
        },
        until);
    // A signal is looked at first: it is the host's own reason, whatever else came.
    if (ending_signal != nullptr && ending_signal() != 0) {
      out.event = HostEvent{HostEvent::Kind::signal, ending_signal()};
      return out;
    }
    {
      std::lock_guard lock(event_mu_);
      events.swap(events_);
    }
    if (events.empty() && out.end == Ending::running && until != Clock::time_point::max() &&
        Clock::now() >= until) {
      std::lock_guard lock(seats_mu_);
      if (seats_.empty() && (!web_ || web_->pages() == 0)) {
        out.event = HostEvent{HostEvent::Kind::idle};
        return out;
      }
    }
    for (const HostEvent& e : events) {
      using Kind = HostEvent::Kind;
      // A session's terminal that goes, however it goes, leaves the PC running; a machine that
      // is no session ends with its terminal.
      if (session && e.seat != nullptr &&
          (e.kind == Kind::hang_up || e.kind == Kind::signal || e.kind == Kind::detach)) {
        detach(e.seat, e.kind == Kind::signal    ? 128 + e.signal
                       : e.kind == Kind::hang_up ? 128 + SIGHUP
                                                 : 0);
        continue;
      }
      if (!out.event) out.event = e;
    }
    if (out.event || out.end != Ending::running) return out;
  }
}

Farewell Host::run_to_end(int ending_fd, int (*ending_signal)()) {
  Farewell bye;
  int status = -1;
  bool ran_out = false;  // the machine powers off because its programs are done
  const Ended e = wait_end(ending_fd, ending_signal);
  using Kind = HostEvent::Kind;
  if (e.event && e.event->kind == Kind::signal) {
    status = 128 + e.event->signal;
  } else if (e.event && (e.event->kind == Kind::hang_up || e.event->kind == Kind::detach)) {
    status = 128 + SIGHUP;
  } else if ((e.event && e.event->kind == Kind::power_off) || e.end == Ending::power_off_asked) {
    if (e.event && key_rec_) key_rec_->powered_off();
    status = 0;
  } else if (e.event && e.event->kind == Kind::idle) {
    status = 0;
  } else if (e.end == Ending::finished || e.end == Ending::keys_used_up_at_prompt) {
    ran_out = true;
  } else if (e.end == Ending::keys_used_up_waiting) {
    status = kExitScriptUsedUp;
  }

  // Its programs done, nothing runs that needs the service: it is told to end first, so that
  // its teardown overlaps everything below (the last screen, the files, the session's threads)
  // instead of being waited for at the power-off.
  if (ran_out) m_->end_service();
  // The screen as the monitor last showed it: a frame drawn with the display off never counts.
  const Frame last = m_->video().display_enabled() ? capture(*m_) : headless_.last();
  std::string error;
  std::vector<std::string> unwritten;
  if (!opt_.screenshot.empty() && !write_screenshot(*m_, opt_.screenshot, error))
    unwritten.push_back(error);
  std::vector<std::shared_ptr<TerminalSeat>> seats;
  {
    std::lock_guard lock(seats_mu_);
    ending_ = true;
    seats = seats_;
  }
  if (ran_out) bye.failure = session_->failure(!seats.empty() || !setup_.session.empty());
  for (auto& s : seats) s->request_stop();
  stdin_ = {};
  // A hang-up (SIGHUP, or the terminal seen gone by a read or a poll) ends the machine as any
  // end does, with 128 + SIGHUP, and a HOST program's process group gets SIGHUP, as a shell's
  // jobs do: what a hang-up does is decided here alone.
  const bool hung_up =
      e.event && (e.event->kind == Kind::hang_up || e.event->kind == Kind::detach ||
                  (e.event->kind == Kind::signal && e.event->signal == SIGHUP));
  session_->stop(hung_up ? SIGHUP : SIGTERM);
  if (status < 0) status = session_->status();
  // What the programs printed before they ended goes out before the machine does.
  if (spooler_) spooler_->finish();
  // Said once the terminal is back, where the lines stay.
  bye.notes = session_->take_errors();
  if (!opt_.dump.empty() && !write_dump(opt_.dump, last, error)) bye.notes.push_back(error);
  bye.notes.insert(bye.notes.end(), unwritten.begin(), unwritten.end());
  monitor_.request_stop();
  m_->power_off();
  monitor_ = {};
  for (auto& s : seats) s->stop();
  if (cast_console_) cast_console_->end();
  if (cast_ && !cast_->failure().empty()) bye.notes.push_back(cast_->failure());
  for (auto& s : seats)
    if (!s->remote() && !s->record_failure().empty()) bye.notes.push_back(s->record_failure());
  if (key_rec_ && !key_rec_->failure().empty()) bye.notes.push_back(key_rec_->failure());
  if (!bye.notes.empty()) status = kExitOutputFailed;
  if (opt_.headless && status == kExitScriptUsedUp)
    bye.notes.emplace_back("the keys ran out while a program waits for a key");
  bye.status = status;
  // A client's terminal is given back by this process, and the client says the rest; this
  // process's own is given back by its owner, who then says it.
  for (auto& s : seats) {
    if (!s->remote()) continue;
    Farewell own = bye;
    if (!s->record_failure().empty()) {
      own.notes.push_back(s->record_failure());
      own.status = kExitOutputFailed;
    }
    s->farewell(own.status, false, own.text());
  }
  return bye;
}

}  // namespace host
