#include "host.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "keyqueue.h"
#include "machine/replace.h"
#include "overlay.h"
#include "paths.h"
#include "screen.h"
#include "web/web.h"

namespace host {

namespace {

void notify(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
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

}  // namespace

// How the run ended: the session's own ending, or what was posted first.
struct Host::Ended {
  Ending end = Ending::running;
  std::optional<HostEvent> event;
};

Host::Host(Options opt, HostSetup setup) : opt_(std::move(opt)), setup_(std::move(setup)) {}

Host::~Host() {
  if (boot_thread_.joinable()) boot_thread_.join();
  printout_pages_ = nullptr;
  // The threads that reach into the consoles and the session go first; a reader thread parked
  // under a HOST program ends once the session has ended the program.
  if (seat_) seat_->request_stop();
  stdin_ = {};
  if (session_) session_->stop();
  if (seat_) seat_->stop();
  if (m_) {
    monitor_.request_stop();
    m_->power_off();
  }
  monitor_ = {};
}

bool Host::prepare(std::string& error, int& status) {
  status = kExitUsage;
  if (opt_.keys && !parse_keys(*opt_.keys, script_, error)) {
    error = "--keys: " + error;
    return false;
  }
  const char* added = std::getenv(kProgramPathVar);
  opt_.config.program_path =
      program_path(opt_.program_folders, added != nullptr ? added : "", setup_.exe_dir);
  if (opt_.demo) {
    const auto site = find_demo_site(setup_.exe_dir);
    std::string folder;
    if (!site) {
      error = "--demo: no demo site beside " + setup_.exe_dir;
      return false;
    }
    if (!demo_folder(*site, machine_program_folder(setup_.exe_dir), user_data_folder(), folder,
                     error)) {
      error = "--demo: " + error;
      return false;
    }
    opt_.config.drives[2] = {true, folder};
  }
  // The site's printers, read before anything is drawn so that a file that is not read stops
  // the start with its reason.
  if (!machine_printers(opt_.config.drives[static_cast<size_t>(opt_.config.boot_drive)].root,
                        opt_.printers, printers_, error))
    return false;
  // The files written at power-off are tried now (a temporary file made and removed), so that
  // a folder that is not there or a link at the name is said before the session, not after.
  for (const std::string* path : {&opt_.dump, &opt_.screenshot}) {
    machine::OutputFile probe;
    if (!path->empty() && !probe.open(*path, machine::Existing::replace, error)) {
      status = kExitOutputFailed;
      return false;
    }
  }
  // The boot depends on the settings only, not on the terminal: it runs while the terminal
  // is set up. Orphans of dead machines are removed once the programs are on their way.
  boot_thread_ = std::thread([this] {
    booted_ = machine::Machine::boot(opt_.config, boot_error_, machine::Machine::make_blank());
  });
  return true;
}

void Host::attach(std::unique_ptr<TerminalSeat> seat) { seat_ = std::move(seat); }

bool Host::boot(std::string& error, int& status) {
  if (boot_thread_.joinable()) boot_thread_.join();
  m_ = std::move(booted_);
  if (!m_) {
    error = "cannot boot the machine: " + boot_error_;
    status = kExitCannotBoot;
    return false;
  }
  status = kExitOutputFailed;
  Terminal* term = seat_ ? &seat_->terminal() : nullptr;
  if (term && !opt_.record.empty()) {
    int cols = 80, rows = 25, pw = 0, ph = 0;
    term->size(cols, rows, pw, ph);
    const char* name = std::getenv("TERM");
    cast_ = CastWriter::open(opt_.record, cols, rows, name ? name : "", error);
    if (!cast_) return false;
    term->set_tap([this, term, cols, rows](std::string_view bytes) mutable {
      int c = cols, r = rows, xp = 0, yp = 0;
      if (term->size(c, r, xp, yp) && (c != cols || r != rows)) {
        cols = c;
        rows = r;
        cast_->resize(c, r);
      }
      cast_->output(bytes);
    });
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
  settings.console_output = seat_ != nullptr;
  // HOST programs are given the terminal; without one they run on the PC's screen.
  settings.lender = seat_.get();
  settings.live_typed = [this](KeyPair k) {
    if (key_rec_) key_rec_->typed(k);
  };
  session_ = std::make_unique<Session>(*m_, settings);
  for (const auto& c : opt_.commands) session_->enqueue(c);
  session_->close_commands();
  if (!script_.empty()) session_->add_keys(std::move(script_));
  if (opt_.headless && opt_.keys) session_->close_keys();

  // Without a printer no program's open of one needs an answer: DOS's "not ready" comes from
  // the missing socket, and the spooler's threads are not started.
  if (!printers_.empty()) {
    Spooler::Settings ps;
    ps.map = printers_;
    ps.idle = std::chrono::seconds(opt_.printer_idle);
    ps.deliver.paper = printing::locale_paper();
    const passwd* pw = ::getpwuid(::geteuid());
    ps.user = pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
    ps.done = [this](const PrintedJob& job) {
      if (web::WebConsole* w = printout_pages_.load()) w->printouts_changed();
      if (job.error.empty()) return;
      if (seat_) seat_->show_notice(printout_failed(job));
      else setup_.say(printout_failed(job));
    };
    spooler_ = Spooler::start(m_->printer_socket_path(), std::move(ps), error);
    if (!spooler_) return false;
  }

  if (seat_) consoles_.add(&seat_->console());
  consoles_.add(&headless_);
  if (cast_console_) consoles_.add(cast_console_.get());
  if (opt_.web) {
    web::Settings ws;
    ws.address = opt_.web->address;
    ws.port = opt_.web->port;
    ws.page_dir = web_page_folder(setup_.exe_dir);
    if (opt_.web_connections) ws.limits.connections = *opt_.web_connections;
    if (opt_.web_pages) ws.limits.pages = *opt_.web_pages;
    ws.type_keys = [this](std::span<const KeyPair> keys) { type_live(keys); };
    ws.power_off = [this] { post({HostEvent::Kind::power_off}); };
    ws.mouse = [this](const MouseEvent& e) { mouse(e); };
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
    if (seat_)
      seat_->console().set_menu_notes(
          cast_ ? std::vector<std::string>{"Browser: the address is not shown while recording"}
                : std::vector<std::string>{"Browser:    " + web_->url(true),
                                           "Watch only: " + web_->url(false)});
    consoles_.add(web_.get());
  }
  return true;
}

void Host::start() {
  monitor_ = std::jthread([this](const std::stop_token& stop) { monitor(*m_, consoles_, stop); });
  if (seat_) {
    seat_->start(*this);
  } else if (opt_.headless && !opt_.keys) {
    stdin_wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    stdin_ = std::jthread([this](const std::stop_token& stop) { stdin_keys(stop); });
  }
  session_->start();
  machine::Machine::remove_orphans();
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

void Host::type_live(std::span<const KeyPair> keys) {
  // Keys of the live keyboard (the terminal's, a browser's) wait in the session's queue; a
  // burst that does not fit is dropped whole, with a beep and a word on why.
  if (!keys.empty() && !session_->type_live(keys)) not_typed(keys.size());
}

void Host::not_typed(size_t keys) {
  m_->beep();
  const std::string text = type_ahead_full(keys, session_->live_waiting());
  if (seat_) seat_->show_notice(text);
  else setup_.say(text);
}

void Host::mouse(const MouseEvent& e) {
  // The live mouse (the terminal's, a browser's), recorded as the keys are.
  session_->mouse().deliver(e);
  if (key_rec_) key_rec_->mouse(e);
}

void Host::hold_live(bool held) { session_->hold_live(held); }

void Host::post(HostEvent e) {
  {
    std::lock_guard lock(event_mu_);
    if (!event_) event_ = e;
  }
  notify(wake_.get());
}

std::string Host::screenshot_for_menu() {
  // Into the screenshot folder, made when missing.
  const std::string folder = screenshot_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "Cannot make " + folder + ": " + ec.message();
  const std::string name = new_screenshot_name(folder);
  std::string error;
  return write_screenshot(*m_, name, error, machine::Existing::keep) ? "Saved " + name : error;
}

Host::Ended Host::wait_end(int ending_fd, int (*ending_signal)()) {
  // Browsers may still type: with --web the machine runs until it is powered off.
  const EndRules rules{.used_up_at_prompt = !opt_.web,
                       .used_up_waiting = opt_.headless && !opt_.web};
  auto posted = [this] {
    std::lock_guard lock(event_mu_);
    return event_;
  };
  const int more[1] = {ending_fd};
  Ended out;
  out.end = session_->wait_end(rules, {more, ending_fd >= 0 ? 1u : 0u}, [&] {
    return (ending_signal != nullptr && ending_signal() != 0) || posted().has_value();
  });
  // A signal is looked at first: it is the host's own reason, whatever else came.
  if (ending_signal != nullptr && ending_signal() != 0)
    out.event = HostEvent{HostEvent::Kind::signal, ending_signal()};
  else out.event = posted();
  return out;
}

Farewell Host::run_to_end(int ending_fd, int (*ending_signal)()) {
  Farewell bye;
  int status = -1;
  bool ran_out = false;  // the machine powers off because its programs are done
  const Ended e = wait_end(ending_fd, ending_signal);
  using Kind = HostEvent::Kind;
  if (e.event && e.event->kind == Kind::signal) {
    status = 128 + e.event->signal;
  } else if (e.event && e.event->kind == Kind::hang_up) {
    status = 128 + SIGHUP;
  } else if ((e.event && e.event->kind == Kind::power_off) || e.end == Ending::power_off_asked) {
    if (e.event && key_rec_) key_rec_->powered_off();
    status = 0;
  } else if (e.end == Ending::finished || e.end == Ending::keys_used_up_at_prompt) {
    ran_out = true;
  } else if (e.end == Ending::keys_used_up_waiting) {
    status = kExitScriptUsedUp;
  }

  // The screen as the monitor last showed it: a frame drawn with the display off never counts.
  const Frame last = m_->display_enabled() ? capture(*m_) : headless_.last();
  std::string error;
  std::vector<std::string> unwritten;
  if (!opt_.screenshot.empty() && !write_screenshot(*m_, opt_.screenshot, error))
    unwritten.push_back(error);
  // Its programs done, nothing runs that needs the service: it ends now, while the session's
  // threads are put away, instead of at the power-off.
  if (ran_out) {
    bye.failure = session_->failure(seat_ != nullptr);
    m_->end_service();
  }
  if (seat_) seat_->request_stop();
  stdin_ = {};
  // A hang-up (SIGHUP, or the terminal seen gone by a read or a poll) ends the machine as any
  // end does, with 128 + SIGHUP, and a HOST program's process group gets SIGHUP, as a shell's
  // jobs do: what a hang-up does is decided here alone.
  const bool hung_up = e.event && (e.event->kind == Kind::hang_up ||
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
  if (seat_) seat_->stop();
  if (cast_console_) cast_console_->end();
  if (cast_ && !cast_->failure().empty()) bye.notes.push_back(cast_->failure());
  if (key_rec_ && !key_rec_->failure().empty()) bye.notes.push_back(key_rec_->failure());
  if (!bye.notes.empty()) status = kExitOutputFailed;
  if (opt_.headless && status == kExitScriptUsedUp)
    bye.notes.emplace_back("the keys ran out while a program waits for a key");
  bye.status = status;
  return bye;
}

}  // namespace host
