#pragma once
// The two editions of the system, the same code with the pointer width as a
// parameter: everything that differs between them is in one table that the
// window, the report tool and the listing read.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/loader/PeImage.h"

namespace vv {

struct TEdition {
  const PeFormat& Format;             // the images its process loads
  std::uint32_t Archi;                // the decoder's mode: 32 or 64
  int AddressDigits;                  // hexadecimal digits of an address in export lists
  std::u16string_view CaptionSuffix;  // added to the window's caption at first show
  std::u16string_view RefusalText;    // the open command's warning for the other kind
  // The open command's probe: true for a file this edition refuses.
  bool (*Refuses)(const std::u16string& FileName);
  // A second probe, with its own warning, for images the first lets through
  // and the process cannot map (the 32-bit edition's of ARM64 images: the
  // first answers for x64 and IA-64 only). Null when there is none.
  std::u16string_view OtherRefusalText;
  bool (*RefusesOther)(const std::u16string& FileName);
};

extern const TEdition kEdition32;
extern const TEdition kEdition64;

// The edition whose process runs images of `machine`; null for machines
// neither runs (32-bit ARM, IA-64, ...). The 64-bit one runs x64 and ARM64.
const TEdition* EditionForMachine(std::uint16_t machine);

// A readable name for a COFF machine: "ARM64", "IA-64", or its number. A
// hybrid image (hybrid metadata in its load configuration) is named for its
// code: "ARM64EC" under an x64 header, "ARM64X" under an ARM64 one.
std::string MachineName(std::uint16_t machine, bool hybrid = false);

}  // namespace vv
