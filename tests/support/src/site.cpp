/*
 * Builds what a test site is made of: a module record with its flag and validity set to 1, the
 * scrambled bytes of such a record as a file's content, and an executable copy of a program.
 */
#include "testsupport/site.h"

#include <utility>

namespace testsupport {

namespace fs = std::filesystem;

common::ModuleRecord site_module(int16_t number, std::string menu_text, std::string program) {
  common::ModuleRecord r;
  r.number = number;
  r.menu_text = std::move(menu_text);
  r.program = std::move(program);
  r.menu_flag = 1;
  r.validity = 1;
  return r;
}

std::string module_file(const common::ModuleRecord& record) {
  const auto bytes = common::scramble_module_record(record);
  return {bytes.begin(), bytes.end()};
}

void copy_program(const fs::path& program, const fs::path& target) {
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  // Gives the owner read, write and execute, whatever mode the source had.
  fs::permissions(target, fs::perms::owner_all);
}

}  // namespace testsupport
