// The EGA logo's plane files in the launcher's folder: the launcher shows them, pictool writes
// them. One file a plane, in the order of the plane bits: blue, green, red, intensity.
#pragma once

#include <array>
#include <string_view>

namespace common {

inline constexpr std::array<std::string_view, 4> kEgaPlaneFiles{"ELOGO.B", "ELOGO.G", "ELOGO.R",
                                                                "ELOGO.I"};

}  // namespace common
