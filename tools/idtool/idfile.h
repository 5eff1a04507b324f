// Module description files ("*.ID"): their fields as text, and what the launcher's catalogue
// makes of a folder of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/module_record.h"

namespace idtool {

// The fields a user sets, by their option names: number, disk-label, menu-text,
// subdirectory, program, batch-launch, menu-flag, validity.
const std::vector<std::string>& field_names();

// Sets one field from its text. Texts are UTF-8 and stored in code page 437; a text longer
// than its field, a character code page 437 lacks, a control character, a name DOS refuses
// or a number out of range is an error that names the field, and the record is unchanged.
bool set_field(common::ModuleRecord& record, std::string_view field, std::string_view value,
               std::string& error);

// A fresh record: validity 1, menu flag 1, everything else 0 or empty.
common::ModuleRecord new_record();

// The name of an ID file must be one the launcher's search can find: a DOS name ending ".ID".
bool valid_id_name(const std::string& path, std::string& error);

// The first 94 bytes of a module description file (all that the launcher reads) and the
// file's size; anything but a regular file is refused.
bool read_id(const std::string& path, std::vector<uint8_t>& bytes, uint64_t& size,
             std::string& error);
// Scrambles and writes the 94 bytes; the file appears whole or not at all.
bool write_id(const std::string& path, const common::ModuleRecord& record, std::string& error);

// Code page 437 bytes as UTF-8, and back (false when a character has no code-page 437 form).
std::string to_utf8(std::string_view cp437);
bool from_utf8(std::string_view utf8, std::string& cp437);

struct Shown {
  std::string file;
  size_t size = 0;  // bytes in the file; the launcher reads the first 94
  common::ModuleRecord record;
};
std::string show_text(const Shown& s);
std::string show_json(const std::vector<Shown>& files);

// A Linux command that a HOST line of a module's command file runs.
struct HostCommand {
  int line = 0;  // in the command file, from 1
  std::string command;
  bool found = false;  // bash would find it along the search path (see command_found)
};

// Where the launcher looks for an accepted module's program on a fixed disk, dir being its
// folder (drive C:): the DOS paths in the order it tries them (PROGRAM.EXE of a chained
// module; PROGRAM.COM, .EXE, .BAT of a batch module; in the subdirectory, or beside the
// launcher when there is none), which of them is there, and whether the subdirectory is. A
// record whose names the launcher does not take (common::launchable_names) is looked for
// nowhere: the module cannot be found.
struct ProgramCheck {
  bool names = true;
  std::vector<std::string> tried;
  std::string found;         // the first of tried that is there; empty when none is
  std::string subdirectory;  // "C:\LEDGER"; empty for a module without one
  bool subdirectory_there = true;
  std::vector<HostCommand> host_commands;  // of a program found as a command file
  bool warned() const;
};

// What the first start's module search makes of dir.
struct CheckedFile {
  std::string name;  // as the directory search gives it
  size_t size = 0;
  bool accepted = false;
  std::string why;  // for a skipped file
  common::ModuleRecord record;
  ProgramCheck program;  // for an accepted file
  // Shorter than a record: a warning, accepted or not (the missing bytes read as 0).
  bool truncated() const { return size < common::kModuleRecordSize; }
};
struct CheckResult {
  std::vector<CheckedFile> files;  // in search order
  std::vector<size_t> table;       // indexes into files: module table entries 1.. after the sort
  // Files with a warning: truncated ones, and modules of the table whose names the launcher
  // does not take, whose program or folder is missing or whose HOST lines name a command
  // that is not there.
  int warnings() const;
};
// The directory search is the virtual PC's own (names, order, attributes as DOS sees them).
// The commands of HOST lines are looked for along search_path, as bash would under a pchost
// started with that PATH.
bool check_dir(const std::string& dir, std::string_view search_path, CheckResult& result,
               std::string& error);
std::string check_text(const CheckResult& result);

}  // namespace idtool
