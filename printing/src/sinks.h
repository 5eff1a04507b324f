// The three ways a job leaves pchost, each given the bytes already in their format.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "printing/deliver.h"

namespace printing {

bool send_to_cups(const std::string& queue, const Job& job, Format format, std::string_view data,
                  std::string& error);
bool write_to_folder(const std::string& folder, const std::string& name, std::string_view data,
                     std::string& error);
bool run_command(const std::string& command, const Job& job, Format format, std::string_view data,
                 std::chrono::milliseconds limit, std::string& error);

// Writes all of data to fd; false with errno set.
bool write_all(int fd, std::string_view data);

}  // namespace printing
