// The tools' --help and --version, as a user and a packager call them.
#include <gtest/gtest.h>

#include "pcsuite_version.h"
#include "tool_run.h"

namespace {

TEST(ToolCommandLines, HelpAndVersion) {
  for (const auto& [name, path] :
       {std::pair<std::string, std::string>{"idtool", IDTOOL_PATH}, {"pictool", PICTOOL_PATH}}) {
    for (const char* help : {"--help", "-h"}) {
      const auto r = tooltest::run(path, {help});
      EXPECT_EQ(r.exit_code, 0) << name;
      // Searching backwards from position 0 can only match at the start, so this means "begins
      // with".
      EXPECT_EQ(r.out.rfind("usage: " + name + " ", 0), 0u) << name << ": " << r.out;
    }
    const auto v = tooltest::run(path, {"--version"});
    EXPECT_EQ(v.exit_code, 0) << name;
    EXPECT_EQ(v.out, name + " " PCSUITE_VERSION "\n");
    const auto wrong = tooltest::run(path, {"--frobnicate"});
    // Exit code 2 marks a command line the tool does not understand, while --help and --version
    // end with 0.
    EXPECT_EQ(wrong.exit_code, 2) << name;
  }
}

}  // namespace
