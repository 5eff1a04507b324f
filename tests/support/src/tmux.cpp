#include "testsupport/tmux.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace testsupport {

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool have_tmux() { return !shell("command -v tmux").empty(); }

namespace {
std::atomic<int> g_servers{0};
}  // namespace

Tmux::Tmux(const std::string& name)
    // A UTF-8 locale whatever the tests run in: the panes inherit it unless a command sets its own.
    // A socket of its own each time: a server killed just before may still be going away on it.
    : base_("LC_ALL=C.UTF-8 tmux -L " + name + "-" + std::to_string(::getpid()) + "-" +
            std::to_string(++g_servers) + " -f /dev/null ") {}

Tmux::~Tmux() { shell(base_ + "kill-server 2>/dev/null"); }

std::string Tmux::run(const std::string& args) const { return shell(base_ + args + " 2>&1"); }

std::string Tmux::capture(bool colours) const {
  return run(std::string("capture-pane -t t -p") + (colours ? " -e" : ""));
}

std::string Tmux::display(const std::string& format) const {
  std::string s = run("display -p -t t '" + format + "'");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

bool Tmux::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

bool Tmux::shows(const std::string& text) const {
  return wait_for([&] { return capture().find(text) != std::string::npos; });
}

}  // namespace testsupport
