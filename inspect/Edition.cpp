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
    case 0xAA64:
      return "ARM64";
    case 0x01C4:
      return "ARM Thumb-2";
    case 0x01C0:
      return "ARM";
    case 0x0200:
      return "IA-64";
    case 0xA641:
      return "ARM64EC";
    case 0x5064:
      return "RISC-V 64";
    default:
      break;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", machine);
  return text;
}

}  // namespace vv
