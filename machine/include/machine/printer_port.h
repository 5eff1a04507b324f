// The PC's printer ports as the host serves them. A program that opens LPT1: to LPT3: (PRN)
// connects to the printer socket in the machine directory, sends one line, the port and the
// program's name ("LPT1 LEDGER\n"), and reads one byte: kReady, after which everything it
// writes is the job, up to its closing the connection (the device's close, or the program's
// end); kNotReady, or the connection closed, when the port has no printer, which DOS reports
// as a printer not ready.
#pragma once

#include <cstddef>
#include <string_view>

namespace machine::printer_port {

inline constexpr std::string_view kSocketName = "printers.sock";
inline constexpr char kReady = '+';
inline constexpr char kNotReady = '-';
inline constexpr std::size_t kMaxHeader = 64;  // the line, without its end

}  // namespace machine::printer_port
