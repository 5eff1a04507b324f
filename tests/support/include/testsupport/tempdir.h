// A fresh folder of the system's temporary directory for one test, removed with everything in
// it when the test is done.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  // The folder's name begins with prefix; path() is empty when none could be made.
  explicit TempDir(std::string_view prefix = "pcsuite-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> names() const;  // the entries' names, sorted

 private:
  std::string path_;
};

}  // namespace testsupport
