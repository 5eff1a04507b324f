// idtool: writes, shows, changes and checks the module description files ("*.ID") from
// which the launcher builds its MAIN MENU.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "idfile.h"
#include "tool_cli.h"

namespace {

// The field options listed here are spelled out by hand, while is_field accepts whatever
// idtool::field_names() returns, so a change to that list needs the same change in this text.
constexpr const char* kUsage =
    "usage: idtool new FILE.ID --number N --menu-text TEXT --program NAME [fields] [--force]\n"
    "       idtool show [--json] FILE.ID...\n"
    "       idtool set FILE.ID --FIELD VALUE...\n"
    "       idtool check [--strict] DIR\n"
    "fields:\n"
    "  --number N            module number, -32768 to 32767 (the menu's order)\n"
    "  --disk-label TEXT     up to 32 characters: the diskette named in prompts\n"
    "  --menu-text TEXT      up to 32 characters: the MAIN MENU entry\n"
    "  --subdirectory NAME   up to 8 characters: the module's folder under the launcher's\n"
    "  --program NAME        up to 8 characters, no extension: the program started\n"
    "  --batch-launch 0|1    0 chains to the program, 1 starts it through EXEC.BAT\n"
    "  --menu-flag 0|1       0: no MAIN MENU entry (default 1)\n"
    "  --validity N          the launcher takes only records with 1 (the default)\n";

constexpr tool_cli::Tool kTool{"idtool", kUsage};

// The search path bash takes when the environment has none.
constexpr const char* kShellDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Compares the whole name, case included, and expects it without the leading dashes: "number"
// matches, "--number" does not.
bool is_field(const std::string& name) {
  for (const auto& f : idtool::field_names())
    if (f == name) return true;
  return false;
}

// "--field value" pairs from argv[from..]; other arguments go to rest.
bool field_args(int argc, char** argv, int from,
                std::vector<std::pair<std::string, std::string>>& fields,
                std::vector<std::string>& rest, std::string& error) {
  // With "new A.ID --number 5 --force", the pair number/5 goes to fields, and A.ID and --force go
  // to rest. Unknown options are not refused here but by the caller, because only cmd_new knows
  // --force.
  for (int i = from; i < argc; ++i) {
    std::string arg = argv[i];
    // The length test sends a bare "--" to rest, where both callers then report it as an unknown
    // option.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && is_field(arg.substr(2))) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      // The next argument is taken as it stands and skipped by the loop, so "--number -5" works
      // and a text may itself begin with dashes. It also means that "--menu-text --force" stores
      // "--force" as the text.
      fields.emplace_back(arg.substr(2), argv[++i]);
    } else {
      rest.push_back(arg);
    }
  }
  return true;
}

// Sets the fields in command-line order, so the last value wins when an option is repeated. On
// failure the fields before the bad one are already changed in r; both callers return at once, and
// the half-changed record never reaches write_id.
bool apply(common::ModuleRecord& r, const std::vector<std::pair<std::string, std::string>>& fields,
           const std::string& file, std::string& error) {
  for (const auto& [name, value] : fields) {
    if (!idtool::set_field(r, name, value, error)) {
      error = file + ": " + error + "; nothing written";
      return false;
    }
  }
  return true;
}

// All checks come before write_id, the one call that touches the disk, so a refused command leaves
// an existing file as it was.
int cmd_new(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> rest;
  std::string error;
  if (!field_args(argc, argv, 2, fields, rest, error)) return kTool.usage_error(error);
  bool force = false;
  std::vector<std::string> files;
  for (const auto& a : rest) {
    if (a == "--force") force = true;
    else if (a.compare(0, 2, "--") == 0) return kTool.usage_error("unknown option " + a);
    else files.push_back(a);
  }
  if (files.size() != 1) return kTool.usage_error("new takes one FILE.ID");
  const std::string& file = files[0];
  // This tests only that the option was given. Its value is judged later, by set_field in apply
  // and by the empty-program test.
  for (const char* needed : {"number", "menu-text", "program"}) {
    bool given = false;
    for (const auto& f : fields) given = given || f.first == needed;
    if (!given) return kTool.usage_error(std::string("new needs --") + needed);
  }
  if (!idtool::valid_id_name(file, error)) return kTool.failed(error);
  struct stat st {};
  // Anything of that name counts as already there, a folder included, since only the success of
  // stat is looked at.
  if (!force && stat(file.c_str(), &st) == 0)
    return kTool.failed(file + ": already there (--force replaces it)");
  auto r = idtool::new_record();
  if (!apply(r, fields, file, error)) return kTool.failed(error);
  // "--program" with an empty text passes the test for needed options, so the stored field is
  // examined once more after trimming.
  if (common::trim_field(r.program).empty())
    return kTool.failed(file + ": program: empty; nothing written");
  if (!idtool::write_id(file, r, error)) return kTool.failed(error);
  return 0;
}

// Every file is read before anything is printed, so one unreadable file gives an error and no
// partial output, and --json may stand before, between or after the names.
int cmd_show(int argc, char** argv) {
  bool json = false;
  std::vector<idtool::Shown> shown;
  std::string error;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
      continue;
    }
    if (arg.compare(0, 2, "--") == 0) return kTool.usage_error("unknown option " + arg);
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    if (!idtool::read_id(arg, bytes, size, error)) return kTool.failed(error);
    // The size is that of the whole file, kept beside the record because bytes holds no more than
    // the first 94.
    shown.push_back({arg, static_cast<size_t>(size), common::unscramble_module_record(bytes)});
  }
  // Reached with "show" alone and also with "show --json", which names no file.
  if (shown.empty()) return kTool.usage_error("show takes at least one FILE.ID");
  if (json) {
    std::fputs(idtool::show_json(shown).c_str(), stdout);
  } else {
    for (size_t i = 0; i < shown.size(); ++i) {
      if (i) std::fputs("\n", stdout);
      std::fputs(idtool::show_text(shown[i]).c_str(), stdout);
    }
  }
  return 0;
}

// Reads the record, changes only the named fields and writes it back under the same name. Unlike
// cmd_new it needs no particular field and does not test the name with valid_id_name.
int cmd_set(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> rest;
  std::string error;
  if (!field_args(argc, argv, 2, fields, rest, error)) return kTool.usage_error(error);
  for (const auto& a : rest)
    if (a.compare(0, 2, "--") == 0) return kTool.usage_error("unknown option " + a);
  if (rest.size() != 1) return kTool.usage_error("set takes one FILE.ID");
  if (fields.empty()) return kTool.usage_error("set needs a --FIELD VALUE to change");
  const std::string& file = rest[0];
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  if (!idtool::read_id(file, bytes, size, error)) return kTool.failed(error);
  // Bytes the launcher does not use are kept as they were.
  auto r = common::unscramble_module_record(bytes);
  if (!apply(r, fields, file, error)) return kTool.failed(error);
  if (!idtool::write_id(file, r, error)) return kTool.failed(error);
  return 0;
}

// Exit status 0 means that the folder could be examined, even when files were skipped or warned
// about; with --strict one warning is enough for status 1.
int cmd_check(int argc, char** argv) {
  bool strict = false;
  std::vector<std::string> dirs;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--strict") strict = true;
    else if (arg.compare(0, 2, "--") == 0) return kTool.usage_error("unknown option " + arg);
    else dirs.push_back(arg);
  }
  if (dirs.size() != 1) return kTool.usage_error("check takes one DIR");
  std::string dir = dirs[0], error;
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is accepted.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return kTool.failed(dir + ": no such folder");
  idtool::CheckResult result;
  // HOST lines run under pchost's environment, which is normally this one.
  const char* path = std::getenv("PATH");
  if (!idtool::check_dir(dir, path != nullptr ? path : kShellDefaultPath, result, error))
    return kTool.failed(error);
  std::fputs(idtool::check_text(result).c_str(), stdout);
  // Warnings are for the site owner to read; --strict makes them a failure, for scripts.
  return strict && result.warnings() > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come first: argv[1] is read below without a look at argc, so a run without a command
  // must already have ended here.
  if (auto status = kTool.standard_command(argc, argv)) return *status;
  const std::string command = argv[1];
  if (command == "new") return cmd_new(argc, argv);
  if (command == "show") return cmd_show(argc, argv);
  if (command == "set") return cmd_set(argc, argv);
  if (command == "check") return cmd_check(argc, argv);
  return kTool.usage_error("unknown command " + command);
}
