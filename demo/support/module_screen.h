// What the sample module programs have in common: taking over the COMMON block, showing what
// they were given, and handing control back to the launcher.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/common_block.h"
#include "common/module_record.h"
#include "pcservices/runtime.h"

namespace demo {

// The block handed over by ChainTo, or nothing when the program was started another way.
std::optional<common::CommonBlock> receive_common();

// For a program that only runs from the main menu: says so on a plain screen, waits for
// Enter and ends.
[[noreturn]] void not_from_menu(std::string_view program);

// Waits for Enter, clears the screen and ends the program.
[[noreturn]] void end_on_enter();

std::vector<int16_t> block_colours(const common::CommonBlock& block);
// The launcher's colour rows for this display, for a program started without the block.
std::vector<int16_t> display_colours();
std::vector<std::string> block_key_table(const common::CommonBlock& block);

// The module record of the block's module table with the block's module number; nothing
// when the table holds none.
std::optional<common::ModuleRecord> own_record(const common::CommonBlock& block);

// "Module number", "Data drive", "Program drive", "Date", "Version" with their values.
std::vector<std::string> received_lines(const common::CommonBlock& block);
std::string version_text(float version);

// True when every work array came as the launcher makes it: one empty element.
bool work_arrays_empty(const common::CommonBlock& block);

// The module's screen: headings, key line, and a centred window of the lines; waits until
// one of the keys (ASCII codes) is pressed and returns it, the window still shown.
int16_t show_and_wait(const common::CommonBlock& block, const std::string& heading1,
                      const std::string& heading2, const std::string& key_line,
                      const std::vector<std::string>& lines, std::vector<int16_t> keys);

// text cut to width characters, blanks added on the right (or on the left, for numbers) to make
// it as wide: the columns of a module's lists and reports.
std::string padded(std::string_view text, std::size_t width, bool right = false);

// The run-time error that what runs raised, caught by a trap of its own; none when it went
// well.
std::optional<pc::RtError> trapped(const std::function<void()>& what);

// Asks for a line of text in a window over the module's screen: the question, and under it a
// field of `width` characters where the typing shows (Backspace takes the last character
// back). Enter gives the text, Esc nothing; the window is closed either way.
std::optional<std::string> ask(const std::vector<int16_t>& colours, const std::string& question,
                               std::size_t width);

// Back to the launcher with the block as it now stands. A module (whose record the block's
// module number names) first leaves its subdirectory when the launch went into one; KEEPER
// runs where the launcher does.
enum class Caller { module, keeper };
[[noreturn]] void return_to_launcher(common::CommonBlock& block, Caller caller);

}  // namespace demo
