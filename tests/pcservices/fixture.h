// A booted test machine with this test process attached to it as the running program.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "machine/machine.h"
#include "pcservices/runtime.h"
#include "testsupport/on_machine.h"

namespace pcstest {

using testsupport::OnMachine;

inline machine::Config with_adapter(machine::Adapter a) {
  machine::Config cfg = machine::Config::defaults();
  cfg.adapter = a;
  return cfg;
}

// Runs body under a trap and gives the error it raised, or 0 when none was.
inline int trapped(const std::function<void()>& body) {
  int raised = 0;
  pc::ErrorTrapScope trap([&](pc::RtError e) { raised = static_cast<int>(e); });
  body();
  return raised;
}

}  // namespace pcstest
