// A twenty-item menu with a disabled item, in the suite's colours, with its help, message
// and question boxes.
#include <cstdint>
#include <string>
#include <vector>

#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "pcservices/sbclient.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace {

// An item's index is its menu number, so the order matters to help() and main(). Item 7 is
// disabled by its leading zero byte; the explicit length 12 (that byte plus 11 letters) is needed
// because a plain C string would end at once and leave the item empty.
const std::vector<std::string> kItems = {"",  // item lists start at 1
                                         "Accounts Payable",
                                         "Accounts Receivable",
                                         "Budgeting",
                                         "Cash Book",
                                         "Depreciation",
                                         "Fixed Assets",
                                         std::string("\0Spare Parts", 12),
                                         "General Ledger",
                                         "Inventory",
                                         "Job Costing",
                                         "Loans",
                                         "Mailing Lists",
                                         "Notes",
                                         "Order Entry",
                                         "Payroll",
                                         "Purchasing",
                                         "Quotations",
                                         "Reports",
                                         "Sales Analysis",
                                         "Time Sheets"};

void show_choice(const std::string& item, const std::vector<int16_t>& colours) {
  const std::vector<std::string> lines{"", "You chose " + item + ".", "",
                                       "Strike the [Enter] key to continue."};
  int16_t column = 0, row = 0;
  // Element 0 is not counted, so four elements give 3.
  const int16_t count = 3;
  windows::MESSAGES(column, row, lines, count, colours);
}

void help(const int16_t current, const std::vector<int16_t>& colours) {
  std::vector<std::string> lines{"",
                                 std::string("    [") + '\x18' + "]      - Previous Option",
                                 std::string("    [") + '\x19' + "]      - Next Option",
                                 "    [Home]   - First Option",
                                 "    [End]    - Last Option",
                                 "    [Enter]  - Select Option",
                                 "    [A]-[Z]  - The next option with that letter"};
  // The 7 is the index of Spare Parts in kItems and must follow it if the list is reordered.
  if (current == 7) lines.push_back("Spare Parts cannot be chosen yet.");
  const int16_t count = static_cast<int16_t>(lines.size() - 1);
  // Row plus count stays 19, so the box grows upwards: six lines start at row 13, and the extra
  // one for Spare Parts moves the start to row 12.
  const int16_t column = 1, row = static_cast<int16_t>(19 - count);
  windows::HELPWIN(column, row, lines, count, "MENU: Use the following keys to select an option.",
                   colours);
}

bool confirm_exit(const std::vector<int16_t>& colours) {
  const std::vector<std::string> lines{"", "Leave the demonstration?", "",
                                       "Strike the [Enter] key to leave.",
                                       "Strike the [Esc] key to stay."};
  int16_t column = 0, row = 0, answer = 0;
  const int16_t count = 4;
  windows::MSGASK(column, row, lines, count, colours, answer);
  // Only Enter leaves; whatever else MSGASK answers counts as staying.
  return answer == toolkit::key::kEnter;
}

}  // namespace

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  int16_t present = 0;
  // Checked before the first toolkit call, so that without the service only plain text is written
  // and the program ends with code 1.
  pc::BUFCHK(present);
  if (present == 0) {
    pc::WriteText("menudemo needs the screen-buffer service: run SCRBUF first.", true);
    pc::EndProgram(1);
  }
  int16_t printers = 0, serials = 0, diskettes = 0, colour = 0, memkb = 0;
  // Only colour is used afterwards; the other four are there because EQUIP fills them all.
  pc::EQUIP(printers, serials, diskettes, colour, memkb);
  const auto colours = toolkit::default_colours(colour != 0);
  const auto keys = toolkit::default_key_table();

  toolkit::SCNCLR(colours);
  toolkit::SCNHEAD("Menu Demonstration", "TWENTY OPTIONS", colours);
  // The 50 spaces push the right-hand keys to the edge: 8 + 50 + 22 characters fill an 80-column
  // row exactly.
  toolkit::SCNFOOT("[F1]Help" + std::string(50, ' ') + "[\x18\x19]Select  [PgUp]Exit", colours);

  // The count is the 20 real items, without element 0 of kItems, and must change with the list.
  const int16_t count = 20, max_rows = 12, min_width = 34, key_mask = 0;
  // These live outside the loop so that what MENU leaves in current and position carries over, and
  // the menu resumes where the user was after a box closes.
  int16_t mode = toolkit::menu_mode::kDrawAndRun, result = 0, current = 1, position = 1;
  for (;;) {
    // Repeated on each pass, so MENU starts from the same cursor place whatever a help, message or
    // question box did with it.
    pc::SetCursor(5, 21);
    toolkit::MENU(kItems, count, "Options Available", keys, colours, key_mask, max_rows, min_width,
                  mode, result, current, position);
    // The menu is drawn on the first pass only; later passes just run the one already on the
    // screen.
    mode = toolkit::menu_mode::kRun;
    switch (result) {
      case toolkit::menu_result::kHelp: help(current, colours); break;
      case toolkit::menu_result::kPageUp:
        if (confirm_exit(colours)) {
          pc::ClearScreen();
          pc::EndProgram();
        }
        break;
      // Each result other than help and page-up is taken as a choice. The index is not checked
      // here, so this relies on MENU leaving current within 1 to 20; 8, for example, shows "You
      // chose General Ledger."
      default: show_choice(kItems[static_cast<size_t>(current)], colours); break;
    }
  }
}
