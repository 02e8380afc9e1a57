/*
 * Defines the two edition tables the program reads and the lookups by COFF machine number. The
 * file-kind probes compare the machine a file's header names against one constant each.
 * EditionForMachine asks each edition's PE format whether it takes a machine. MachineName turns a
 * machine number into a label, and falls back to its hexadecimal value.
 */
#include "inspect/Edition.h"

#include <cstdio>

#include "inspect/PublicUnit.h"

namespace vv {

namespace {

bool IsPE32File(const std::u16string& FileName) { return PeMachine(FileName) == kMachineI386; }
bool IsArm64File(const std::u16string& FileName) { return PeMachine(FileName) == kMachineArm64; }

}  // namespace

// The 32-bit edition refuses with IsPE64File first, then with the ARM64 probe for images that one
// lets through.
const TEdition kEdition32{.Format = kPe32,
                          .Archi = 32,
                          .AddressDigits = 8,
                          .CaptionSuffix = u" 32bit.",
                          .RefusalText = u"32版 无法查看 64位DLL.",
                          .Refuses = &IsPE64File,
                          .OtherRefusalText = u"32版 无法查看 ARM64 DLL.",
                          .RefusesOther = &IsArm64File};
// Its process maps x64 and ARM64 images alike.
const TEdition kEdition64{.Format = kPe32Plus,
                          .Archi = 64,
                          .AddressDigits = 16,
                          .CaptionSuffix = u" 64bit.",
                          .RefusalText = u"64版 无法查看 32位DLL.",
                          .Refuses = &IsPE32File,
                          .OtherRefusalText = {},
                          .RefusesOther = nullptr};

// The 32-bit edition is asked first, so a machine both formats accepted would go to it.
const TEdition* EditionForMachine(std::uint16_t machine) {
  if (FormatForMachine(kEdition32.Format, machine) != nullptr) return &kEdition32;
  if (FormatForMachine(kEdition64.Format, machine) != nullptr) return &kEdition64;
  return nullptr;
}

std::string MachineName(std::uint16_t machine, bool hybrid) {
  // The hybrid checks come before the switch, so a hybrid ARM64 header reads "ARM64X", never plain
  // "ARM64".
  if (hybrid && machine == kMachineAmd64) return "ARM64EC";
  if (hybrid && machine == kMachineArm64) return "ARM64X";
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
  // A 16-bit machine needs at most "0x" and four digits plus the NUL: 0x1234 prints "0x1234".
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", machine);
  return text;
}

}  // namespace vv
