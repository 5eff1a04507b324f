// State shared by the run-time services' source files. One program has one of each.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos.h"
#include "machine/machine.h"
#include "pcservices/runtime.h"

namespace pc::detail {

struct Runtime {
  std::unique_ptr<machine::Machine> pc;
  std::string program_name = "program";
  std::vector<std::string> arguments;
  std::vector<uint8_t> received_common;
  std::function<std::vector<uint8_t>()> common_source;

  std::function<void(RtError)> trap;
  bool in_handler = false;  // an error inside the handler ends the program, as in BASIC

  uint8_t attribute = 0x07;
  // The last character went into column 80: the wrap to the next row waits for the next
  // character, so a full row followed by a line end gives no blank line and writing the
  // bottom-right cell does not scroll the screen.
  bool wrap_pending = false;
  int wrap_row = 0;

  // The file a file operation is working on, named in the message of an error that ends the
  // program, so "Permission denied" says which file.
  std::string error_subject;
};

Runtime& rt();
// The machine; ends the program ("No virtual PC") when Init has not attached one.
machine::Machine& m();

// Ends the program with the error's message, whatever trap is set.
[[noreturn]] void fatal(RtError e);
// Closes every numbered file; used on every way out of the program.
void close_files_quietly();
// A run-time error for a DOS error code (none gives illegal_function_call).
RtError from_dos(machine::DosError e);
// The same for a host errno.
RtError from_errno(int err);

// Sends the screen-buffer requests still queued and waits for their answers; before a chain,
// so that the next program finds them done.
void flush_service_requests();

// Console pieces the fatal-error path needs.
void console_write(std::string_view text, bool end_line);
bool in_graphics_mode();

}  // namespace pc::detail
