#pragma once
// The decoders for the code of a process's modules, one per format met (a
// 64-bit process holds x64 and ARM64 images side by side), made when first
// needed.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "inspect/InstructionSet.h"
#include "platform/loader/Process.h"

namespace vv {

class TDecoders {
 public:
  explicit TDecoders(const Process& process) : process_(process) {}

  // The decoder for the code at `address`.
  const InstructionSet& At(std::uint64_t address) {
    const PeFormat* format = &process_.FormatAt(address);
    for (const auto& [known, set] : sets_)
      if (known == format) return *set;
    sets_.emplace_back(format, InstructionSet::For(*format));
    return *sets_.back().second;
  }

 private:
  const Process& process_;
  std::vector<std::pair<const PeFormat*, std::unique_ptr<InstructionSet>>> sets_;
};

}  // namespace vv
