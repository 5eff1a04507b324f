// One virtual PC for the whole fuzzing run: booted on first use, powered off at exit, with
// drive C: on a fresh folder of its own so that nothing a fuzz input does lands where it runs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "machine/machine.h"

namespace fuzzpc {

struct Pc {
  std::unique_ptr<machine::Machine> m;
  std::string c_root;
  ~Pc() {
    if (m) m->power_off();
    m.reset();
    std::error_code ec;
    if (!c_root.empty()) std::filesystem::remove_all(c_root, ec);
  }
};

// Set-up that cannot be done is no finding of the input: the run stops with the reason.
inline machine::Machine& machine_for_run(machine::Adapter adapter = machine::Adapter::vga) {
  static Pc pc;
  if (pc.m) return *pc.m;
  std::string tmpl = (std::filesystem::temp_directory_path() / "pcfuzz-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::_Exit(2);
  }
  pc.c_root = tmpl;
  machine::Config cfg = machine::Config::defaults();
  cfg.adapter = adapter;
  cfg.drives[2].root = pc.c_root;
  cfg.program_path = {pc.c_root};
  std::string error;
  pc.m = machine::Machine::boot(cfg, error);
  if (!pc.m) {
    std::fprintf(stderr, "cannot boot the machine: %s\n", error.c_str());
    std::_Exit(2);
  }
  return *pc.m;
}

}  // namespace fuzzpc
