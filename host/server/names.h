// The words of the session server: the names it makes and the table pchost list prints. Pure.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "wire.h"

namespace host {

// The smallest number from 1 up that no session is named: "1", "2", ...
std::string generated_session_name(const std::vector<std::string>& taken);

// A time as list shows it: 0:00:05, 12:34:56, 3d 04:05:06 past a day.
std::string clock_time(uint64_t seconds);

// The table of pchost list: a header line, then one line a session, in columns as wide as
// their longest entry. "(prompt)" where nothing runs.
std::string session_table(const std::vector<SessionRow>& rows);

}  // namespace host
