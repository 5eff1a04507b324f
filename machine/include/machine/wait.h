// How long the machine's waits (for a key, a change of the screen, a keyboard event) may last.
#pragma once

#include <chrono>

namespace machine {

// A wait without a time limit: it ends only at the event it waits for (or at power-off).
inline constexpr std::chrono::milliseconds kForever{-1};

}  // namespace machine
