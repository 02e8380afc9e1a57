#pragma once
// Where each field the loader reads sits in its record, counted from the
// record's start and named as the PE format names it, so no record is read
// at a bare number.

#include <cstdint>

namespace vv::pe {

// The DOS header: only its signature and where the NT headers start.
struct DosHeader {
  static constexpr std::uint32_t kMagic = 0x00;   // "MZ"
  static constexpr std::uint32_t kLfanew = 0x3C;  // e_lfanew
  static constexpr std::uint32_t kSize = 0x40;
};

// The NT headers: the signature "PE\0\0", then the COFF file header.
struct NtHeaders {
  static constexpr std::uint32_t kSignature = 0;
  static constexpr std::uint32_t kMachine = 4;
  static constexpr std::uint32_t kNumberOfSections = 6;
  static constexpr std::uint32_t kSizeOfOptionalHeader = 20;
  static constexpr std::uint32_t kCharacteristics = 22;
  static constexpr std::uint32_t kSize = 24;  // the optional header follows
};

// The optional header's fields at the same place in PE32 and PE32+ (ImageBase
// and the data directories move with the width: PeFormat says where).
struct OptionalHeader {
  static constexpr std::uint32_t kMagic = 0;
  static constexpr std::uint32_t kSizeOfImage = 56;
  static constexpr std::uint32_t kSizeOfHeaders = 60;
};

// One entry of the data directories.
struct DataDirectoryEntry {
  static constexpr std::uint32_t kVirtualAddress = 0;
  static constexpr std::uint32_t kSize = 4;
  static constexpr std::uint32_t kEntrySize = 8;
};

struct SectionHeader {
  static constexpr std::uint32_t kName = 0;
  static constexpr std::uint32_t kNameSize = 8;
  static constexpr std::uint32_t kVirtualSize = 8;
  static constexpr std::uint32_t kVirtualAddress = 12;
  static constexpr std::uint32_t kSizeOfRawData = 16;
  static constexpr std::uint32_t kPointerToRawData = 20;
  static constexpr std::uint32_t kCharacteristics = 36;
  static constexpr std::uint32_t kSize = 40;
};

struct ExportDirectory {
  static constexpr std::uint32_t kOrdinalBase = 16;
  static constexpr std::uint32_t kNumberOfFunctions = 20;
  static constexpr std::uint32_t kNumberOfNames = 24;
  static constexpr std::uint32_t kAddressOfFunctions = 28;
  static constexpr std::uint32_t kAddressOfNames = 32;
  static constexpr std::uint32_t kAddressOfNameOrdinals = 36;
  static constexpr std::uint32_t kSize = 40;
};

struct ImportDescriptor {
  static constexpr std::uint32_t kOriginalFirstThunk = 0;  // the lookup table
  static constexpr std::uint32_t kName = 12;
  static constexpr std::uint32_t kFirstThunk = 16;  // the address table
  static constexpr std::uint32_t kSize = 20;
};

struct DelayImportDescriptor {
  static constexpr std::uint32_t kAttributes = 0;  // bit 0: the fields are RVAs
  static constexpr std::uint32_t kDllName = 4;
  static constexpr std::uint32_t kImportAddressTable = 12;
  static constexpr std::uint32_t kImportNameTable = 16;
  static constexpr std::uint32_t kSize = 32;
};

// A block of the base relocation table: a page's RVA, the block's size,
// then two-byte entries (type << 12 | offset in the page).
struct RelocationBlock {
  static constexpr std::uint32_t kPageRva = 0;
  static constexpr std::uint32_t kSizeOfBlock = 4;
  static constexpr std::uint32_t kSize = 8;
  static constexpr std::uint32_t kEntrySize = 2;
};

// The load configuration of a PE32+ image, as far as hybrid code goes: the
// size its first field gives, and where the hybrid (CHPE) metadata is (a
// virtual address; 0 in an image of one kind of code).
struct LoadConfig64 {
  static constexpr std::uint32_t kSize = 0;
  static constexpr std::uint32_t kChpeMetadataPointer = 0xC8;
  static constexpr std::uint32_t kChpeEnd = 0xD0;
};

// The hybrid metadata of an ARM64EC or ARM64X image: the map of which code
// is which (entries of a start RVA whose low two bits name the kind, and a
// length).
struct HybridMetadata {
  static constexpr std::uint32_t kVersion = 0;
  static constexpr std::uint32_t kCodeMap = 4;
  static constexpr std::uint32_t kCodeMapCount = 8;
  static constexpr std::uint32_t kSize = 12;
};
struct HybridCodeRange {
  static constexpr std::uint32_t kStart = 0;  // RVA | kind (0 ARM64, 1 ARM64EC, 2 x64)
  static constexpr std::uint32_t kLength = 4;
  static constexpr std::uint32_t kSize = 8;
};

}  // namespace vv::pe
