/*
 * Starts the module selected in the menu in one of two ways. A batch module gets an EXEC.BAT and
 * the keystrokes that run it, and then the launcher ends; any other module is chained to directly.
 * Both ways first check the record's names and ask whether the disk is fixed, which decides
 * between searching the diskette drives and looking in a directory. EXEC returns after the
 * not-found box or an Esc at the diskette prompt, before the caller's variables are changed.
 */
#include "launch/exec.h"

#include <string_view>

#include "command_file.h"
#include "common/module_record.h"
#include "machine/dos.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "windows/windows.h"

namespace launch {
namespace {

constexpr int kCommandFile = 8;
constexpr int16_t kNormalFiles = 32;
constexpr int16_t kEsc = 27;

// result works in both directions: it goes in as the file attribute to search for and comes back
// as the outcome, zero for a match. The name needs a NUL at its end for the search.
bool exists(const std::string& name) {
  int16_t result = kNormalFiles;
  std::string area(43, '\0');
  pc::FFIRST(result, name + '\0', area);
  return result == 0;
}

void not_found(const std::vector<int16_t>& colours) {
  int16_t column = 0;
  int16_t row = 0;
  const std::vector<std::string> lines{"", "The selected module cannot be found.", "",
                                       "Press the [Enter] key to continue."};
  windows::MESSAGES(column, row, lines, 3, colours);
}

// Enter or Esc at the prompt for the diskette that holds the module's program.
int16_t ask_for_diskette(const std::string& disk_label, const std::string& program_drive,
                         const std::vector<int16_t>& colours) {
  int16_t column = 0;
  int16_t row = 0;
  int16_t answer = 0;
  const std::vector<std::string> lines{
      "", "Please insert the " + disk_label + " in drive " + program_drive, "",
      "Strike the [Enter] key to continue.", "Strike the [Esc] key to abort."};
  windows::MSGASK(column, row, lines, 4, colours, answer);
  return answer;
}

// Written whole, and the text handed to this machine's interpreter too: on a site folder
// shared by several machines another launcher may write its own EXEC.BAT over this one
// before DOS reads it.
void write_command_file(const std::string& name, const std::vector<std::string>& lines) {
  // The file is closed before its name is resolved, so the host file is complete when the
  // interpreter is given the same lines as text.
  pc::OpenReplacement(kCommandFile, name);
  std::string text;
  for (const std::string& line : lines) {
    pc::WriteFileLine(kCommandFile, line);
    text += line + "\r\n";
  }
  pc::CloseFile(kCommandFile);
  machine::Machine& m = pc::Pc();
  std::string host;
  if (m.dos().resolve(name, host, true) == machine::DosError::none)
    m.dos().leave_command_file(host, text);
}

}  // namespace

void EXEC(const std::string& base_directory, const std::vector<std::string>& module_table,
          const int16_t& selection, const std::string& data_drive, std::string& program_drive,
          int16_t& module_number, const std::vector<int16_t>& colours) {
  // The negative test must come before the cast, which would turn -1 into a huge index. Passing
  // both tests also proves that the table has an entry 0 for the start record below.
  if (selection < 0 || static_cast<std::size_t>(selection) >= module_table.size()) {
    not_found(colours);
    return;
  }
  const common::ModuleRecord module =
      common::parse_module_entry(module_table[static_cast<std::size_t>(selection)]);
  const common::ModuleRecord start = common::parse_module_entry(module_table[0]);
  // Only names go into a path, a chain or EXEC.BAT: a record whose program or subdirectory is
  // anything else (a command line, say) names no module, wherever the launcher runs from. The
  // start entry's program is EXEC.BAT's last line.
  const bool batch = module.batch_launch != 0;
  if (!common::launchable_names(module) || (batch && !common::launchable_names(start))) {
    not_found(colours);
    return;
  }
  const std::string program = common::trim_field(module.program);
  const std::string subdirectory = common::trim_field(module.subdirectory);

  int16_t ok = 0;
  int16_t kind = 0;
  windows::DISKTYPE(0, ok, kind);
  const bool fixed_disk = kind != 0;

  if (batch) {
    const std::string comspec = pc::GetEnvironment("COMSPEC");
    if (!fixed_disk) {
      write_command_file(data_drive + "EXEC.BAT",
                         detail::diskette_command_file(module, start, program_drive));
      // The keys wait until the launcher has ended and DOS reads its prompt, where they run the
      // file just written; the \r is the Enter.
      pc::STUFFKEY(data_drive + "EXEC\r");
    } else {
      std::string path = base_directory + '\\';
      if (!subdirectory.empty()) path += subdirectory + '\\';
      path += program;
      bool is_batch = false;
      // COM and EXE are tried before BAT, the order in which DOS resolves a bare name, so is_batch
      // is set just when DOS would pick the .BAT file.
      if (!exists(path + ".COM") && !exists(path + ".EXE")) {
        if (!exists(path + ".BAT")) {
          not_found(colours);
          return;
        }
        is_batch = true;
      }
      write_command_file("EXEC.BAT", detail::fixed_disk_command_file(module, start, base_directory,
                                                                     is_batch, comspec));
      pc::STUFFKEY("EXEC\r");
    }
    pc::ClearScreen();
    pc::EndProgram();
  }

  if (!fixed_disk) {
    std::string drive;
    // Repeats until the program turns up or the user presses Esc. drive and missing are set afresh
    // on each pass, so nothing is left over from a failed search.
    for (;;) {
      drive.clear();
      int16_t missing = 1;
      windows::FIND(program + ".EXE", drive, missing);
      if (missing == 0) break;
      if (ask_for_diskette(common::trim_field(module.disk_label), program_drive, colours) == kEsc)
        return;
    }
    program_drive = drive;
    // Drives count from zero: "A" gives 0 and "C" gives 2. An empty name falls back to 0.
    const int16_t drive_number = static_cast<int16_t>(drive.empty() ? 0 : drive[0] - 'A');
    pc::SETDRV(drive_number);
  } else {
    const std::string directory = detail::directory_path(base_directory, subdirectory);
    if (!exists(directory + '\\' + program + ".EXE")) {
      not_found(colours);
      return;
    }
    // Done only after the program was found, so a launch given up above leaves the current
    // directory as it was.
    pc::ChangeDirectory(directory);
  }

  // Set before ChainTo, so that the chained program finds the number in COMMON.
  module_number = module.number;
  pc::CloseAllFiles();
  windows::OMP(colours);
  pc::ChainTo(program);
}

}  // namespace launch
