#pragma once
// Reading the headers of a 32-bit PE image from its file bytes, and laying
// the image out in memory as the Windows loader would map it.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/loader/ByteView.h"
#include "platform/loader/Result.h"

namespace vv {

inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kFileRelocsStripped = 0x0001;
inline constexpr std::size_t kDirExport = 0;
inline constexpr std::size_t kDirBaseReloc = 5;
// Images larger than this are refused: no real library comes near it, and a
// hostile SizeOfImage must not make us reserve gigabytes.
inline constexpr std::uint32_t kMaxImageSize = 1u << 30;
// The most export names the loader indexes and the export walk lists: far
// beyond any real library, yet a hostile count over a zero-filled image
// cannot make hundreds of millions of entries.
inline constexpr std::uint64_t kMaxExportNames = 1u << 20;
// The longest export or forwarder name the loader and the export walk accept,
// NUL excluded; a longer run of bytes is no name to either of them. Real
// names stay far below it (the longest mangled C++ names run to a few KiB).
inline constexpr std::uint64_t kMaxExportNameLength = 64 * 1024;

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct SectionInfo {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;       // bytes the section occupies in memory
  std::uint32_t rawOffset = 0;  // where its initialised bytes start in the file
  std::uint32_t rawSize = 0;    // how many of them are copied (the rest is zero)
};

struct PeHeaders {
  std::uint16_t characteristics = 0;
  std::uint32_t imageBase = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t headerBytes = 0;  // bytes of the file mapped at the base
  std::array<DataDirectory, 16> dirs{};
  std::vector<SectionInfo> sections;  // sorted by rva, never overlapping

  bool relocsStripped() const { return (characteristics & kFileRelocsStripped) != 0; }
};

// Checks everything the mapping relies on; an image that passes can be laid
// out without any read outside `file` or write outside sizeOfImage bytes.
Result<PeHeaders> ParsePe32Headers(ByteView file);

// Copies headers and sections of `file` into `image` (sizeOfImage bytes,
// already zero-filled).
void LayOutImage(const PeHeaders& headers, ByteView file, std::uint8_t* image);

// Adds `delta` to every HIGHLOW fix-up of the base relocation table. Blocks
// that do not fit inside the image end the walk; the fix-ups before them stay.
void ApplyBaseRelocations(const PeHeaders& headers, std::uint8_t* image, std::uint32_t delta);

}  // namespace vv
