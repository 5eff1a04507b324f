// The manual pages say what the documents and the programs say, so that they cannot drift
// apart: every option, host-menu key, exit status and key-notation word of docs/host.md, of
// pchost --help and of the notation's own tables is in pchost(1); every command and option
// tools/README.md names for a tool is in its page; what pcsuite-site(5) documents of the
// site's files is what the launcher reads. The pages are read as man shows them (groff,
// without line breaks), not as roff source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/control_file.h"
#include "common/logo_files.h"
#include "common/module_record.h"
#include "core/catalogue.h"
#include "keys.h"
#include "testsupport/files.h"
#include "testsupport/tmux.h"

namespace {

namespace fs = std::filesystem;
using testsupport::shell;

const fs::path kSource = PCSUITE_SOURCE_DIR;
const fs::path kPages = PCSUITE_MAN_DIR;  // the built pages, their version filled in
const fs::path kBin = PCSUITE_BIN_DIR;

// A page as text, one paragraph a line.
std::string rendered(const std::string& page) {
  return shell("groff -man -Tascii -rLL=5000n -P-cbou " + (kPages / page).string() +
               " 2>/dev/null");
}

// The sections of a page by their headings (NAME, OPTIONS, ...), or of a markdown document by
// its headings of any level ("Options", "Exit status", ...).
std::map<std::string, std::string> page_sections(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, heading;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0])) &&
        line.find("   ") == std::string::npos)
      heading = line;
    else out[heading] += line + "\n";
  }
  return out;
}
std::map<std::string, std::string> doc_sections(const fs::path& doc) {
  std::map<std::string, std::string> out;
  std::istringstream in(testsupport::file_text(doc));
  std::string line, heading;
  bool code = false;  // a # in a code block is a shell's comment
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) code = !code;
    if (!code && line.rfind('#', 0) == 0) heading = line.substr(line.find(' ') + 1);
    else out[heading] += line + "\n";
  }
  return out;
}

std::set<std::string> all_matches(const std::string& text, const std::regex& re, size_t group = 0) {
  std::set<std::string> out;
  for (std::sregex_iterator i(text.begin(), text.end(), re), end; i != end; ++i)
    out.insert((*i)[group].str());
  return out;
}

// The options a program's --help lists.
std::set<std::string> help_options(const std::string& program) {
  return all_matches(shell((kBin / program).string() + " --help"), std::regex("--[a-z][a-z-]*"));
}

// Whether text names the notation's word: as {Word} or {Word followed by what it takes, a
// modifier as the start of a name ({Ctrl-...), or inside a range such as {F1}...{F12} or
// {Ctrl-A}…{Ctrl-Z}.
bool names_word(const std::string& text, const std::string& word) {
  if (word.back() == '-') return text.find("{" + word) != std::string::npos;
  if (std::regex_search(text, std::regex("\\{" + word + "[} ,]"))) return true;
  static const std::regex kRange(
      R"(\{([A-Za-z-]*?)([0-9]+|[A-Z])\}[`\s]*(?:…|\.\.\.)[`\s]*\{\1([0-9]+|[A-Z])\})");
  for (std::sregex_iterator i(text.begin(), text.end(), kRange), end; i != end; ++i) {
    const std::string prefix = (*i)[1], from = (*i)[2], to = (*i)[3];
    if (word.rfind(prefix, 0) != 0) continue;
    const std::string rest = word.substr(prefix.size());
    if (std::isdigit(static_cast<unsigned char>(from[0]))) {
      if (rest.empty() || !std::all_of(rest.begin(), rest.end(), ::isdigit)) continue;
      if (std::stoi(rest) >= std::stoi(from) && std::stoi(rest) <= std::stoi(to)) return true;
    } else if (rest.size() == 1 && rest >= from && rest <= to) {
      return true;
    }
  }
  return false;
}

class ManPages : public testing::Test {
 protected:
  void SetUp() override {
    if (shell("command -v groff").empty()) GTEST_SKIP() << "groff is not installed";
  }
};

TEST_F(ManPages, PchostNamesEveryOptionOfItsHelpAndItsDocument) {
  auto doc = doc_sections(kSource / "docs/host.md");
  auto page = page_sections(rendered("pchost.1"));
  const std::set<std::string> documented =
      all_matches(doc["Options"], std::regex("--[a-z][a-z-]*"));
  ASSERT_GT(documented.size(), 10u);
  for (const auto& option : help_options("pchost")) {
    EXPECT_TRUE(documented.contains(option)) << "docs/host.md, Options, lacks " << option;
    EXPECT_NE(page["OPTIONS"].find(option), std::string::npos) << "pchost.1 lacks " << option;
  }
  for (const auto& option : documented)
    EXPECT_NE(page["OPTIONS"].find(option), std::string::npos) << "pchost.1 lacks " << option;
}

TEST_F(ManPages, PchostHasEveryExitStatusAndHostMenuKey) {
  auto doc = doc_sections(kSource / "docs/host.md");
  auto page = page_sections(rendered("pchost.1"));
  // The table's first column: "| 127 |", "| 128 + n |".
  const auto statuses =
      all_matches(doc["Exit status"], std::regex(R"(\n\| ([0-9]+)( \+ n)? \|)"), 1);
  ASSERT_GE(statuses.size(), 5u);
  for (const auto& s : statuses)
    EXPECT_TRUE(std::regex_search(page["EXIT STATUS"], std::regex("(^|\n)\\s+" + s + "\\b")))
        << "pchost.1, EXIT STATUS, lacks " << s;
  // The host menu's table: its keys, and the first word of each item.
  const std::regex row(R"(\n\| ([^|]+) \| ([A-Za-z]+)[^|]*\|)");
  int rows = 0;
  for (std::sregex_iterator i(doc["The host key"].begin(), doc["The host key"].end(), row), end;
       i != end; ++i) {
    const std::string key = (*i)[1], item = (*i)[2];
    if (key == "key" || key.find("---") != std::string::npos) continue;
    ++rows;
    const std::string& menu = page["THE HOST MENU"];
    EXPECT_TRUE(std::regex_search(menu, std::regex("(^|\n)\\s+" + key + "\\b")))
        << "pchost.1, THE HOST MENU, lacks the key " << key;
    EXPECT_NE(menu.find(item), std::string::npos) << "pchost.1, THE HOST MENU, lacks " << item;
  }
  EXPECT_GE(rows, 4);
}

TEST_F(ManPages, PchostHasEveryWordOfTheKeyNotation) {
  auto doc = doc_sections(kSource / "docs/host.md");
  auto page = page_sections(rendered("pchost.1"));
  const std::string& documented = doc["Key notation"];
  const std::string& manual = page["KEY NOTATION"];
  for (const auto& word : all_matches(documented, std::regex(R"(\{([A-Za-z][A-Za-z0-9-]*))"), 1))
    EXPECT_TRUE(names_word(manual, word)) << "pchost.1 lacks {" << word << " of docs/host.md";
  const host::NotationWords code = host::notation_words();
  for (const auto& list : {code.keys, code.modifiers, code.steps})
    for (const std::string_view w : list) {
      const std::string word(w);
      EXPECT_TRUE(names_word(documented, word)) << "docs/host.md lacks {" << word;
      EXPECT_TRUE(names_word(manual, word)) << "pchost.1 lacks {" << word;
    }
}

// What tools/README.md shows of a tool, its commands (the words after its name in the
// examples) and its options, and what its --help lists, is in its page.
TEST_F(ManPages, ToolPagesNameWhatTheirReadmeAndHelpName) {
  auto doc = doc_sections(kSource / "tools/README.md");
  for (const auto& [tool, heading] :
       std::map<std::string, std::string>{{"idtool", "idtool: module description files"},
                                          {"pictool", "pictool: the start-up logo"}}) {
    const std::string& text = doc[heading];
    ASSERT_FALSE(text.empty()) << heading;
    const std::string page = rendered(tool + ".1");
    auto names = all_matches(text, std::regex("--[a-z][a-z-]*"));
    names.merge(help_options(tool));
    names.merge(all_matches(text, std::regex("\n" + tool + " ([a-z]+)"), 1));
    ASSERT_GT(names.size(), 5u) << tool;
    for (const auto& name : names)
      EXPECT_TRUE(std::regex_search(page, std::regex("(^|[^a-z-])" + name + "([^a-z-]|$)")))
          << tool << ".1 lacks " << name;
  }
}

// pcsuite-site(5) against the launcher's own rules: the logo's plane files, the module
// record's size and the positions of its fields, how many modules it takes, the control
// file's defaults.
TEST_F(ManPages, SitePageIsWhatTheLauncherReads) {
  auto page = page_sections(rendered("pcsuite-site.5"));
  for (const auto file : common::kEgaPlaneFiles)
    EXPECT_NE(page["LOGO FILES"].find(file), std::string::npos) << file;
  const std::string& records = page["MODULE DESCRIPTION FILES"];
  EXPECT_NE(records.find("first " + std::to_string(common::kModuleRecordSize) + " bytes"),
            std::string::npos);
  EXPECT_NE(records.find("first " + std::to_string(launcher::kMaxModules) + " valid"),
            std::string::npos);
  // The text fields follow the number (positions 4-5) and four bytes not used.
  size_t at = sizeof common::ModuleRecord{}.unused1 + sizeof(int16_t) +
              sizeof common::ModuleRecord{}.unused2 + 1;
  for (const size_t width : {common::kDiskLabelWidth, common::kMenuTextWidth,
                             common::kSubdirectoryWidth, common::kProgramWidth}) {
    const std::string positions = std::to_string(at) + "-" + std::to_string(at + width - 1);
    EXPECT_TRUE(std::regex_search(records, std::regex("(^|\n)\\s+" + positions + "\\b")))
        << "pcsuite-site.5 lacks the field at " << positions;
    at += width;
  }
  const common::ControlSettings defaults;
  for (const auto& device : defaults.output_devices)
    EXPECT_NE(page["CONTROL.FIL"].find(device), std::string::npos) << device;
  std::ostringstream version;
  version << defaults.version;
  EXPECT_NE(page["CONTROL.FIL"].find("default " + version.str()), std::string::npos);
}

}  // namespace
