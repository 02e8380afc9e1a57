#pragma once
// What the process keeps of one mapped image. Shared by the process's own
// files only: the loader (Process.cpp) and its read-only queries
// (ProcessQueries.cpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/loader/ImageBytes.h"
#include "platform/loader/Imports.h"
#include "platform/loader/NameLookup.h"
#include "platform/loader/Process.h"

namespace vv {

// Ordinals are 16-bit: no look-up reaches a function index beyond this.
inline constexpr std::uint64_t kMaxFunctions = 1u << 16;

struct Process::ExportIndex {
  DataDirectory dir;
  std::uint32_t ordinalBase = 0;
  ByteView functions;  // AddressOfFunctions, cut to what fits in the image
  // The names of the name table that can be read, in table order.
  std::vector<std::string_view> names;
  std::vector<std::uint16_t> nameIndices;  // function index per name
  // The function index a look-up of each name finds: the first of equal
  // names has it; 0xFFFF where there is none.
  std::vector<std::uint16_t> lookedUp;
  bool sorted = false;  // names in order: found by a binary search
  NameLookup byName;    // otherwise: name -> function index

  // The function index a look-up of `name` finds.
  std::optional<std::uint16_t> Find(std::string_view name) const;
};

struct Process::Module {
  HMODULE base = 0;
  PeHeaders headers;
  const ImageBytes* image = nullptr;  // owned by the address space
  std::filesystem::path path;
  std::string fileName;  // its last part, as annotations name the module
  std::uint64_t fileSize = 0;
  std::string folder;  // where its forwarders look, spelled one way for every module
  ExportIndex exports;
  std::vector<ImportSlot> imports;  // sorted by slot RVA
  // Hybrid images (ARM64EC, ARM64X) hold ARM64 and x64 code side by side;
  // their code map says which range is which, sorted by RVA. Empty for an
  // image of one kind of code.
  bool hybrid = false;
  struct CodeRange {
    std::uint32_t rva = 0;
    std::uint32_t length = 0;
    const PeFormat* format = nullptr;
  };
  std::vector<CodeRange> codeMap;
  // Directories, or parts of them, skipped as malformed: what and where.
  std::vector<Error> skipped;
  // RVA of an export's own code -> its first name in the name table.
  std::unordered_map<std::uint32_t, std::uint32_t> exportAt;
  std::vector<std::uint32_t> exportStarts;  // its keys, in order
  // Function index -> address, for the forwarders: settled once the load
  // that mapped the module ends. A missing entry is an unresolved one.
  std::unordered_map<std::uint32_t, FARPROC> forwarded;
  // Forwarder string RVA -> address: entries that share one string are
  // read and followed once.
  std::unordered_map<std::uint32_t, FARPROC> forwardedText;
  std::vector<std::uint32_t> resolving;  // forwarders on the chain being followed

  // The function's RVA and whether it is a forwarder; nullopt when the
  // entry is unset or points outside the image.
  std::optional<std::pair<std::uint32_t, bool>> Function(std::uint32_t index) const {
    if (index >= kMaxFunctions) return std::nullopt;
    auto rva = exports.functions.le32(std::uint64_t{index} * 4);
    if (!rva || *rva == 0 || *rva >= headers.sizeOfImage) return std::nullopt;
    const DataDirectory& dir = exports.dir;
    return std::make_pair(*rva, *rva >= dir.rva && *rva - dir.rva < dir.size);
  }
};

}  // namespace vv
