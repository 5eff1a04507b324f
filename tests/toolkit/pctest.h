// A booted test machine with the screen-buffer service, attached to this test process as
// its program.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "machine/machine.h"
#include "pcservices/runtime.h"
#include "testsupport/testmachine.h"

namespace pctest {

inline void Attach() {
  static char name[] = "tests";
  static char* argv[] = {name, nullptr};
  pc::Init(1, argv);
}

class OnMachine : public ::testing::Test {
 protected:
  // Boots a machine from cfg with the service running; the screen blank in attribute 7.
  void Boot(const machine::Config& cfg) {
    tm_.reset();
    tm_ = std::make_unique<testsupport::TestMachine>(cfg);
    ASSERT_TRUE(tm_->start_service());
    Attach();
    tm_->fill_screen(' ', 7);
  }
  void SetUp() override { Boot(machine::Config::defaults()); }

  testsupport::TestMachine& tm() { return *tm_; }
  machine::Machine& m() { return tm_->m(); }

 private:
  std::unique_ptr<testsupport::TestMachine> tm_;
};

}  // namespace pctest
