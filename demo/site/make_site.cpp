// Writes the demo site's data files into the folder named on the command line: the control
// file, the module description files and the notes the NOTES module shows; and draws the
// logo picture from which pictool makes the site's logo files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "common/module_record.h"
#include "logos.h"

namespace {

namespace fs = std::filesystem;

bool write_bytes(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "demosite: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

bool write_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return write_bytes(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::vector<std::string> control_file() {
  // clang-format off
  std::vector<std::string> lines{
      "Demo Company Ltd.",  // control text
      "Default",            // data drive: the program drive on a fixed disk
      "LPT1:", "LPT2:", "CONS:", "OUTPUT.FIL",
      "1,1",  // CGA logo in 320x200: blue background, palette 1, as pictool made CLOGO.BIN
      "No",   // reverse video
      "3.4",
      "0", "0", "0", "0",
      "15,15,7,15,7,112,15,112,112,112,15,15,7,112,15",
      "11,14,10,15,7,112,14,30,31,31,11,14,10,112,15",
  };
  // clang-format on
  struct Printer {
    std::string name;
    std::vector<std::string> controls;  // control lines 1.., the rest empty
  };
  const Printer printers[4] = {
      {"Standard printer", {"27,64", "27,69", "27,70", "12"}},
      {"Condensed printer", {"27,64", "15", "18", "12"}},
      {"", {}},
      {"", {}},
  };
  for (const Printer& p : printers) {
    lines.push_back(p.name);
    for (std::size_t i = 0; i < 14; ++i)
      lines.push_back(i < p.controls.size() ? p.controls[i] : "");
  }
  lines.emplace_back("End of the printer definitions");
  lines.emplace_back("0");  // control number 5
  return lines;
}

common::ModuleRecord make_module(int16_t number, std::string label, std::string menu,
                                 std::string sub, std::string program, uint8_t batch) {
  common::ModuleRecord r;
  r.number = number;
  r.disk_label = std::move(label);
  r.menu_text = std::move(menu);
  r.subdirectory = std::move(sub);
  r.program = std::move(program);
  r.batch_launch = batch;
  r.menu_flag = 1;
  r.validity = 1;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: demosite FOLDER LOGO.png\n");
    return 2;
  }
  const fs::path site = argv[1];
  std::error_code ec;
  fs::create_directories(site, ec);
  if (ec) {
    std::fprintf(stderr, "demosite: cannot make %s: %s\n", site.c_str(), ec.message().c_str());
    return 1;
  }

  bool ok = write_lines(site / "CONTROL.FIL", control_file());
  const struct {
    const char* file;
    common::ModuleRecord record;
  } modules[] = {
      {"LEDGER.ID", make_module(10, "Ledger Diskette", "General Ledger", "LEDGER", "LEDGER", 0)},
      {"NOTES.ID", make_module(20, "Notes Diskette", "Notes", "", "NOTES", 0)},
      {"REPORTS.ID",
       make_module(30, "Reports Diskette", "Reports (through EXEC.BAT)", "REPORTS", "REPORTS", 1)},
  };
  for (const auto& m : modules)
    ok = write_bytes(site / m.file, common::scramble_module_record(m.record)) && ok;

  ok = write_lines(site / "NOTES.TXT", {"General Ledger chains from the menu and back again.",
                                        "Notes lives beside the launcher, without a directory.",
                                        "Reports runs from the command file EXEC.BAT; the",
                                        "launcher then comes back with a first start.",
                                        "System Manager lists the module table."}) &&
       ok;

  std::string error;
  if (!shot::save_png(demo::draw_logo(), argv[2], error)) {
    std::fprintf(stderr, "demosite: %s\n", error.c_str());
    ok = false;
  }
  return ok ? 0 : 1;
}
