/*
 * Owns one folder made by mkdtemp, which fills in the X's of its template in place; the destructor
 * removes the folder unless path_ stayed empty.
 */
#include "testsupport/tempdir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace testsupport {

TempDir::TempDir(std::string_view prefix) {
  std::string t =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(t.data()) != nullptr) path_ = t;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> n;
  std::error_code ec;
  // With ec a folder that cannot be opened gives an empty list, not an exception.
  for (const auto& e : std::filesystem::directory_iterator(path_, ec))
    n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

}  // namespace testsupport
