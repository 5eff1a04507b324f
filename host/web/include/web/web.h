// The machine in a browser: an HTTP and WebSocket server (Boost.Beast) that serves the page
// drawing the PC's screen, sends it the screen's changes and takes its keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "keys.h"
#include "machine/fd.h"
#include "machine/machine.h"
#include "termkeys.h"
#include "web/limits.h"

namespace web {

// A finished print job a page may download as PDF.
struct Printout {
  int id = 0;
  std::string label;  // what the page lists: "14:30 LEDGER on LPT1"
};

struct Settings {
  // Whether the console listens on address and port itself. A machine of a site server does
  // not: its pages come through the site's own door, handed over by WebConsole::take.
  bool listen = true;
  std::string address = "127.0.0.1";  // numeric (host::parse_web_address)
  int port = 0;                       // 0: one the kernel picks
  std::string page_dir;               // index.html, pc.js, pc.css
  Limits limits;
  // What the page that holds the keyboard typed: one key, or every key of one text (a paste,
  // what an input method composed), which goes to the PC whole or not at all. This and the
  // power-off button are called on the server's thread.
  std::function<void(std::span<const host::KeyPair>)> type_keys;
  std::function<void()> power_off;
  // What the mouse did on the page that holds the keyboard, on the server's thread.
  std::function<void(const host::MouseEvent&)> mouse;
  // The printouts to offer, and one as a PDF with the file name to save it as; false when it
  // is gone. Both on the server's thread; without them pages offer none.
  std::function<std::vector<Printout>()> printouts;
  std::function<bool(int id, std::string& pdf, std::string& file_name)> printout_pdf;
  // The machine's keyboard is one console's at a time, a terminal's or the pages': a page
  // holds it only once claim_keyboard says the pages may (take: the page asked to take it),
  // and keyboard_left says that no page holds it any more. None: the pages alone decide.
  // On the server's thread.
  std::function<bool(bool take)> claim_keyboard;
  std::function<void()> keyboard_left;
};

class WebConsole : public host::Console {
 public:
  // Listens and serves on a thread of its own until destroyed.
  static std::unique_ptr<WebConsole> start(machine::Machine& m, Settings settings,
                                           std::string& error);
  ~WebConsole() override;
  WebConsole(const WebConsole&) = delete;
  WebConsole& operator=(const WebConsole&) = delete;

  // Each shown frame becomes the pages' next view, sent at most once every 16 ms.
  void show(const host::Frame& f) override;
  void bell() override;
  // The list of printouts changed: the pages that may type are sent it again.
  void printouts_changed();

  bool loopback() const;
  // "" when browsers get the connections Settings::limits asked for; else one line saying
  // that the descriptor limit lowered them, and to how many.
  const std::string& descriptor_note() const;
  // The page's address with the token that may type, or with the watch-only token.
  std::string url(bool control) const;
  // Bytes of WebSocket payload sent so far, and frames.
  uint64_t bytes_sent() const;
  uint64_t frames_sent() const;
  // Pages connected now. Any thread.
  int pages() const;
  // Another console took the keyboard: no page holds it from now on. Any thread.
  void keyboard_taken();
  // A connection a site server let in for this machine: what it read of it already (the
  // request's header, and whatever came after it) and the resource asked for ("font",
  // "screen.png", "printout/N.pdf", "live"). The request is answered as one with the control
  // token would be (the site vouched for the person) and the connection closed after it, so
  // that the next request passes the site's door again; "live" becomes a page, within the
  // limit of pages. The descriptor is the console's from now on. Any thread.
  void take(machine::Fd connection, std::string read, std::string what);

  struct Impl;

 private:
  explicit WebConsole(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
