// Runs a tool program and a scratch folder for its files.
#pragma once

#include <string>
#include <vector>

namespace tooltest {

struct Run {
  int exit_code = -1;
  std::string out, err;
};
Run run(const std::string& program, const std::vector<std::string>& args);

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> names() const;  // sorted
 private:
  std::string path_;
};

void write(const std::string& path, const std::string& bytes);
std::string slurp(const std::string& path);
bool exists(const std::string& path);

}  // namespace tooltest
