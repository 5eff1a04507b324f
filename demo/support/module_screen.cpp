/*
 * Gives the modules their common frame: taking over the launcher's block, drawing screens, asking
 * for input and going back. A chained module starts with receive_common, shows its screens with
 * show_and_wait and leaves through return_to_launcher, which hands the same block on. A program
 * without a block takes its colours from display_colours and leaves through end_on_enter. trapped
 * turns run-time errors into a value that the caller can test.
 */
#include "module_screen.h"

#include <algorithm>
#include <cstdio>

#include "common/control_file.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace demo {

std::optional<common::CommonBlock> receive_common() {
  const auto bytes = pc::ReceivedCommon();
  // No bytes means that no block was handed over, which callers take as a start from outside the
  // menu.
  if (bytes.empty()) return std::nullopt;
  return common::decode_common(bytes);
}

void not_from_menu(std::string_view program) {
  pc::ClearScreen();
  pc::WriteText(std::string(program) + " is started from the MAIN MENU of START.", true);
  pc::WriteText("", true);
  pc::WriteText("Strike the [Enter] key to exit.", true);
  end_on_enter();
}

void end_on_enter() {
  std::string key;
  int16_t ascii = 0;
  int16_t scan = 0;
  while (ascii != toolkit::key::kEnter) toolkit::WAITKEY(key, ascii, scan, 1, 1, 0);
  pc::ClearScreen();
  pc::EndProgram();
}

std::vector<int16_t> block_colours(const common::CommonBlock& block) {
  return {block.colour_table.begin(), block.colour_table.end()};
}

std::vector<std::string> block_key_table(const common::CommonBlock& block) {
  return {block.key_table.begin(), block.key_table.end()};
}

std::optional<common::ModuleRecord> own_record(const common::CommonBlock& block) {
  const auto count = static_cast<std::size_t>(std::clamp<int>(block.module_count, 0, 32));
  // Entries are counted from subscript 1, so element 0 is not looked at; the clamp keeps a wrong
  // module_count from running past entry 32.
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string& entry = block.module_table[i];
    if (common::entry_module_number(entry) == block.module_number) {
      return common::parse_module_entry(entry);
    }
  }
  return std::nullopt;
}

std::string version_text(float version) {
  char text[32];
  // %g rounds to six significant digits, so the float nearest 3.4 prints as 3.4 and not as
  // 3.4000000954.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(version));
  return text;
}

std::vector<std::string> received_lines(const common::CommonBlock& block) {
  return {
      "Module number   " + std::to_string(block.module_number),
      "Data drive      " + block.data_drive,
      "Program drive   " + block.program_drive,
      "Date            " + block.date_text,
      "Version         " + version_text(block.version),
  };
}

bool work_arrays_empty(const common::CommonBlock& block) {
  return block.work_arrays == common::CommonBlock::minimal_work_arrays();
}

int16_t show_and_wait(const common::CommonBlock& block, const std::string& heading1,
                      const std::string& heading2, const std::string& key_line,
                      const std::vector<std::string>& lines, std::vector<int16_t> keys) {
  const std::vector<int16_t> colours = block_colours(block);
  toolkit::SCNCLR(colours);
  toolkit::SCNHEAD(heading1, heading2, colours);
  toolkit::SCNFOOT(key_line, colours);
  std::vector<std::string> shown{""};
  shown.insert(shown.end(), lines.begin(), lines.end());
  int16_t column = 0;
  int16_t row = 0;
  // The count is the last subscript of shown, which has one blank line more than lines.
  windows::WIN(column, row, shown, static_cast<int16_t>(lines.size()), colours);
  std::string key;
  int16_t ascii = 0;
  int16_t scan = 0;
  for (;;) {
    toolkit::WAITKEY(key, ascii, scan, 1, 1, 0);
    // Keys that give no character code arrive as 0 and are passed over, even if the caller's list
    // contained a 0.
    if (ascii != 0 && std::find(keys.begin(), keys.end(), ascii) != keys.end()) return ascii;
  }
}

std::string padded(std::string_view text, std::size_t width, bool right) {
  // Cutting first keeps the subtraction below from wrapping round, as it is unsigned. A text that
  // is too long loses its end, even when it is set to the right.
  const std::string cut(text.substr(0, width));
  const std::string blanks(width - cut.size(), ' ');
  return right ? blanks + cut : cut + blanks;
}

std::optional<pc::RtError> trapped(const std::function<void()>& what) {
  std::optional<pc::RtError> error;
  // The trap only notes the first error and does not stop what(), so the code passed in may run on
  // after a failure and must cope with that.
  const pc::ErrorTrapScope trap([&error](pc::RtError e) {
    if (!error) error = e;
  });
  what();
  return error;
}

std::optional<std::string> ask(const std::vector<int16_t>& colours, const std::string& question,
                               std::size_t width) {
  const std::vector<std::string> lines{"", question, "", std::string(width, '_')};
  int16_t column = 0;
  int16_t row = 0;
  windows::WIN(column, row, lines, 3, colours);
  // Line 3 of the window, where the field is, and the window's text colour.
  const int field_row = row + 4;
  const int field_column = column + 3;
  const int attribute = colours.size() > 9 ? colours[9] : 7;
  // The low four bits are the foreground and the next three the background: 31 gives 15 on 1, and
  // 112 gives 0 on 7.
  pc::SetColor(attribute & 0x0F, (attribute >> 4) & 0x07);
  std::string text;
  for (;;) {
    pc::SetCursor(field_row, field_column);
    // The whole field is written again after each key, so a character removed by Backspace turns
    // back into an underscore. text never grows beyond width, which keeps the subtraction valid.
    pc::WriteText(text + std::string(width - text.size(), '_'), false);
    std::string key;
    int16_t ascii = 0;
    int16_t scan = 0;
    toolkit::WAITKEY(key, ascii, scan,
                     static_cast<int16_t>(field_column + static_cast<int>(text.size())),
                     static_cast<int16_t>(field_row), 1);
    if (ascii == toolkit::key::kEnter || ascii == toolkit::key::kEsc) {
      windows::WINCLOSE();
      // Esc returns nothing, whereas Enter on an empty field returns an empty text; callers tell
      // cancelling from a blank answer by this.
      if (ascii == toolkit::key::kEsc) return std::nullopt;
      return text;
    }
    if (ascii == toolkit::key::kBackspace && !text.empty()) text.pop_back();
    if (ascii >= 32 && ascii < 127 && text.size() < width) text += static_cast<char>(ascii);
  }
}

void return_to_launcher(common::CommonBlock& block, Caller caller) {
  if (caller == Caller::module) {
    // EXEC changes into the module's directory only on a fixed disk.
    int16_t ok = 0;
    int16_t kind = 0;
    windows::DISKTYPE(0, ok, kind);
    const auto record = own_record(block);
    // A module without a subdirectory, such as NOTES, already runs beside the launcher; going up
    // from there would leave START behind.
    if (kind != 0 && record && !common::trim_field(record->subdirectory).empty()) {
      pc::ChangeDirectory("..");
    }
  }
  // The source holds a reference and encodes the block only when called, so the block must stay
  // alive until the chain is done.
  pc::SetCommonSource([&block] { return common::encode_common(block); });
  pc::CloseAllFiles();
  pc::ChainTo("START");
}

std::vector<int16_t> display_colours() {
  int16_t printers = 0, serials = 0, diskettes = 0, colour = 0, memkb = 0;
  pc::EQUIP(printers, serials, diskettes, colour, memkb);
  std::vector<int16_t> colours(25, 0);
  const auto& row = colour != 0 ? common::kColourRow : common::kMonoRow;
  // Colours are numbered from 1, so the row starts at subscript 1 and element 0 stays 0.
  std::copy(row.begin(), row.end(), colours.begin() + 1);
  return colours;
}

}  // namespace demo
