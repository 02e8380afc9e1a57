#pragma once
// Where things are in a PE file, read independently of the loader, so that
// tests can check the loader's layout and corrupt chosen fields.

#include <cstdint>
#include <vector>

namespace vv::test {

struct PeSection {
  std::uint32_t rva, virtualSize, rawOffset, rawSize;
  std::size_t headerOffset;  // file offset of its section table entry
};

struct PeFacts {
  std::uint32_t lfanew = 0;
  std::size_t optionalHeader = 0;
  std::size_t sectionTable = 0;
  std::uint32_t sizeOfImage = 0;
  std::vector<PeSection> sections;
  std::uint32_t exportRva = 0;

  // File offset of an RVA inside a section's raw data.
  std::size_t FileOffset(std::uint32_t rva) const;
  std::size_t ExportDirectory() const { return FileOffset(exportRva); }
};

PeFacts ReadPeFacts(const std::vector<std::uint8_t>& file);

}  // namespace vv::test
