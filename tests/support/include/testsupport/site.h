// The pieces of a test site: module description files and programs copied into folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/module_record.h"

namespace testsupport {

// A record the launcher takes (validity 1) and puts on its menu (menu flag 1); every other
// field empty or 0.
common::ModuleRecord site_module(int16_t number, std::string menu_text,
                                 std::string program = "PROG");

// The bytes of the record's "*.ID" file (scrambled).
std::string module_file(const common::ModuleRecord& record);

// A copy of the program file at target, made runnable by its owner; an older file there is
// replaced. Missing folders on the way are made.
void copy_program(const std::filesystem::path& program, const std::filesystem::path& target);

}  // namespace testsupport
