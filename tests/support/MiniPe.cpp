/*
 * Builds a small PE image in memory from a MiniPe description. The layout is computed first: a
 * .text section at kMiniCodeRva holding the code and, when there are exports, an .edata section in
 * the next section-aligned slot. That section holds the export directory, its three arrays and the
 * name strings. A zeroed buffer of the file size is then filled through Out: headers, section
 * table, code and export data.
 */
#include "tests/support/MiniPe.h"

#include <algorithm>

namespace vv::test {

namespace {

constexpr std::uint32_t kLfanew = 0x80;
constexpr std::uint32_t kHeaders = 0x400;
constexpr std::uint32_t kFileAlign = 0x200;
constexpr std::uint32_t kSectionAlign = 0x1000;

// Rounds up to a multiple of a: Align(0x201, 0x200) is 0x400, and 0 stays 0.
std::uint32_t Align(std::uint64_t v, std::uint32_t a) {
  return static_cast<std::uint32_t>((v + a - 1) / a * a);
}

// Little-endian writers into the buffer; u16, u32 and u64 go through at(), which throws past the
// end.
struct Out {
  std::vector<std::uint8_t>& b;
  void u16(std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void u64(std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void bytes(std::size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), b.begin() + at);
  }
};

}  // namespace

std::vector<std::uint8_t> BuildMiniPe(const MiniPe& image) {
  // The export section: directory, functions, names, ordinals, strings.
  const bool shared = !image.nameEntries.empty();
  // Without exports the image is headers and code only, so the code can run
  // to the image's end.
  const bool hasExports = shared || !image.exports.empty();
  const std::uint32_t functions = static_cast<std::uint32_t>(image.exports.size());
  const std::uint32_t names =
      shared ? static_cast<std::uint32_t>(image.nameEntries.size()) : functions;
  const std::uint32_t codeVirtual =
      std::max<std::uint32_t>(image.codeVirtualSize, static_cast<std::uint32_t>(image.code.size()));
  // The max with 1 keeps a whole page for the code even when it is empty: with codeVirtual 0x1234,
  // edata starts 0x2000 past kMiniCodeRva, and with 0 it starts 0x1000 past.
  const std::uint32_t edataRva =
      kMiniCodeRva + Align(std::max<std::uint32_t>(codeVirtual, 1), kSectionAlign);
  // The arrays follow the 40-byte export directory: with 3 exports and 3 names, names are at 52,
  // ordinals at 64 and strings at 70.
  const std::uint32_t functionsAt = 40;
  const std::uint32_t namesAt = functionsAt + 4 * functions;
  const std::uint32_t ordinalsAt = namesAt + 4 * names;
  std::uint32_t stringsAt = ordinalsAt + 2 * names;
  std::vector<std::string> strings = image.strings;
  if (!shared)
    for (const MiniExport& e : image.exports) strings.push_back(e.name);
  std::vector<std::uint32_t> stringRvas;
  std::uint32_t edataSize = stringsAt;
  for (const std::string& s : strings) {
    stringRvas.push_back(edataRva + edataSize);
    // One extra byte per string for its terminating zero, which the zeroed buffer supplies.
    edataSize += static_cast<std::uint32_t>(s.size()) + 1;
  }

  const std::uint32_t codeRaw = kHeaders;
  const std::uint32_t codeRawSize = Align(image.code.size(), kFileAlign);
  const std::uint32_t edataRaw = codeRaw + codeRawSize;
  const std::uint32_t fileSize = edataRaw + (hasExports ? Align(edataSize, kFileAlign) : 0);
  // Unless overridden, the image ends at the aligned end of .edata or, without exports, at the end
  // of the code section.
  const std::uint32_t imageSize = image.sizeOfImage.value_or(
      hasExports ? Align(std::uint64_t{edataRva} + edataSize, kSectionAlign) : edataRva);

  std::vector<std::uint8_t> b(fileSize, 0);
  Out w{b};
  w.bytes(0, "MZ");
  w.u32(0x3C, kLfanew);
  w.bytes(kLfanew, std::string("PE\0\0", 4));
  const std::size_t coff = kLfanew + 4;
  const std::uint16_t optSize = image.pe64 ? 0xF0 : 0xE0;
  w.u16(coff, image.machine != 0 ? image.machine : (image.pe64 ? 0x8664 : 0x014C));
  w.u16(coff + 2, hasExports ? 2 : 1);
  w.u16(coff + 16, optSize);
  w.u16(coff + 18, image.characteristics);
  const std::size_t opt = coff + 20;
  w.u16(opt, image.pe64 ? 0x20B : 0x10B);
  if (image.pe64) {
    // PE32 keeps BaseOfData at offset 24, so its 32-bit image base sits at 28; PE32+ has a 64-bit
    // base at 24.
    w.u64(opt + 24, image.imageBase);
  } else {
    w.u32(opt + 28, static_cast<std::uint32_t>(image.imageBase));
  }
  w.u32(opt + 32, kSectionAlign);
  w.u32(opt + 36, kFileAlign);
  w.u16(opt + 40, 4);
  w.u16(opt + 48, 4);
  w.u32(opt + 56, imageSize);
  w.u32(opt + 60, kHeaders);
  w.u16(opt + 68, 2);
  // Data directories start after the fixed optional-header fields; the word just before them gives
  // their count, 16.
  const std::size_t dirs = opt + (image.pe64 ? 112 : 96);
  w.u32(dirs - 4, 16);
  if (hasExports) {
    w.u32(dirs, edataRva);
    w.u32(dirs + 4, edataSize);
  }
  w.u32(dirs + 3 * 8, image.exceptionRva);
  w.u32(dirs + 3 * 8 + 4, image.exceptionSize);
  w.u32(dirs + 5 * 8, image.relocationRva);
  w.u32(dirs + 5 * 8 + 4, image.relocationSize);

  // Section headers are 40 bytes each and follow the optional header, so the .edata header starts
  // 40 bytes after the .text one.
  const std::size_t sections = opt + optSize;
  w.bytes(sections, ".text");
  w.u32(sections + 8, codeVirtual);
  w.u32(sections + 12, kMiniCodeRva);
  w.u32(sections + 16, codeRawSize);
  w.u32(sections + 20, codeRaw);
  w.u32(sections + 36, 0x60000020);
  std::copy(image.code.begin(), image.code.end(), b.begin() + codeRaw);
  if (!hasExports) return b;
  w.bytes(sections + 40, ".edata");
  w.u32(sections + 48, edataSize);
  w.u32(sections + 52, edataRva);
  w.u32(sections + 56, Align(edataSize, kFileAlign));
  w.u32(sections + 60, edataRaw);
  w.u32(sections + 76, 0x40000040);

  const std::size_t e = edataRaw;
  w.u32(e + 16, 1);
  w.u32(e + 20, functions);
  w.u32(e + 24, names);
  w.u32(e + 28, edataRva + functionsAt);
  w.u32(e + 32, edataRva + namesAt);
  w.u32(e + 36, edataRva + ordinalsAt);
  for (std::uint32_t f = 0; f < functions; ++f)
    w.u32(e + functionsAt + 4 * f, kMiniCodeRva + image.exports[f].codeOffset);
  for (std::uint32_t i = 0; i < names; ++i) {
    w.u32(e + namesAt + 4 * i, stringRvas[shared ? image.nameEntries[i] : i]);
    // Name ordinals wrap round the export count, so 3 functions and 5 names give ordinals 0 1 2 0
    // 1; with no functions each ordinal is 0, which avoids dividing by zero.
    w.u16(e + ordinalsAt + 2 * i, static_cast<std::uint16_t>(functions == 0 ? 0 : i % functions));
  }
  for (std::size_t i = 0; i < strings.size(); ++i)
    w.bytes(e + (stringRvas[i] - edataRva), strings[i]);
  return b;
}

}  // namespace vv::test
