// What the terminal database says about the terminal named by TERM.
#pragma once

#include <initializer_list>
#include <string>

#include "termprofile.h"

namespace host {

// A parameterised capability string with its parameters filled in.
std::string expand_capability(const std::string& cap, std::initializer_list<int> params);

}  // namespace host
