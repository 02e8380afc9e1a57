/*
 * Parses and checks the PE headers of a file into a PeHeaders that later readers rely on: the DOS
 * header's e_lfanew, the NT headers, the optional header with its data directories, and the
 * section table. IdentifyPe and IdentifyNtHeaders only report what a file claims to be.
 * ParsePeHeaders refuses any header that is out of range, lies past the file, or overlaps another.
 * PeHeadersExtent tells how much of the file's start ParsePeHeaders can need, so a caller can read
 * just that prefix and pass the whole file's size alongside it.
 */
#include "platform/loader/PeImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/loader/PeRecords.h"

namespace vv {

// Appends the offset in hex, so an offset of 0x1F0 adds " (0x1F0)" after the text.
std::string Error::message() const {
  if (!located) return what;
  char where[32];
  std::snprintf(where, sizeof where, " (0x%llX)", static_cast<unsigned long long>(offset));
  return what + where;
}

namespace {

constexpr std::uint32_t kMaxSections = 96;  // the Windows loader's own limit

}  // namespace

// A format qualifies only when it is of the same kind as the process's and has the file's machine;
// the result is null when none of the three does.
const PeFormat* FormatForMachine(const PeFormat& process, std::uint16_t machine) {
  for (const PeFormat* format : {&kPe32, &kPe32Plus, &kPe32PlusArm64})
    if (format->kind == process.kind && format->machine == machine) return format;
  return nullptr;
}

Result<std::uint32_t> NtHeadersOffset(ByteView dosHeader, std::uint64_t fileSize) {
  auto rawLfanew = dosHeader.le32(pe::DosHeader::kLfanew);
  if (!rawLfanew) return Fail("file too short for a DOS header", dosHeader.size());
  // The field is read as signed, so a value with the top bit set, such as 0x80000000, is refused
  // rather than taken as a large offset.
  const auto lfanew = static_cast<std::int32_t>(*rawLfanew);
  if (lfanew < 0) return Fail("negative e_lfanew", pe::DosHeader::kLfanew);
  // The sum is taken in 64 bits so that an e_lfanew near 4 GiB cannot wrap past the check.
  if (std::uint64_t{static_cast<std::uint32_t>(lfanew)} + pe::NtHeaders::kSize > fileSize)
    return Fail("NT headers lie past the end of the file", static_cast<std::uint32_t>(lfanew));
  return static_cast<std::uint32_t>(lfanew);
}

Result<PeIdentity> IdentifyNtHeaders(ByteView dosHeader, std::uint32_t lfanew, ByteView ntHeaders) {
  if (!ntHeaders.fits(0, pe::NtHeaders::kSize))
    return Fail("NT headers lie past the end of the file", lfanew);
  PeIdentity id;
  // Signatures are only recorded here, not required; 0x5A4D and 0x00004550 are "MZ" and "PE\0\0"
  // read little-endian.
  id.signatures = dosHeader.le16(pe::DosHeader::kMagic) == 0x5A4D &&
                  ntHeaders.le32(pe::NtHeaders::kSignature) == 0x00004550;
  id.lfanew = lfanew;
  // This dereference cannot fail, because the fits check above guarantees the NT headers are in
  // the view.
  id.machine = *ntHeaders.le16(pe::NtHeaders::kMachine);
  id.magic = ntHeaders.le16(pe::NtHeaders::kSize + pe::OptionalHeader::kMagic);
  return id;
}

Result<PeIdentity> IdentifyPe(ByteView file) {
  auto lfanew = NtHeadersOffset(file, file.size());
  if (!lfanew) return lfanew.error();
  return IdentifyNtHeaders(file, lfanew.value(), file.tail(lfanew.value()).prefix(26));
}

Result<PeHeaders> ParsePeHeaders(ByteView file, const PeFormat& format) {
  return ParsePeHeaders(file, file.size(), format);
}

std::uint64_t PeHeadersExtent(ByteView dosHeader, std::uint64_t fileSize) {
  auto lfanew = NtHeadersOffset(dosHeader, fileSize);
  // Without a usable e_lfanew, only the DOS header's 0x40 bytes are worth reading.
  if (!lfanew) return std::min<std::uint64_t>(fileSize, 0x40);
  // NT headers, the largest optional header, the most sections allowed.
  const std::uint64_t extent = std::uint64_t{lfanew.value()} + 24 + 0xFFFF + kMaxSections * 40;
  // For an e_lfanew of 0x80 this is 0x80 + 24 + 0xFFFF + 96 * 40 = 69527 bytes, before the cap at
  // the file's size.
  return std::min(extent, fileSize);
}

// `file` may be only the first bytes of a file of `fileSize` bytes, such as PeHeadersExtent's
// prefix. Header fields are read from the view, while e_lfanew and section data are bounded by
// fileSize.
Result<PeHeaders> ParsePeHeaders(ByteView file, std::uint64_t fileSize, const PeFormat& format) {
  if (file.size() < pe::DosHeader::kSize)
    return Fail("file too short for a DOS header", file.size());
  if (file.data()[0] != 'M' || file.data()[1] != 'Z') return Fail("no MZ signature", 0);
  auto lfanewOk = NtHeadersOffset(file, fileSize);
  if (!lfanewOk) return lfanewOk.error();
  auto id = IdentifyNtHeaders(file, lfanewOk.value(), file.tail(lfanewOk.value()).prefix(26));
  if (!id) return id.error();
  const std::uint32_t lfanew = id->lfanew;
  // This cannot fail, because IdentifyNtHeaders checked that the view holds the NT headers.
  ByteView nt = *file.sub(lfanew, pe::NtHeaders::kSize);
  if (std::memcmp(nt.data(), "PE\0\0", 4) != 0) return Fail("no PE signature", lfanew);

  PeHeaders h;
  h.format = &format;
  // An image for another machine is refused, and the error carries the machine value it has.
  if (id->machine != format.machine)
    return Fail(std::string("not a ") + format.name + " image", id->machine);
  const std::uint16_t sectionCount = *nt.le16(pe::NtHeaders::kNumberOfSections);
  const std::uint16_t optSize = *nt.le16(pe::NtHeaders::kSizeOfOptionalHeader);
  h.characteristics = *nt.le16(pe::NtHeaders::kCharacteristics);
  // The count is checked before anything depends on it, so the section table holds at most 96
  // entries.
  if (sectionCount > kMaxSections) return Fail("too many sections", sectionCount);

  const std::uint64_t optOffset = std::uint64_t{lfanew} + pe::NtHeaders::kSize;
  // The fixed part must be present, because its last field, the directory count at optionalFixed -
  // 4, is read below.
  if (optSize < format.optionalFixed) return Fail("optional header too small", optSize);
  auto opt = file.sub(optOffset, optSize);
  if (!opt) return Fail("optional header lies past the end of the file", optOffset);
  if (*opt->le16(pe::OptionalHeader::kMagic) != format.magic)
    return Fail(format.is64() ? "optional header is not PE32+" : "optional header is not PE32",
                optOffset);

  h.imageBase = *opt->word(format.imageBaseOffset, format.pointerSize);
  h.sizeOfImage = *opt->le32(pe::OptionalHeader::kSizeOfImage);
  const std::uint32_t sizeOfHeaders = *opt->le32(pe::OptionalHeader::kSizeOfHeaders);
  const std::uint32_t rvaCount = *opt->le32(format.optionalFixed - 4);
  // A size of zero, or more than kMaxImageSize, is refused; this size bounds every section and
  // headerBytes below.
  if (h.sizeOfImage == 0 || h.sizeOfImage > kMaxImageSize)
    return Fail("SizeOfImage out of range", h.sizeOfImage);

  using Entry = pe::DataDirectoryEntry;
  // The count is the least of what the header claims, the 16 the format defines, and what fits in
  // the optional header. With room for 10 entries and a claim of 16, only 10 are read, and the
  // rest are not set here.
  const std::uint32_t dirCount = std::min<std::uint32_t>(
      {rvaCount, 16u, (optSize - format.optionalFixed) / Entry::kEntrySize});
  for (std::uint32_t i = 0; i < dirCount; ++i) {
    const std::uint64_t entry = format.optionalFixed + Entry::kEntrySize * i;
    h.dirs[i].rva = *opt->le32(entry + Entry::kVirtualAddress);
    h.dirs[i].size = *opt->le32(entry + Entry::kSize);
  }

  const std::uint64_t tableOffset = optOffset + optSize;
  using Section = pe::SectionHeader;
  auto table = file.sub(tableOffset, std::uint64_t{sectionCount} * Section::kSize);
  if (!table) return Fail("section table lies past the end of the file", tableOffset);

  // The headers the export walk reads in memory must be there even when
  // SizeOfHeaders understates them.
  const std::uint64_t tableEnd = tableOffset + std::uint64_t{sectionCount} * Section::kSize;
  // The result is at most sizeOfImage, so it fits in 32 bits. For example, a SizeOfHeaders of
  // 0x200 with a section table ending at 0x2A8 gives 0x2A8.
  h.headerBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      {std::max<std::uint64_t>(sizeOfHeaders, tableEnd), fileSize, h.sizeOfImage}));

  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    ByteView s = *table->sub(i * Section::kSize, Section::kSize);
    const std::uint32_t virtualSize = *s.le32(Section::kVirtualSize);
    SectionInfo info;
    info.rva = *s.le32(Section::kVirtualAddress);
    const std::uint32_t rawSize = *s.le32(Section::kSizeOfRawData);
    info.rawOffset = *s.le32(Section::kPointerToRawData);
    info.characteristics = *s.le32(Section::kCharacteristics);
    const ByteView name = *s.sub(Section::kName, Section::kNameSize);
    const void* nul = std::memchr(name.data(), 0, name.size());
    info.name.assign(
        reinterpret_cast<const char*>(name.data()),
        nul != nullptr ? static_cast<const std::uint8_t*>(nul) - name.data() : name.size());
    // A section with no virtual size takes its raw size.
    info.size = virtualSize != 0 ? virtualSize : rawSize;
    if (info.size == 0) continue;  // nothing of it is mapped
    if (std::uint64_t{info.rva} + info.size > h.sizeOfImage)
      return Fail("section lies beyond SizeOfImage", info.rva);
    // The headers parsed here are the ones mapped at the base: a section
    // laid over them would give the image's readers other headers than ours.
    if (info.rva < tableEnd) return Fail("section overlaps the headers", info.rva);
    // File bytes beyond the section's size are not mapped, so they are not counted.
    info.rawSize = std::min(rawSize, info.size);
    // The test is written as a subtraction after the offset check so that offset plus size cannot
    // wrap; only sections with file data are checked.
    if (info.rawSize != 0 &&
        (info.rawOffset > fileSize || info.rawSize > fileSize - info.rawOffset))
      return Fail("section data lies past the end of the file", info.rawOffset);
    h.sections.push_back(info);
  }
  std::sort(h.sections.begin(), h.sections.end(),
            [](const SectionInfo& a, const SectionInfo& b) { return a.rva < b.rva; });
  // Once the sections are sorted, comparing neighbours finds any overlap: a section that ends by
  // the next one's start also ends by every later start.
  for (std::size_t i = 1; i < h.sections.size(); ++i) {
    const SectionInfo& prev = h.sections[i - 1];
    if (std::uint64_t{prev.rva} + prev.size > h.sections[i].rva)
      return Fail("sections overlap", h.sections[i].rva);
  }
  return h;
}

}  // namespace vv
