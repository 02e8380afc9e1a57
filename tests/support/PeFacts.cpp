/*
 * Reads a PE file's header fields at their fixed offsets from e_lfanew, records every section
 * table entry, and maps RVAs to file offsets through those sections' raw data.
 */
#include "tests/support/PeFacts.h"

#include <stdexcept>

#include "tests/support/Fixtures.h"

namespace vv::test {

std::size_t PeFacts::FileOffset(std::uint32_t rva) const {
  // Only raw data counts: an RVA in a section's virtual tail past rawSize throws.
  for (const PeSection& s : sections)
    if (rva >= s.rva && rva < s.rva + s.rawSize) return s.rawOffset + (rva - s.rva);
  throw std::runtime_error("RVA not in any section's file data");
}

PeFacts ReadPeFacts(const std::vector<std::uint8_t>& file) {
  PeFacts f;
  f.lfanew = Get32(file, 0x3C);
  const std::uint16_t count =
      static_cast<std::uint16_t>(file.at(f.lfanew + 6) | file.at(f.lfanew + 7) << 8);
  const std::uint16_t optSize =
      static_cast<std::uint16_t>(file.at(f.lfanew + 20) | file.at(f.lfanew + 21) << 8);
  // The 4-byte signature and the 20-byte COFF header come first.
  f.optionalHeader = f.lfanew + 24;
  f.sectionTable = f.optionalHeader + optSize;
  f.sizeOfImage = Get32(file, f.optionalHeader + 56);
  f.exportRva = Get32(file, f.optionalHeader + 96);
  for (std::size_t i = 0; i < count; ++i) {
    // Each section table entry is 40 bytes.
    const std::size_t at = f.sectionTable + 40 * i;
    f.sections.push_back({Get32(file, at + 12), Get32(file, at + 8), Get32(file, at + 20),
                          Get32(file, at + 16), at});
  }
  return f;
}

}  // namespace vv::test
