// What the terminal database says about the terminal named by TERM.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "termprofile.h"

namespace host {

enum class MouseSupport : uint8_t { none, sgr, ask };
// What the terminal database says about mouse reports: sgr when XM names mode 1006 or kmous is
// the SGR report's prefix; ask when it names another mouse (the terminal may answer a mode
// query for 1006); none without a mouse, when TERM is unset or unknown, and on the Linux
// console, which would print the query's last byte.
MouseSupport terminal_mouse();

// A parameterised capability string with its parameters filled in.
std::string expand_capability(const std::string& cap, std::initializer_list<int> params);

}  // namespace host
