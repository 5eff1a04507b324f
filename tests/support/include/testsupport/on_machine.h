// A test fixture: a booted virtual PC with this test process attached to it as its program.
// Header-only, for the tests that link the run-time services (pc::Init).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "machine/machine.h"
#include "testsupport/attach.h"
#include "testsupport/testmachine.h"

namespace testsupport {

class OnMachine : public ::testing::Test {
 protected:
  // running: the screen-buffer service installed and the screen blank in attribute 7.
  enum class Service : uint8_t { none, running };
  explicit OnMachine(Service service = Service::none) : service_(service) {}

  // Boots a machine from cfg in place of the one before.
  void boot(const machine::Config& cfg) {
    tm_.reset();
    tm_ = std::make_unique<TestMachine>(cfg);
    if (service_ == Service::running) {
      ASSERT_TRUE(tm_->start_service());
    }
    attach_as("tests");
    if (service_ == Service::running) tm_->fill_screen(' ', 7);
  }
  void SetUp() override { boot(machine::Config::defaults()); }

  TestMachine& tm() { return *tm_; }
  machine::Machine& m() { return tm_->m(); }

 private:
  Service service_;
  std::unique_ptr<TestMachine> tm_;
};

}  // namespace testsupport
