// The command interpreter's line and command-file parser: typed command lines, or a command
// file run whole. Programs are not started (a fuzz input must not launch the suite's own
// programs); the runner only checks what it is handed. Whatever waits for a key, or loops
// (a command file that names itself), is stopped as a user would stop it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_machine.h"
#include "interpreter.h"
#include "machine/dos.h"
#include "machine/keyboard.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CheckingRunner : public host::ProgramRunner {
 public:
  host::RunResult run(const std::string& host_path, const std::vector<std::string>& args,
                      const std::function<void()>& started) override {
    if (started) started();
    // Only files of the machine's drives or its program path are ever started.
    if (host_path.rfind(root, 0) != 0) std::abort();
    for (const std::string& a : args)
      if (a.empty() || a.find(' ') != std::string::npos) std::abort();
    return {};
  }
  // A HOST line is never run here: only its folder is checked, which must be a drive's.
  host::RunResult run_linux(std::string_view command_line, const std::string& cwd,
                            std::string_view /*name*/) override {
    if (command_line.empty() || cwd.rfind(root, 0) != 0) std::abort();
    return {};
  }
  std::string root;
};

void put(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms::owner_all);
}

struct World {
  machine::Machine& m;
  std::string root;
  std::atomic<bool> stop{false};
  std::atomic<bool> active{false};
  std::atomic<std::chrono::steady_clock::time_point::rep> started{0};
  std::atomic<bool> quit{false};
  std::thread watchdog;

  explicit World(machine::Machine& mach) : m(mach) {
    std::string host;
    m.dos().resolve("C:\\", host, true);
    root = host;
    fs::create_directories(fs::path(root) / "SUB");
    put(fs::path(root) / "PROG.EXE", "#!/bin/sh\n");
    put(fs::path(root) / "SUB" / "TOOL.COM", "#!/bin/sh\n");
    put(fs::path(root) / "OTHER.BAT", "@ECHO OFF\r\nECHO other\r\nCD SUB\r\nPROG a b\r\n");
    put(fs::path(root) / "SUB" / "BACK.BAT", "CD ..\r\nREM back\r\n");
    watchdog = std::thread([this] {
      while (!quit) {
        std::this_thread::sleep_for(1ms);
        if (!active || stop) continue;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (m.keyboard().waiting_for_key() ||
            now - started.load() > std::chrono::nanoseconds(20ms).count()) {
          stop = true;
          m.keyboard().push(13, 0x1C);  // wakes the wait
        }
      }
    });
  }
  ~World() {
    quit = true;
    if (watchdog.joinable()) watchdog.join();
  }
};

World& world() {
  machine::Machine& m = fuzzpc::machine_for_run();
  static World w(m);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  World& w = world();
  machine::Machine& m = w.m;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  for (const std::string& word : host::split_arguments(text))
    if (word.empty() || word.find(' ') != std::string::npos) std::abort();

  m.dos().select_drive(2);
  m.dos().change_directory("\\");
  uint8_t a = 0, s = 0;
  while (m.keyboard().pop(a, s)) {
  }
  CheckingRunner runner;
  runner.root = w.root;
  host::Interpreter interp(m, runner);
  interp.set_stop_flag(&w.stop);
  w.stop = false;
  w.started = std::chrono::steady_clock::now().time_since_epoch().count();
  w.active = true;

  if (data[0] & 1) {
    put(fs::path(w.root) / "FUZZ.BAT", text);
    interp.typed((data[0] & 2) ? "FUZZ" : "COMMAND /C FUZZ.BAT");
  } else {
    size_t at = 0;
    while (at <= text.size() && !w.stop) {
      size_t nl = text.find('\n', at);
      if (nl == std::string_view::npos) nl = text.size();
      interp.typed(text.substr(at, nl - at));
      at = nl + 1;
    }
  }
  w.active = false;
  // The prompt always names a drive of the machine and a directory inside it.
  const std::string prompt = interp.prompt();
  if (prompt.size() < 4 || prompt.compare(1, 2, ":\\") != 0 || prompt.back() != '>') std::abort();
  return 0;
}
