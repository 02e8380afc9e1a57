#pragma once
// The import tables of an image (and its delay-load tables): for each slot
// of an import address table, the library and the function it stands for.
// Read through the same bounds-checked views as everything else; a table
// that is malformed ends where it stops making sense, and never fails the
// load. No library is loaded for it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/loader/ImageBytes.h"
#include "platform/loader/PeImage.h"
#include "platform/loader/Result.h"

namespace vv {

inline constexpr std::size_t kDirImport = 1;
inline constexpr std::size_t kDirDelayImport = 13;

struct ImportSlot {
  std::uint32_t rva = 0;      // of the slot, in the image
  std::string_view library;   // as the table spells it: "KERNEL32.dll"
  std::string_view function;  // empty when imported by ordinal
  std::uint32_t ordinal = 0;  // when imported by ordinal
};

// Every slot, sorted by RVA. At most kMaxImportSlots are read. What of the
// tables had to be skipped as malformed is added to `skipped`.
std::vector<ImportSlot> ReadImports(const ImageBytes& image, const PeHeaders& headers,
                                    std::vector<Error>& skipped);

inline constexpr std::size_t kMaxImportSlots = 1u << 20;

}  // namespace vv
