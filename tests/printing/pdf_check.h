// What poppler's tools read from a PDF a test made.
#pragma once

#include <regex>
#include <string>

#include "testsupport/tmux.h"

namespace printing_test {

// One field of pdfinfo's report ("Pages", "Page size", "Title"), empty when it has none.
inline std::string pdf_field(const std::string& pdf, const std::string& name) {
  const std::string info = testsupport::shell("pdfinfo '" + pdf + "' 2>&1");
  std::smatch m;
  if (!std::regex_search(info, m, std::regex("(^|\n)" + name + ":\\s+([^\n]*)"))) return {};
  return m[2];
}

}  // namespace printing_test
