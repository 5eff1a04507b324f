// The demo site's start-up logos, drawn here and stored in the forms the launcher reads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace demo {

std::vector<uint8_t> MonoLogo();  // 4000 bytes: 2000 cells of character and attribute

struct EgaLogo {
  std::array<uint8_t, 16> palette;               // ELOGO.PAL
  std::array<std::vector<uint8_t>, 4> streams;  // ELOGO.B, .G, .R, .I as picture streams
};
EgaLogo MakeEgaLogo();

std::vector<uint8_t> CgaLogo();  // CLOGO.BIN: picture stream of 320x200 four-colour memory

}  // namespace demo
