// Reading a file a test made or a program wrote.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string file_text(const std::filesystem::path& p);

}  // namespace testsupport
