// A program of the machine for the mouse tests: it resets and shows the mouse pointer, then
//   menuprob N V S P [D,D,...]  runs MENU on items "Item 01".."Item N" (D disabled) with the
//                               corner at row 3, column 11, at most V rows, and writes
//                               "result R s S p P" to C:\RESULT.TXT when it returns
//   menuprob ask                the exit confirmation (MSGASK); its answer is the exit code
//   menuprob help               the help panel with two lines; exit code 30 once it closes
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace {

std::vector<std::string> with_blank_first(std::vector<std::string> v) {
  v.insert(v.begin(), "");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  int16_t f = 0, b = 0, x = 0, y = 0;
  pc::MOUSE(f, b, x, y);
  f = 1;
  pc::MOUSE(f, b, x, y);
  const std::vector<int16_t> colours = toolkit::default_colours(true);
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "ask") {
    const auto lines = with_blank_first({"Are you sure you want to exit to DOS?", "",
                                         "Strike the [Enter] key to exit the system.",
                                         "Strike the [Esc] key to abort."});
    int16_t column = 0, row = 0, answer = 0;
    windows::MSGASK(column, row, lines, 4, colours, answer);
    pc::EndProgram(answer);
  }
  if (what == "help") {
    windows::HELPWIN(1, 17, with_blank_first({"First help line", "Second help line"}), 2, "Help",
                     colours);
    pc::EndProgram(30);
  }
  if (argc < 5) pc::EndProgram(2);
  const int n = std::atoi(argv[1]);
  std::vector<std::string> items(1, "");
  for (int i = 1; i <= n; ++i) {
    char label[16];
    std::snprintf(label, sizeof label, "Item %02d", i);
    items.emplace_back(label);
  }
  if (argc > 5) {
    std::stringstream disabled(argv[5]);
    for (std::string d; std::getline(disabled, d, ',');) items[std::stoul(d)].insert(0, 1, '\0');
  }
  int16_t result = -7;
  auto s = static_cast<int16_t>(std::atoi(argv[3]));
  auto p = static_cast<int16_t>(std::atoi(argv[4]));
  pc::SetCursor(3, 11);
  toolkit::MENU(items, static_cast<int16_t>(n), "Pick", toolkit::default_key_table(), colours, 0,
                static_cast<int16_t>(std::atoi(argv[2])), 20, 0, result, s, p);
  pc::OpenFile(1, "C:\\RESULT.TXT", 'O');
  pc::WriteFileLine(1, "result " + std::to_string(result) + " s " + std::to_string(s) + " p " +
                           std::to_string(p));
  pc::CloseFile(1);
  pc::EndProgram();
}
