#pragma once
// A small PE writer for tests that need images no linker makes: a name
// table pointing a million entries at one name, an image at the top of the
// address space, fields of any value. One code section at RVA 0x1000 and an
// export section after it; PE32 or PE32+.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vv::test {

struct MiniExport {
  std::string name;              // bytes of the name, as the table holds them
  std::uint32_t codeOffset = 0;  // where its code starts in the code section
};

struct MiniPe {
  bool pe64 = false;
  std::uint16_t machine = 0;  // 0: i386 or AMD64, by pe64
  std::uint64_t imageBase = 0x10000000;
  std::uint16_t characteristics = 0x2102;  // executable, 32-bit words, DLL
  std::vector<std::uint8_t> code;
  std::uint32_t codeVirtualSize = 0;  // 0: the code's own size
  std::vector<MiniExport> exports;
  // Replaces the name table: entry i is the RVA of a string of `strings`
  // (an index into it), so entries can share one string.
  std::vector<std::string> strings;
  std::vector<std::uint32_t> nameEntries;
  std::optional<std::uint32_t> sizeOfImage;  // otherwise what the sections need
  // The base relocation directory, pointing anywhere (into the code, say,
  // where the test writes the table).
  std::uint32_t relocationRva = 0;
  std::uint32_t relocationSize = 0;
  // The exception directory (.pdata), likewise anywhere.
  std::uint32_t exceptionRva = 0;
  std::uint32_t exceptionSize = 0;
};

inline constexpr std::uint32_t kMiniCodeRva = 0x1000;

std::vector<std::uint8_t> BuildMiniPe(const MiniPe& image);

}  // namespace vv::test
