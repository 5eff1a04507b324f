// Steps 13 to 16 of a first start: defaults, the control file, the key and colour tables.
#include <cstdio>

#include "common/launcher_status.h"
#include "launcher_state.h"
#include "machine/memory.h"
#include "pcservices/runtime.h"
#include "windows/windows.h"

namespace launcher {

namespace {

// The control file through the run-time's numbered file 1.
class NumberedFileLines final : public common::LineSource {
 public:
  std::optional<std::string> next_line() override {
    if (pc::EndOfFile(1)) return std::nullopt;
    return pc::ReadLine(1, common::kMaxControlLine + 1);
  }
};

}  // namespace

void read_settings(LauncherState& s) {
  common::CommonBlock& b = s.block;
  s.settings = common::ControlSettings{};
  std::string area;
  if (find_file("CONTROL.FIL", area)) {
    pc::OpenFile(1, "CONTROL.FIL", 'I');
    NumberedFileLines lines;
    const auto error = common::read_control_file(lines, s.settings);
    pc::CloseFile(1);
    if (error) {
      // A site file the launcher cannot make sense of: say where, and stop before any screen.
      std::fprintf(stderr, "%s\n", error->message.c_str());
      pc::ClearScreen();
      pc::WriteText(error->message, true);
      pc::Pc().memory().touch();
      pc::EndProgram(common::kLauncherBadControlFile);
    }
  }
  const common::ControlSettings& st = s.settings;

  int16_t kind = 0;
  if (st.data_drive_setting && *st.data_drive_setting == "Default") {
    int16_t ok = 0;
    windows::DISKTYPE(0, ok, kind);
  }
  b.data_drive =
      common::resolve_data_drive(st.data_drive_setting, kind, b.program_drive, s.last_diskette);
  b.control_text = st.control_text;
  b.output_devices = st.output_devices;
  b.version = st.version;
  b.control_numbers = st.control_numbers;
  b.control_number5 = st.control_number5;
  b.printer_names = st.printer_names;
  b.printer_controls = st.printer_controls;

  b.key_table = default_key_table();
  fill_colour_table(b.colour_table, b.colour_display != 0, st.mono_row, st.colour_row,
                    st.reverse_video);
}

}  // namespace launcher
