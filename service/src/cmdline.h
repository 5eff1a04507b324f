// The installer's command line and its messages, as the user sees them on the DOS console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrbuf {

enum class Outcome {
  install,       // go on and stay resident
  help,          // help printed, nothing installed (exit 0)
  invalid,       // exit 1
  out_of_range,  // exit 2
};

struct Options {
  uint16_t buffer_kb = 32;
  bool b_given = false;
  bool o_given = false;
};

// Reads a DOS command tail up to its carriage return (the end of the text counts as one) and
// checks the buffer size.
Outcome parse_command_line(std::string_view tail, Options& options);

// The platform's arguments joined by single spaces.
std::string command_tail(const std::vector<std::string>& args);

namespace text {
inline constexpr std::string_view kBanner =
    "QXL Screen Buffer V3.0\r\n"
    "Resident screen buffer on interrupt 62h\r\n";
inline constexpr std::string_view kAlreadyActive = "\r\nSystem: Already active.\r\n\n";
inline constexpr std::string_view kConflict = "\a\r\nSystem: Interrupt conflict.\r\n\n";
inline constexpr std::string_view kInvalid = "\a\r\nSystem: Invalid command line.\r\n\n";
inline constexpr std::string_view kOutOfRange = "\a\r\nSystem: Request out of range.\r\n\n";
inline constexpr std::string_view kHelp =
    "\r\nHELP:\r\n"
    "Bx  Buffer size (k bytes)\r\n"
    "O   Suppress output\r\n"
    "H   Parameter help\r\n\n";
// When the resident block cannot be had (DOS error 8) or the service does not come up.
inline constexpr std::string_view kNoMemory = "\a\r\nSystem: Insufficient memory.\r\n\n";
inline constexpr std::string_view kNotResident = "\a\r\nSystem: Cannot stay resident.\r\n\n";
}  // namespace text

std::string status_report(uint16_t code_kb, uint16_t video_kb, uint16_t buffer_kb);

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInvalid = 1;
inline constexpr int kExitRange = 2;
inline constexpr int kExitNoMemory = 8;
inline constexpr int kExitNotResident = 9;
inline constexpr int kExitConflict = 128;

}  // namespace scrbuf
