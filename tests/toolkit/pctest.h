// A booted test machine with the screen-buffer service, attached to this test process as
// its program.
#pragma once

#include "testsupport/on_machine.h"

namespace pctest {

class OnMachine : public testsupport::OnMachine {
 protected:
  OnMachine() : testsupport::OnMachine(Service::running) {}
};

}  // namespace pctest
