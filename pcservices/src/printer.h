// The run-time's side of the PC's printer ports: the host prints what a program writes to
// LPT1: to LPT3: (machine/printer_port.h).
#pragma once

#include <string_view>

#include "machine/dos.h"
#include "machine/fd.h"
#include "machine/machine.h"

namespace pc::detail {

// A connection to the host's printer socket for the port, with the program's name for the
// job's title; none when the host has no printer for the port (or no printers at all, or does
// not answer within a few seconds), which DOS reports as a printer not ready.
machine::Fd connect_printer(const machine::Machine& m, machine::Device port,
                            std::string_view program);

}  // namespace pc::detail
