#include "inspect/Edition.h"

#include <cstdio>

#include "inspect/PublicUnit.h"

namespace vv {

namespace {

bool IsPE32File(const std::u16string& FileName) { return PeMachine(FileName) == kMachineI386; }

}  // namespace

const TEdition kEdition32{kPe32, 32, 8, u" 32bit.", u"32版 无法查看 64位DLL.", &IsPE64File};
const TEdition kEdition64{kPe32Plus, 64, 16, u" 64bit.", u"64版 无法查看 32位DLL.", &IsPE32File};

const TEdition* EditionForMachine(std::uint16_t machine) {
  if (machine == kPe32.machine) return &kEdition32;
  if (machine == kPe32Plus.machine) return &kEdition64;
  return nullptr;
}

std::string MachineName(std::uint16_t machine) {
  switch (machine) {
    case kMachineI386:
      return "x86";
    case kMachineAmd64:
      return "x64";
    case kMachineArm64:
      return "ARM64";
    case kMachineArmThumb2:
      return "ARM Thumb-2";
    case kMachineArm:
      return "ARM";
    case kMachineIa64:
      return "IA-64";
    case kMachineArm64ec:
      return "ARM64EC";
    case kMachineRiscV64:
      return "RISC-V 64";
    default:
      break;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", machine);
  return text;
}

}  // namespace vv
