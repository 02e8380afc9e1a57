#pragma once
// Reading the headers of a PE image (PE32 or PE32+) from its file bytes, and
// laying the image out in memory as the Windows loader would map it. The
// formats differ only in data: which machine and magic they carry, how long
// the fixed part of the optional header is, how wide a pointer is and which
// base relocations fix it up. x64 and ARM64 images are one PE32+ layout
// with another machine. One reader serves them all.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/loader/ByteView.h"
#include "platform/loader/Result.h"

namespace vv {

inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kMachineIa64 = 0x0200;
inline constexpr std::uint16_t kMachineArm = 0x01C0;
inline constexpr std::uint16_t kMachineArmThumb2 = 0x01C4;
inline constexpr std::uint16_t kMachineArm64 = 0xAA64;
inline constexpr std::uint16_t kMachineArm64ec = 0xA641;
inline constexpr std::uint16_t kMachineRiscV64 = 0x5064;
inline constexpr std::uint16_t kFileRelocsStripped = 0x0001;
inline constexpr std::size_t kDirExport = 0;
inline constexpr std::size_t kDirException = 3;
inline constexpr std::size_t kDirBaseReloc = 5;
inline constexpr std::size_t kDirLoadConfig = 10;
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
// Section characteristics: what the section holds and may do.
inline constexpr std::uint32_t kScnCntCode = 0x00000020;
inline constexpr std::uint32_t kScnMemExecute = 0x20000000;

enum class PeKind : std::uint8_t { Pe32, Pe32Plus };

// What tells one image format from the other.
struct PeFormat {
  PeKind kind;
  std::uint16_t machine;          // the COFF machine the process runs
  std::uint16_t magic;            // optional-header magic: 0x10B or 0x20B
  std::uint32_t optionalFixed;    // optional header up to its data directories
  std::uint32_t imageBaseOffset;  // where ImageBase sits in the optional header
  std::uint32_t pointerSize;      // bytes of an address in the image
  std::uint16_t relocationType;   // the base relocation that fixes a pointer
  std::uint64_t addressLimit;     // the process's addresses lie below it
  const char* name;               // what an image of another format is told it is not

  bool is64() const { return kind == PeKind::Pe32Plus; }
};

inline constexpr PeFormat kPe32{.kind = PeKind::Pe32,
                                .machine = kMachineI386,
                                .magic = 0x10B,
                                .optionalFixed = 96,
                                .imageBaseOffset = 28,
                                .pointerSize = 4,
                                .relocationType = 3,  // HIGHLOW
                                .addressLimit = 1ull << 32,
                                .name = "32-bit x86"};
inline constexpr PeFormat kPe32Plus{.kind = PeKind::Pe32Plus,
                                    .machine = kMachineAmd64,
                                    .magic = 0x20B,
                                    .optionalFixed = 112,
                                    .imageBaseOffset = 24,
                                    .pointerSize = 8,
                                    .relocationType = 10,  // DIR64
                                    // A 64-bit process's user space: 128 TiB, as on Windows.
                                    .addressLimit = 1ull << 47,
                                    .name = "64-bit x64"};
// ARM64 images are PE32+ with another machine; the same base relocation
// (DIR64) fixes their pointers, and real ones use no other.
inline constexpr PeFormat kPe32PlusArm64{.kind = PeKind::Pe32Plus,
                                         .machine = kMachineArm64,
                                         .magic = 0x20B,
                                         .optionalFixed = 112,
                                         .imageBaseOffset = 24,
                                         .pointerSize = 8,
                                         .relocationType = 10,  // DIR64
                                         .addressLimit = 1ull << 47,
                                         .name = "64-bit ARM64"};

// The format of the images of `machine` that a process of `process`'s
// width maps beside its own: a 64-bit process holds x64 and ARM64 images
// alike. Null for a machine no process of that width runs.
const PeFormat* FormatForMachine(const PeFormat& process, std::uint16_t machine);

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct SectionInfo {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;       // bytes the section occupies in memory
  std::uint32_t rawOffset = 0;  // where its initialised bytes start in the file
  std::uint32_t rawSize = 0;    // how many of them are copied (the rest is zero)
  std::uint32_t characteristics = 0;
  // The header's eight name bytes up to the first NUL, as the file has them
  // (a long name is "/" and its offset in a string table no image carries).
  std::string name;
};

// The start of the NT headers, as far as it can be read: where they are and
// which machine and optional-header magic they name. Signatures are not
// checked here; the probe wants the machine of whatever claims to be a PE.
struct PeIdentity {
  std::uint32_t lfanew = 0;
  std::uint16_t machine = 0;
  std::optional<std::uint16_t> magic;  // when the optional header begins inside the file
  bool signatures = false;             // "MZ" and "PE\0\0" are where they belong
};
Result<PeIdentity> IdentifyPe(ByteView file);
// The same two steps for a reader that holds only pieces of the file: where
// the NT headers start, from the DOS header; what they name, from the bytes
// there (`fileSize` is the whole file's, so the headers' place is checked
// against it).
Result<std::uint32_t> NtHeadersOffset(ByteView dosHeader, std::uint64_t fileSize);
Result<PeIdentity> IdentifyNtHeaders(ByteView dosHeader, std::uint32_t lfanew, ByteView ntHeaders);

struct PeHeaders {
  const PeFormat* format = &kPe32;
  std::uint16_t characteristics = 0;
  std::uint64_t imageBase = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t headerBytes = 0;  // bytes of the file mapped at the base
  std::array<DataDirectory, 16> dirs{};
  std::vector<SectionInfo> sections;  // sorted by rva, never overlapping

  bool is64() const { return format->is64(); }
  bool relocsStripped() const { return (characteristics & kFileRelocsStripped) != 0; }
};

// Checks everything the mapping relies on, for an image of `format`; an image
// that passes can be laid out without any read outside `file` or write
// outside sizeOfImage bytes.
Result<PeHeaders> ParsePeHeaders(ByteView file, const PeFormat& format);
// The same from the file's first bytes (`head`, at least up to the end of
// its section table) and its size, so the rest need not be read.
Result<PeHeaders> ParsePeHeaders(ByteView head, std::uint64_t fileSize, const PeFormat& format);
// How many of the file's first bytes the headers can occupy, the DOS header
// given: what a reader must hand ParsePeHeaders as `head`.
std::uint64_t PeHeadersExtent(ByteView dosHeader, std::uint64_t fileSize);

}  // namespace vv
