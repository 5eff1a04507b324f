/*
 * Turns module records into files, sets their fields from typed text, prints them as text or JSON,
 * and replays the launcher's search over a folder. Texts in a record are code page 437 while
 * callers give and get UTF-8, so set_field converts on the way in and the printers on the way out.
 * check_dir boots an emulated DOS machine with the folder as drive C:, fills a CheckResult in
 * directory order and sorts the accepted files into a table of indexes; warnings and check_text
 * work from that result alone.
 */
#include "idfile.h"

#include <filesystem>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host_line.h"
#include "machine/bytes.h"
#include "machine/cp437.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "shot/shot.h"

namespace idtool {

namespace {

using common::ModuleRecord;

constexpr int16_t kMaxModules = 32;       // the module table's room besides entry 0
// A file of 92 bytes lacks this byte and one of 93 has it, hence the size < 93 test in check_dir.
constexpr size_t kValidityPosition = 93;  // counted from 1, as in the record's table

// Ties a field's typed name to its record member, width and rule, so one loop in set_field serves
// each text. A new row is enough for set_field, but field_names and the printers keep lists of
// their own.
struct TextField {
  const char* name;
  std::string ModuleRecord::*member;
  size_t width;
  bool dos_name;  // a directory or program name
};
constexpr TextField kTextFields[] = {
    {"disk-label", &ModuleRecord::disk_label, common::kDiskLabelWidth, false},
    {"menu-text", &ModuleRecord::menu_text, common::kMenuTextWidth, false},
    {"subdirectory", &ModuleRecord::subdirectory, common::kSubdirectoryWidth, true},
    {"program", &ModuleRecord::program, common::kProgramWidth, true},
};
struct ByteField {
  const char* name;
  uint8_t ModuleRecord::*member;
};
constexpr ByteField kByteFields[] = {
    {"batch-launch", &ModuleRecord::batch_launch},
    {"menu-flag", &ModuleRecord::menu_flag},
    {"validity", &ModuleRecord::validity},
};

// strtol stops at the first character it cannot use, so end must be at the terminator: 12x fails.
// Empty text is refused beforehand because strtol would convert nothing and still leave end there.
// errno is cleared since strtol sets it on overflow but never resets it. out may be overwritten
// even when the result is false.
bool parse_long(std::string_view text, long& out) {
  std::string s(text);
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Bytes from 0x80 up pass unchanged as parts of UTF-8 characters; the unsigned copy keeps them
// from comparing as negative and so below 0x20. A tab becomes a backslash followed by u0009.
std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string field_text(const std::string& field) { return to_utf8(common::trim_field(field)); }

// Adds the quotes but escapes nothing inside them, so it suits the text reports; JSON goes through
// json_string.
std::string quoted(const std::string& field) { return "\"" + field_text(field) + "\""; }

}  // namespace

// The names have to agree with those set_field compares against. The list is static, so the
// reference stays valid after the call.
const std::vector<std::string>& field_names() {
  static const std::vector<std::string> kNames = {"number",       "disk-label", "menu-text",
                                                  "subdirectory", "program",    "batch-launch",
                                                  "menu-flag",    "validity"};
  return kNames;
}

// Each byte is one character of the code page, so the conversion goes byte by byte and has no
// failure to report. The result can be longer than the field is wide.
std::string to_utf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) out += machine::cp437_utf8(static_cast<uint8_t>(c));
  return out;
}

// utf8_next moves i past the character it decodes, so the loop has no step of its own. After
// false, cp437 holds the characters before the one that failed and is not a usable value.
bool from_utf8(std::string_view utf8, std::string& cp437) {
  cp437.clear();
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    uint8_t code = 0;
    if (!machine::utf8_next(utf8, i, cp) || !machine::cp437_from_unicode(cp, code)) return false;
    cp437 += static_cast<char>(code);
  }
  return true;
}

// r changes only after the value has passed its checks; on false it is as before and error says
// why. A matching name always returns from its own branch, so the end is reached only for an
// unknown field.
bool set_field(ModuleRecord& r, std::string_view field, std::string_view value,
               std::string& error) {
  if (field == "number") {
    long n = 0;
    if (!parse_long(value, n) || n < -32768 || n > 32767) {
      error = "number: " + std::string(value) + " is not a whole number from -32768 to 32767";
      return false;
    }
    r.number = static_cast<int16_t>(n);
    return true;
  }
  for (const auto& f : kByteFields) {
    if (field != f.name) continue;
    long n = 0;
    if (!parse_long(value, n) || n < 0 || n > 255) {
      error =
          std::string(f.name) + ": " + std::string(value) + " is not a whole number from 0 to 255";
      return false;
    }
    // Without the range test above, the cast would store 256 as 0.
    r.*f.member = static_cast<uint8_t>(n);
    return true;
  }
  for (const auto& f : kTextFields) {
    if (field != f.name) continue;
    std::string bytes;
    // The launcher puts these texts on the screen and into EXEC.BAT.
    auto control = [](unsigned char u) { return u < 0x20 || u == 0x7F; };
    // value is still UTF-8 here. The bytes of its longer characters are all 0x80 or above, so a
    // test of single bytes cannot mistake part of one for a control character.
    if (std::any_of(value.begin(), value.end(),
                    [&](char c) { return control(static_cast<unsigned char>(c)); })) {
      error = std::string(f.name) + ": control characters are not allowed";
      return false;
    }
    if (!from_utf8(value, bytes)) {
      error = std::string(f.name) + ": \"" + std::string(value) +
              "\" has a character code page 437 lacks";
      return false;
    }
    // Code page 437 shows glyphs for the control codes, but typed as those glyphs they would
    // still reach the screen and the command file as control characters.
    if (std::any_of(bytes.begin(), bytes.end(),
                    [&](char c) { return control(static_cast<unsigned char>(c)); })) {
      error = std::string(f.name) + ": control characters are not allowed";
      return false;
    }
    // Measured after the conversion, because the width counts code page 437 bytes: an accented e
    // takes two bytes in UTF-8 but one in the field.
    if (bytes.size() > f.width) {
      error = std::string(f.name) + ": " + std::to_string(bytes.size()) +
              " characters, the field holds " + std::to_string(f.width);
      return false;
    }
    // An empty value passes, so the field can be cleared; check_program takes an empty
    // subdirectory as the root of C:.
    if (f.dos_name && !bytes.empty() && !common::dos_name(bytes)) {
      error =
          std::string(f.name) + ": \"" + std::string(value) + "\" is not a DOS name (no extension)";
      return false;
    }
    r.*f.member = bytes;
    return true;
  }
  error = "no field named " + std::string(field);
  return false;
}

// Both bytes have to be set for a usable module: with menu_flag 0 it would get no main-menu entry,
// and with a validity byte other than 1 the launcher would skip the file.
ModuleRecord new_record() {
  ModuleRecord r;
  r.menu_flag = 1;
  r.validity = 1;
  return r;
}

// Judges only the part after the last slash. The length test has to precede compare, since size()
// - 3 would wrap round for a name of one or two characters; it also refuses a bare .ID. The ending
// is compared in upper case, so .id matches too.
bool valid_id_name(const std::string& path, std::string& error) {
  std::string name = base_name(path);
  const std::string upper = machine::ascii_upper(name);
  if (!machine::valid_83(name) || upper.size() < 4 ||
      upper.compare(upper.size() - 3, 3, ".ID") != 0) {
    error =
        path + ": the launcher finds only DOS names ending in .ID (up to 8 characters before it)";
    return false;
  }
  return true;
}

// bytes come back as they are stored, still scrambled; check_dir passes them through
// unscramble_module_record before it reads a field.
bool read_id(const std::string& path, std::vector<uint8_t>& bytes, uint64_t& size,
             std::string& error) {
  return shot::read_file(path, bytes, error, common::kModuleRecordSize, &size);
}

// The record is scrambled before it is written, the counterpart of the unscrambling check_dir does
// after read_id.
bool write_id(const std::string& path, const ModuleRecord& record, std::string& error) {
  auto bytes = common::scramble_module_record(record);
  return shot::write_file_whole(path, bytes, error);
}

std::string show_text(const Shown& s) {
  const auto& r = s.record;
  std::string out = s.file + "\n";
  char buf[64];
  // The pad to 13 columns lines number up with the names below, whose blanks are part of their
  // literals.
  std::snprintf(buf, sizeof buf, "  %-13s%d\n", "number", r.number);
  out += buf;
  out += "  disk-label   " + quoted(r.disk_label) + "\n";
  out += "  menu-text    " + quoted(r.menu_text) + "\n";
  out += "  subdirectory " + quoted(r.subdirectory) + "\n";
  out += "  program      " + quoted(r.program) + "\n";
  out += "  batch-launch " + std::to_string(r.batch_launch) +
         (r.batch_launch == 0 ? " (started by chaining)\n" : " (started through EXEC.BAT)\n");
  out += "  menu-flag    " + std::to_string(r.menu_flag) +
         (r.menu_flag == 0 ? " (no main-menu entry)\n" : " (main-menu entry)\n");
  out += "  validity     " + std::to_string(r.validity) +
         (r.valid() ? " (enters the module table)\n" : " (skipped by the launcher)\n");
  // A file of 80 bytes gets the ending about missing bytes, one of 100 the ending about the rest,
  // and one of the exact size no note.
  if (s.size != common::kModuleRecordSize) {
    out +=
        "  note         the file has " + std::to_string(s.size) + " bytes; the launcher reads 94";
    out += s.size < common::kModuleRecordSize ? " and takes the missing ones as 0\n"
                                              : " and ignores the rest\n";
  }
  return out;
}

// The keys have underscores where field_names has hyphens, so a key such as disk_label is not a
// name set_field accepts. An empty list comes out as [] on a single line.
std::string show_json(const std::vector<Shown>& files) {
  std::string out = "[";
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& s = files[i];
    const auto& r = s.record;
    // The comma goes in front of each entry but the first, because JSON allows none after the
    // last.
    out += i ? ",\n " : "\n ";
    out += "{\"file\": " + json_string(s.file) + ", \"size\": " + std::to_string(s.size) +
           ", \"number\": " + std::to_string(r.number) +
           ", \"disk_label\": " + json_string(field_text(r.disk_label)) +
           ", \"menu_text\": " + json_string(field_text(r.menu_text)) +
           ", \"subdirectory\": " + json_string(field_text(r.subdirectory)) +
           ", \"program\": " + json_string(field_text(r.program)) +
           ", \"batch_launch\": " + std::to_string(r.batch_launch) +
           ", \"menu_flag\": " + std::to_string(r.menu_flag) +
           ", \"validity\": " + std::to_string(r.validity) +
           ", \"accepted\": " + (r.valid() ? "true" : "false") + "}";
  }
  return out + (files.empty() ? "]\n" : "\n]\n");
}

namespace {

// The command file's HOST lines, as far as the interpreter would read them.
constexpr size_t kMostCommandFile = 1 << 20;

// A file that cannot be read gives an empty list, and so no warning about HOST lines.
std::vector<HostCommand> host_commands(const std::string& host_file, const std::string& folder,
                                       std::string_view search_path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!shot::read_file(host_file, bytes, error, kMostCommandFile)) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<HostCommand> out;
  int number = 0;
  // number goes up for lines without HOST too, so it is the position in the file, counted from 1.
  // A last line without a line feed is still read, while a line feed at the very end starts no
  // further line, as at has then reached the size.
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    ++number;
    std::string command_line;
    if (!host_command_line(line, command_line)) continue;
    for (const std::string& word : command_words(command_line))
      out.push_back({number, word, command_found(word, folder, search_path)});
  }
  return out;
}

ProgramCheck check_program(const machine::Machine& m, const common::ModuleRecord& r,
                           std::string_view search_path) {
  ProgramCheck c;
  // Stops before a path is built from unusable names: tried stays empty, and check_text reports
  // the names instead of a search.
  if (!common::launchable_names(r)) {
    c.names = false;
    return c;
  }
  const std::string sub = common::trim_field(r.subdirectory);
  const std::string base = sub.empty() ? std::string("C:\\") : "C:\\" + sub + "\\";
  std::string folder;  // where HOST runs: EXEC.BAT changes to the subdirectory first
  // resolve fills folder with the host's path, so it has to come before is_directory, which reads
  // it. The same folder later serves as the current directory for the commands of HOST lines.
  const bool folder_there = m.dos().resolve(sub.empty() ? std::string("C:\\") : "C:\\" + sub,
                                            folder, true) == machine::DosError::none &&
                            std::filesystem::is_directory(folder);
  if (!sub.empty()) {
    c.subdirectory = "C:\\" + sub;
    c.subdirectory_there = folder_there;
  }
  const std::string program = common::trim_field(r.program);
  // For TOOLS and CALC with batch_launch 1 the list is C:\TOOLS\CALC.COM, then the same with .EXE
  // and .BAT, the order in which COMMAND.COM looks; with batch_launch 0 it is the .EXE alone. The
  // loop below stops at the first that exists, so the order decides which one is found.
  if (r.batch_launch != 0) {
    for (const char* ext : {".COM", ".EXE", ".BAT"}) c.tried.push_back(base + program + ext);
  } else {
    c.tried.push_back(base + program + ".EXE");
  }
  for (const auto& path : c.tried) {
    std::string host;
    if (m.dos().resolve(path, host, true) == machine::DosError::none &&
        std::filesystem::is_regular_file(host)) {
      c.found = path;
      // The .BAT comes last in the list, so its HOST lines matter only when neither a .COM nor an
      // .EXE of that name is there to run instead.
      if (path.ends_with(".BAT")) c.host_commands = host_commands(host, folder, search_path);
      break;
    }
  }
  return c;
}

}  // namespace

// An empty disk label is no reason for a warning; check_text just words the diskette line
// differently for it.
bool ProgramCheck::warned() const {
  return !names || found.empty() || !subdirectory_there ||
         std::any_of(host_commands.begin(), host_commands.end(),
                     [](const HostCommand& h) { return !h.found; });
}

// Counts files, not messages: a truncated file whose program is missing too adds 1.
// program.warned() is asked only for files in the table, because check_program never ran for the
// others and their empty found would look like a missing program.
int CheckResult::warnings() const {
  int n = 0;
  std::vector<bool> in_table(files.size(), false);
  for (size_t i : table) in_table[i] = true;
  for (size_t i = 0; i < files.size(); ++i)
    n += files[i].truncated() || (in_table[i] && files[i].program.warned()) ? 1 : 0;
  return n;
}

// Fails only if the machine does not boot. A file that cannot be read is listed with its reason in
// why, and the search goes on. result is emptied first, so nothing of an earlier check survives
// even a failure.
bool check_dir(const std::string& dir, std::string_view search_path, CheckResult& result,
               std::string& error) {
  result = {};
  machine::Config cfg = machine::Config::defaults();
  // Drives are numbered from 0 for A:, so 2 is C:.
  cfg.drives[2].present = true;
  cfg.drives[2].root = dir;
  cfg.boot_drive = 2;
  std::string boot_error;
  auto m = machine::Machine::boot(cfg, boot_error);
  if (!m) {
    error = dir + ": cannot look at it as drive C: (" + boot_error + ")";
    return false;
  }
  std::vector<uint8_t> area(machine::findarea::kSize, 0);
  int16_t valid = 0;
  // The same area has to go into each call, since DOS keeps the state of the search in it beside
  // the file just found.
  for (machine::DosError e = m->dos().find_first("*.ID", 32, area); e == machine::DosError::none;
       e = m->dos().find_next(area)) {
    CheckedFile f;
    for (size_t k = machine::findarea::kName; k < area.size() && area[k] != 0; ++k)
      f.name += static_cast<char>(area[k]);
    f.size = machine::get32(area, machine::findarea::kSize32);
    std::string host_path;
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    std::string read_error;
    // Only accepted files raise valid, so skipped ones take no room in the table. Once it is full
    // the loop still runs on, and each file left is listed with this reason.
    if (valid >= kMaxModules) {
      f.why = "the module table is full (32 modules); the search stops before this file";
    } else if (m->dos().resolve(f.name, host_path, true) != machine::DosError::none ||
               !read_id(host_path, bytes, size, read_error)) {
      f.why = "the file cannot be read";
    } else {
      f.record = common::unscramble_module_record(bytes);
      if (f.record.valid()) {
        f.accepted = true;
        f.program = check_program(*m, f.record, search_path);
        ++valid;
      } else {
        f.why = f.size < kValidityPosition
                    ? "the validity byte (" + std::to_string(kValidityPosition) + ") is missing"
                    : "validity byte " + std::to_string(f.record.validity) + ", not 1";
      }
    }
    result.files.push_back(std::move(f));
  }
  m->power_off();
  // The table holds indexes into files, so files must be complete before it is built. Sorting
  // moves the indexes alone, which leaves files in directory order for check_text.
  for (size_t i = 0; i < result.files.size(); ++i)
    if (result.files[i].accepted) result.table.push_back(i);
  // The launcher's exchange sort moves an entry only past a greater number: a stable sort.
  std::stable_sort(result.table.begin(), result.table.end(), [&](size_t a, size_t b) {
    // Numbers 20, 10, 20 give the table 1, 0, 2: the smaller number moves ahead and the equal ones
    // stay in directory order.
    return result.files[a].record.number < result.files[b].record.number;
  });
  return true;
}

// Writes the report in two parts, the files in search order and then the sorted table, without
// going back to the disk.
std::string check_text(const CheckResult& r) {
  constexpr const char* kIndent = "        ";
  const std::string not_found =
      std::string(kIndent) +
      "warning: the launcher will say \"The selected module cannot be found.\"\n";
  std::string out;
  if (r.files.empty()) {
    out += "no *.ID files: the module table is empty\n";
  } else {
    out += "Files in the order of the directory search:\n";
    for (const auto& f : r.files) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "  %-12s %5zu bytes  ", f.name.c_str(), f.size);
      out += buf;
      out += f.accepted ? "accepted" : "skipped: " + f.why;
      out += "\n";
      if (f.truncated()) {
        out += std::string(kIndent) + "warning: truncated: a module description file has " +
               std::to_string(common::kModuleRecordSize) + " bytes; the missing ones read as 0\n";
      }
    }
  }
  if (!r.table.empty()) {
    out += "Module table after the sort:\n";
    int entry = 0;
    for (size_t i : r.table) {
      const auto& f = r.files[i];
      char buf[96];
      // entry is raised before it is printed, so the first module is 1, in keeping with
      // kMaxModules, which leaves out entry 0.
      std::snprintf(buf, sizeof buf, "  %2d  number %6d  %-12s ", ++entry, f.record.number,
                    f.name.c_str());
      out += buf;
      out += quoted(f.record.menu_text);
      out += f.record.menu_flag ? "  menu entry\n" : "  no menu entry (menu flag 0)\n";
      const ProgramCheck& p = f.program;
      if (!p.names) {
        // Looked for nowhere: from a fixed disk and from diskettes alike.
        auto not_a_name = [&](const char* field, const std::string& text) {
          out += std::string(kIndent) + "warning: the " + field + " field " +
                 (common::trim_field(text).empty()
                      ? std::string("is empty\n")
                      : quoted(text) +
                            " is not a DOS name (up to 8 characters, no blank, no extension)\n");
        };
        const std::string sub = common::trim_field(f.record.subdirectory);
        if (!common::dos_name(common::trim_field(f.record.program)))
          not_a_name("program", f.record.program);
        if (!sub.empty() && !common::dos_name(sub))
          not_a_name("subdirectory", f.record.subdirectory);
        out += not_found;
        // The lines below on the fixed disk and the diskettes would need names that can be
        // launched.
        continue;
      }
      std::string tried;
      for (const auto& t : p.tried) tried += (tried.empty() ? "" : ", ") + t;
      out += std::string(kIndent) + "from the fixed disk: looks for " + tried;
      out += p.tried.size() > 1 ? " in turn: " : ": ";
      // With several candidates the one found is named; with a single one, "there" says enough.
      out += p.found.empty() ? "not there\n"
                             : (p.tried.size() > 1 ? p.found + " is there\n" : "there\n");
      if (!p.subdirectory_there)
        out += std::string(kIndent) + "warning: the subdirectory " + p.subdirectory +
               " does not exist\n";
      // A missing subdirectory does not replace this warning; both are printed.
      if (p.found.empty()) out += not_found;
      // The list is filled only when the program found is a .BAT, so p.found names the very file
      // the line number refers to.
      for (const HostCommand& h : p.host_commands) {
        if (h.found) continue;
        out += std::string(kIndent) + "warning: " + p.found + " line " + std::to_string(h.line) +
               ": HOST runs " + h.command +
               (h.command.find('/') != std::string::npos ? ", which is not an executable file\n"
                                                         : ", which is not on PATH\n");
      }
      const std::string program = common::trim_field(f.record.program);
      // A prompt without a label reads "Please insert the  in drive A:".
      const std::string label = common::trim_field(f.record.disk_label);
      const std::string diskette = label.empty()
                                       ? "a diskette it cannot name (the record has no disk label)"
                                       : "the " + quoted(f.record.disk_label);
      // Printed whether or not the fixed disk has the program, so the report covers both ways of
      // starting it.
      out += std::string(kIndent) + "from diskettes: " +
             (f.record.batch_launch != 0
                  ? "EXEC.BAT asks for " + diskette + " in the program drive, then runs " +
                        program + "\n"
                  : "asks for " + diskette + " until " + program + ".EXE is on a drive\n");
    }
  }
  // Stands outside the table's block because the table can be empty while the count is not: a
  // truncated file that was skipped counts as well.
  if (const int w = r.warnings(); w > 0)
    out += std::to_string(w) + (w == 1 ? " module has" : " modules have") + " a warning\n";
  return out;
}

}  // namespace idtool
