// For module programs: take the COMMON block the launcher (or another program) handed over,
// change its fields, and chain on with it. Header only; link common and pcservices.
//
//   auto block = common::receive_common().value_or(common::CommonBlock{});
//   block.work_integer = 7;
//   common::chain_with_common(block, "START");
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/common_block.h"
#include "pcservices/runtime.h"

namespace common {

// The block handed over by ChainTo; nullopt when none came or it cannot be read (then `why`,
// when given, says why; it stays empty when none came).
inline std::optional<CommonBlock> receive_common(std::string* why = nullptr) {
  const auto bytes = pc::ReceivedCommon();
  if (bytes.empty()) return std::nullopt;
  return decode_common(bytes, why);
}

// Chains to the program with the block as it stands now.
[[noreturn]] inline void chain_with_common(const CommonBlock& block, std::string_view program) {
  pc::SetCommonSource([block] { return encode_common(block); });
  pc::ChainTo(program);
}

}  // namespace common
