/*
 * Picks a decoder by the image's machine: ARM64 gets AArch64, any other machine gets x86 at the
 * format's width.
 */
#include "inspect/InstructionSet.h"

#include "platform/loader/PeImage.h"

namespace vv {

std::unique_ptr<InstructionSet> InstructionSet::For(const PeFormat& format) {
  if (format.machine == kMachineArm64) return MakeAArch64InstructionSet();
  return MakeX86InstructionSet(format.is64());
}

}  // namespace vv
