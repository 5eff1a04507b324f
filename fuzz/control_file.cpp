// The control-file reader: any bytes a site's editor can leave in "CONTROL.FIL".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/control_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  common::TextLines lines(text);
  common::ControlSettings s;
  const auto error = common::read_control_file(lines, s);
  // A fault names a line of the file, and a value read never escapes its field's range.
  if (error && (error->line < 1 || error->message.find("CONTROL.FIL line ") != 0)) std::abort();
  for (const int16_t a : s.mono_row)
    if (a < 0 || a > 255) std::abort();
  for (const int16_t a : s.colour_row)
    if (a < 0 || a > 255) std::abort();
  (void)common::code_line(text);
  (void)common::resolve_data_drive(s.data_drive_setting, 0, "C:", "B:");
  return 0;
}
