// REPORTS: a module started through the command file EXEC.BAT. It receives no COMMON block, so
// it reads the site's settings where the launcher does, in the control file, and prints the
// General Ledger's entries to the site's first output device with the control strings of the
// first printer definition (1: set up, 2: bold on, 3: bold off, 4: end of page). The command
// file then starts the launcher again.
#include <algorithm>
#include <functional>
#include <optional>

#include "common/control_file.h"
#include "ledger_file.h"
#include "module_screen.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace {

constexpr int kControlFile = 2;
constexpr int kPrinter = 3;

// The launcher's folder holds the control file; this module runs in its own folder below it.
// Without one, the settings are the launcher's defaults.
common::ControlSettings site_settings() {
  common::ControlSettings settings;
  std::string text;
  const auto missing = demo::trapped([&] {
    pc::OpenFile(kControlFile, "..\\CONTROL.FIL", 'I');
    while (!pc::EndOfFile(kControlFile) && text.size() < common::kMaxControlBytes)
      text += pc::ReadLine(kControlFile, common::kMaxControlLine) + "\r\n";
  });
  pc::CloseFile(kControlFile);
  if (missing) return settings;
  common::TextLines lines(text);
  if (common::read_control_file(lines, settings)) settings = {};  // a broken file: the defaults
  return settings;
}

// The data drive as the launcher sets it for the modules it chains to.
std::string data_drive(const common::ControlSettings& settings) {
  int16_t drive = 0;
  pc::GETDRV(drive);
  int16_t ok = 0;
  int16_t kind = 0;
  windows::DISKTYPE(0, ok, kind);
  int16_t printers = 0, serials = 0, diskettes = 0, colour = 0, memory = 0;
  pc::EQUIP(printers, serials, diskettes, colour, memory);
  const std::string program_drive{static_cast<char>('A' + drive), ':'};
  return common::resolve_data_drive(settings.data_drive_setting, kind, program_drive,
                                    diskettes > 1 ? "B:" : "A:");
}

void print_report(const common::ControlSettings& settings, const std::string& device,
                  const std::vector<demo::Entry>& entries) {
  const auto control = [&](std::size_t n) { return settings.printer_controls[n - 1][0]; };
  pc::OpenFile(kPrinter, device, 'O');
  pc::WriteFileLine(kPrinter, control(1) + control(2) + settings.control_text + control(3));
  pc::WriteFileLine(kPrinter, "General Ledger, " + pc::CurrentDate());
  pc::WriteFileLine(kPrinter, "");
  const std::string rule(72, '-');
  pc::WriteFileLine(kPrinter, control(2) + "No.  Account   " + demo::padded("Name", 32) +
                                  demo::padded("Balance", 14, true) + "  Postings" + control(3));
  pc::WriteFileLine(kPrinter, rule);
  int64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const demo::Entry& e = entries[i];
    total += e.balance;
    pc::WriteFileLine(kPrinter, demo::padded(std::to_string(i + 1), 5) +
                                    demo::padded(e.account, 10) + demo::padded(e.name, 32) +
                                    demo::padded(demo::money_text(e.balance), 14, true) +
                                    demo::padded(std::to_string(e.postings), 10, true));
  }
  pc::WriteFileLine(kPrinter, rule);
  pc::WriteFileLine(kPrinter, control(2) + demo::padded("Total", 47) +
                                  demo::padded(demo::money_text(total), 14, true) + control(3));
  pc::WriteFileLine(kPrinter, control(4));
  pc::CloseFile(kPrinter);  // the end of the job
}

}  // namespace

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  const std::vector<int16_t> colours = demo::display_colours();
  const common::ControlSettings settings = site_settings();
  const std::string device = settings.output_devices[0];
  const std::string drive = data_drive(settings);

  const std::string ledger = drive + "\\" + std::string(demo::kLedgerName);
  std::vector<demo::Entry> entries;
  std::vector<std::string> lines{"", "Output device   " + device};
  if (const auto e = demo::trapped([&] {
        demo::open_ledger(drive);
        entries = demo::all_entries();
      })) {
    lines.push_back("Not printed     " + ledger + ": " + std::string(pc::ErrorMessage(*e)));
  } else if (const auto p = demo::trapped([&] { print_report(settings, device, entries); })) {
    pc::CloseFile(kPrinter);
    lines.push_back("Not printed     " + (*p == pc::RtError::device_timeout
                                              ? std::string("the printer is not ready")
                                              : std::string(pc::ErrorMessage(*p))));
  } else {
    lines.push_back("Printed         " + demo::entries_text(entries.size()) + " of " + ledger);
  }
  demo::close_ledger();
  lines.emplace_back("");
  lines.push_back("Started by the command file EXEC.BAT:");
  lines.emplace_back("no COMMON block was handed over.");
  int16_t drive_number = 0;
  pc::GETDRV(drive_number);
  std::string directory(64, '\0');
  pc::GETDIR(directory);
  directory.resize(std::min(directory.find('\0'), directory.size()));
  lines.push_back("Directory       " + std::string(1, static_cast<char>('A' + drive_number)) +
                  ":\\" + directory);
  lines.push_back("Today           " + pc::CurrentDate());

  toolkit::SCNCLR(colours);
  toolkit::SCNHEAD("Reports", "REPORTS", colours);
  toolkit::SCNFOOT("[Enter]Back to DOS and the launcher", colours);
  int16_t column = 0;
  int16_t row = 0;
  windows::WIN(column, row, lines, static_cast<int16_t>(lines.size() - 1), colours);
  demo::end_on_enter();
}
