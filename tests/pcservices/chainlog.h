// What the two chaining test programs hand over and how they write down what they received.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "pcservices/runtime.h"

namespace chainlog {

// Every byte value, NULs included, so nothing is carried as text.
inline std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

inline std::string hex(std::span<const uint8_t> bytes) {
  std::string s;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

// Lines: pid, whether PC_COMMON_FD is still set, the bytes received in hex.
inline void record_visit(const char* dos_name) {
  pc::OpenFile(1, dos_name, 'O');
  pc::WriteFileLine(1, "pid " + std::to_string(::getpid()));
  pc::WriteFileLine(1, std::getenv("PC_COMMON_FD") != nullptr ? "fdvar set" : "fdvar unset");
  pc::WriteFileLine(1, "got " + hex(pc::ReceivedCommon()));
  pc::CloseFile(1);
}

}  // namespace chainlog
