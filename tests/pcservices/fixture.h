// A booted test machine with this test process attached to it as the running program.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "pcservices/runtime.h"
#include "testsupport/testmachine.h"

namespace pcstest {

inline void Attach() {
  static char name[] = "pcservices_tests";
  static char* argv[] = {name, nullptr};
  pc::Init(1, argv);
}

inline machine::Config WithAdapter(machine::Adapter a) {
  machine::Config cfg = machine::Config::defaults();
  cfg.adapter = a;
  return cfg;
}

class OnMachine : public ::testing::Test {
 protected:
  void Boot(const machine::Config& cfg) {
    tm_.reset();
    tm_ = std::make_unique<testsupport::TestMachine>(cfg);
    Attach();
  }
  void SetUp() override { Boot(machine::Config::defaults()); }

  testsupport::TestMachine& tm() { return *tm_; }
  machine::Machine& m() { return tm_->m(); }

 private:
  std::unique_ptr<testsupport::TestMachine> tm_;
};

// Runs body under a trap and gives the error it raised, or 0 when none was.
inline int Trapped(const std::function<void()>& body) {
  int raised = 0;
  pc::ErrorTrapScope trap([&](pc::RtError e) { raised = static_cast<int>(e); });
  body();
  return raised;
}

}  // namespace pcstest
