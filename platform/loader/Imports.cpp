/*
 * Walks the import and delay-import directories of a mapped image and turns each import address
 * table slot into an ImportSlot naming its library and its function or ordinal. A Reader holds the
 * image, the headers and the two output vectors for one call. ReadImports runs Imports and then
 * DelayImports: each reads descriptors up to a terminating one and hands each library's tables to
 * Library, and the slots are then sorted by RVA. A malformed descriptor is recorded in `skipped`
 * and passed over, so it costs only its own library. The `entries` counter is shared by both
 * walks, so kMaxImportSlots caps the thunks read across all libraries together.
 */
#include "platform/loader/Imports.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/loader/PeRecords.h"

namespace vv {

namespace {

// No real library imports from more; a hostile directory of zero-filled
// memory would otherwise be walked to the image's end.
constexpr std::size_t kMaxDescriptors = 4096;
// This is the furthest a name's NUL is looked for; a longer library or function name reads as
// unreadable.
constexpr std::uint64_t kMaxNameLength = 4096;

struct Reader {
  const ImageBytes& image;
  const PeHeaders& headers;
  std::vector<ImportSlot>& slots;
  std::vector<Error>& skipped;
  std::size_t entries = 0;  // thunks read, named or not: the bound on the work

  // Reads one thunk as wide as a pointer of the image's format, and gives nothing when the thunk
  // leaves the image.
  std::optional<std::uint64_t> Thunk(std::uint64_t rva) const {
    const unsigned width = headers.format->pointerSize;
    auto bytes = image.read(rva, width);
    if (!bytes) return std::nullopt;
    return bytes->word(0, width);
  }

  // One library's slots: `names` is the lookup table (the address table
  // itself when there is none), `addresses` the table the code reads.
  void Library(std::string_view library, std::uint64_t names, std::uint64_t addresses) {
    const unsigned width = headers.format->pointerSize;
    // The top bit of a thunk marks an import by ordinal: bit 31 for 4-byte thunks, bit 63 for
    // 8-byte ones.
    const std::uint64_t ordinalFlag = std::uint64_t{1} << (8 * width - 1);
    // The loop stops at the first unreadable or zero thunk, or at a slot past the image. `entries`
    // counts every thunk, including those skipped below, so the cap holds over the whole image.
    for (std::uint64_t i = 0; entries < kMaxImportSlots; ++i, ++entries) {
      auto entry = Thunk(names + i * width);
      const std::uint64_t slot = addresses + i * width;
      if (!entry || *entry == 0 || slot + width > image.size()) return;
      ImportSlot s;
      s.rva = static_cast<std::uint32_t>(slot);
      s.library = library;
      if ((*entry & ordinalFlag) != 0) {
        // Only the low 16 bits carry the ordinal.
        s.ordinal = static_cast<std::uint32_t>(*entry & 0xFFFF);
      } else {
        // A hint (two bytes), then the name.
        auto name = image.cstring((*entry & 0x7FFFFFFF) + 2, kMaxNameLength);
        // An unreadable name drops only this slot; the loop goes on to the next thunk and still
        // counts this one.
        if (!name) continue;
        s.function = *name;
      }
      slots.push_back(s);
    }
  }

  // Why a table ends before its terminating descriptor.
  void Ended(const char* table, std::uint64_t d, std::uint64_t at) {
    // If even the first descriptor cannot be read, the directory points outside the image;
    // otherwise the table ran off the image's end before its terminator.
    skipped.push_back(d == 0 ? Fail(std::string(table) + " lies outside the image", at)
                             : Fail(std::string(table) + " runs past the image's end", at));
  }

  void Imports() {
    const DataDirectory dir = headers.dirs[kDirImport];
    if (dir.rva == 0) return;
    for (std::uint64_t d = 0;; ++d) {
      using Descriptor = pe::ImportDescriptor;
      if (d == kMaxDescriptors) {
        skipped.push_back(Fail("import table: descriptors past 4096 left out", dir.rva));
        return;
      }
      const std::uint64_t at = dir.rva + d * Descriptor::kSize;
      auto descriptor = image.read(at, Descriptor::kSize);
      if (!descriptor) return Ended("import table", d, at);
      const std::uint32_t lookup = *descriptor->le32(Descriptor::kOriginalFirstThunk);
      const std::uint32_t nameRva = *descriptor->le32(Descriptor::kName);
      const std::uint32_t addresses = *descriptor->le32(Descriptor::kFirstThunk);
      // A descriptor with neither a name nor an address table ends the table.
      if (nameRva == 0 && addresses == 0) return;  // the table's end
      auto library = image.cstring(nameRva, kMaxNameLength);
      if (!library || addresses == 0) {
        skipped.push_back(Fail("import descriptor without a readable library name or slots", at));
        continue;
      }
      // Without a lookup table, the address table is read in its place for the names.
      Library(*library, lookup != 0 ? lookup : addresses, addresses);
    }
  }

  void DelayImports() {
    const DataDirectory dir = headers.dirs[kDirDelayImport];
    if (dir.rva == 0) return;
    for (std::uint64_t d = 0;; ++d) {
      using Descriptor = pe::DelayImportDescriptor;
      if (d == kMaxDescriptors) {
        skipped.push_back(Fail("delay-import table: descriptors past 4096 left out", dir.rva));
        return;
      }
      const std::uint64_t at = dir.rva + d * Descriptor::kSize;
      auto descriptor = image.read(at, Descriptor::kSize);
      if (!descriptor) return Ended("delay-import table", d, at);
      const std::uint32_t attributes = *descriptor->le32(Descriptor::kAttributes);
      std::uint64_t nameRva = *descriptor->le32(Descriptor::kDllName);
      std::uint64_t addresses = *descriptor->le32(Descriptor::kImportAddressTable);
      std::uint64_t names = *descriptor->le32(Descriptor::kImportNameTable);
      if (nameRva == 0 && addresses == 0) return;
      // The oldest form holds addresses at the preferred base, not RVAs.
      if ((attributes & 1) == 0) {
        const std::uint64_t base = headers.imageBase & 0xFFFFFFFF;
        nameRva -= std::min(nameRva, base);
        addresses -= std::min(addresses, base);
        names -= std::min(names, base);
      }
      auto library = image.cstring(nameRva, kMaxNameLength);
      if (!library || addresses == 0 || names == 0) {
        skipped.push_back(
            Fail("delay-import descriptor without a readable library name or tables", at));
        continue;
      }
      Library(*library, names, addresses);
    }
  }
};

}  // namespace

std::vector<ImportSlot> ReadImports(const ImageBytes& image, const PeHeaders& headers,
                                    std::vector<Error>& skipped) {
  std::vector<ImportSlot> slots;
  Reader reader{image, headers, slots, skipped};
  reader.Imports();
  reader.DelayImports();
  // Imports and delay imports end up interleaved in one list ordered by slot RVA.
  std::sort(slots.begin(), slots.end(),
            [](const ImportSlot& a, const ImportSlot& b) { return a.rva < b.rva; });
  return slots;
}

}  // namespace vv
