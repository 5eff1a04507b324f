// Runs a tool program and a scratch folder for its files.
#pragma once

#include <string>
#include <vector>

#include "testsupport/tempdir.h"

namespace tooltest {

struct Run {
  int exit_code = -1;
  std::string out, err;
};
Run run(const std::string& program, const std::vector<std::string>& args);

using testsupport::TempDir;

void write(const std::string& path, const std::string& bytes);
std::string slurp(const std::string& path);
bool exists(const std::string& path);

}  // namespace tooltest
