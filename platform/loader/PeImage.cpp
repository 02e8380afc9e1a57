#include "platform/loader/PeImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vv {

std::string Error::message() const {
  if (!located) return what;
  char where[32];
  std::snprintf(where, sizeof where, " (0x%llX)", static_cast<unsigned long long>(offset));
  return what + where;
}

namespace {

constexpr std::uint32_t kMaxSections = 96;  // the Windows loader's own limit

std::uint64_t Le64(ByteView v, std::uint64_t off) {
  return std::uint64_t{*v.le32(off)} | std::uint64_t{*v.le32(off + 4)} << 32;
}

}  // namespace

Result<std::uint32_t> NtHeadersOffset(ByteView dosHeader, std::uint64_t fileSize) {
  auto rawLfanew = dosHeader.le32(0x3C);
  if (!rawLfanew) return Fail("file too short for a DOS header", dosHeader.size());
  const auto lfanew = static_cast<std::int32_t>(*rawLfanew);
  if (lfanew < 0) return Fail("negative e_lfanew", 0x3C);
  if (std::uint64_t{static_cast<std::uint32_t>(lfanew)} + 24 > fileSize)
    return Fail("NT headers lie past the end of the file", static_cast<std::uint32_t>(lfanew));
  return static_cast<std::uint32_t>(lfanew);
}

Result<PeIdentity> IdentifyNtHeaders(ByteView dosHeader, std::uint32_t lfanew, ByteView ntHeaders) {
  if (!ntHeaders.fits(0, 24)) return Fail("NT headers lie past the end of the file", lfanew);
  PeIdentity id;
  id.signatures = dosHeader.le16(0) == 0x5A4D && ntHeaders.le32(0) == 0x00004550;
  id.lfanew = lfanew;
  id.machine = *ntHeaders.le16(4);
  id.magic = ntHeaders.le16(24);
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
  if (!lfanew) return std::min<std::uint64_t>(fileSize, 0x40);
  // NT headers, the largest optional header, the most sections allowed.
  const std::uint64_t extent = std::uint64_t{lfanew.value()} + 24 + 0xFFFF + kMaxSections * 40;
  return std::min(extent, fileSize);
}

Result<PeHeaders> ParsePeHeaders(ByteView file, std::uint64_t fileSize, const PeFormat& format) {
  if (file.size() < 0x40) return Fail("file too short for a DOS header", file.size());
  if (file.data()[0] != 'M' || file.data()[1] != 'Z') return Fail("no MZ signature", 0);
  auto lfanewOk = NtHeadersOffset(file, fileSize);
  if (!lfanewOk) return lfanewOk.error();
  auto id = IdentifyNtHeaders(file, lfanewOk.value(), file.tail(lfanewOk.value()).prefix(26));
  if (!id) return id.error();
  const std::uint32_t lfanew = id->lfanew;
  ByteView nt = *file.sub(lfanew, 24);
  if (std::memcmp(nt.data(), "PE\0\0", 4) != 0) return Fail("no PE signature", lfanew);

  PeHeaders h;
  h.format = &format;
  if (id->machine != format.machine)
    return Fail(format.is64() ? "not a 64-bit x64 image" : "not a 32-bit x86 image", id->machine);
  const std::uint16_t sectionCount = *nt.le16(6);
  const std::uint16_t optSize = *nt.le16(20);
  h.characteristics = *nt.le16(22);
  if (sectionCount > kMaxSections) return Fail("too many sections", sectionCount);

  const std::uint64_t optOffset = std::uint64_t{lfanew} + 24;
  if (optSize < format.optionalFixed) return Fail("optional header too small", optSize);
  auto opt = file.sub(optOffset, optSize);
  if (!opt) return Fail("optional header lies past the end of the file", optOffset);
  if (*opt->le16(0) != format.magic)
    return Fail(format.is64() ? "optional header is not PE32+" : "optional header is not PE32",
                optOffset);

  h.imageBase = format.pointerSize == 8 ? Le64(*opt, format.imageBaseOffset)
                                        : *opt->le32(format.imageBaseOffset);
  h.sizeOfImage = *opt->le32(56);
  const std::uint32_t sizeOfHeaders = *opt->le32(60);
  const std::uint32_t rvaCount = *opt->le32(format.optionalFixed - 4);
  if (h.sizeOfImage == 0 || h.sizeOfImage > kMaxImageSize)
    return Fail("SizeOfImage out of range", h.sizeOfImage);

  const std::uint32_t dirCount =
      std::min<std::uint32_t>({rvaCount, 16u, (optSize - format.optionalFixed) / 8});
  for (std::uint32_t i = 0; i < dirCount; ++i) {
    h.dirs[i].rva = *opt->le32(format.optionalFixed + 8 * i);
    h.dirs[i].size = *opt->le32(format.optionalFixed + 8 * i + 4);
  }

  const std::uint64_t tableOffset = optOffset + optSize;
  auto table = file.sub(tableOffset, std::uint64_t{sectionCount} * 40);
  if (!table) return Fail("section table lies past the end of the file", tableOffset);

  // The headers the export walk reads in memory must be there even when
  // SizeOfHeaders understates them.
  const std::uint64_t tableEnd = tableOffset + std::uint64_t{sectionCount} * 40;
  h.headerBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      {std::max<std::uint64_t>(sizeOfHeaders, tableEnd), fileSize, h.sizeOfImage}));

  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    ByteView s = *table->sub(i * 40, 40);
    const std::uint32_t virtualSize = *s.le32(8);
    SectionInfo info;
    info.rva = *s.le32(12);
    const std::uint32_t rawSize = *s.le32(16);
    info.rawOffset = *s.le32(20);
    info.size = virtualSize != 0 ? virtualSize : rawSize;
    if (info.size == 0) continue;  // nothing of it is mapped
    if (std::uint64_t{info.rva} + info.size > h.sizeOfImage)
      return Fail("section lies beyond SizeOfImage", info.rva);
    // The headers parsed here are the ones mapped at the base: a section
    // laid over them would give the image's readers other headers than ours.
    if (info.rva < tableEnd) return Fail("section overlaps the headers", info.rva);
    info.rawSize = std::min(rawSize, info.size);
    if (info.rawSize != 0 &&
        (info.rawOffset > fileSize || info.rawSize > fileSize - info.rawOffset))
      return Fail("section data lies past the end of the file", info.rawOffset);
    h.sections.push_back(info);
  }
  std::sort(h.sections.begin(), h.sections.end(),
            [](const SectionInfo& a, const SectionInfo& b) { return a.rva < b.rva; });
  for (std::size_t i = 1; i < h.sections.size(); ++i) {
    const SectionInfo& prev = h.sections[i - 1];
    if (std::uint64_t{prev.rva} + prev.size > h.sections[i].rva)
      return Fail("sections overlap", h.sections[i].rva);
  }
  return h;
}

void LayOutImage(const PeHeaders& headers, ByteView file, std::uint8_t* image) {
  std::memcpy(image, file.data(), headers.headerBytes);
  for (const SectionInfo& s : headers.sections) {
    if (s.rawSize != 0) std::memcpy(image + s.rva, file.data() + s.rawOffset, s.rawSize);
  }
}

void ApplyBaseRelocations(const PeHeaders& headers, std::uint8_t* image, std::uint64_t delta) {
  const ByteView whole(image, headers.sizeOfImage);
  const DataDirectory dir = headers.dirs[kDirBaseReloc];
  auto table = whole.sub(dir.rva, dir.size);
  if (dir.rva == 0 || !table) return;

  const unsigned fixupType = headers.format->relocationType;
  const unsigned width = headers.format->pointerSize;
  std::uint64_t pos = 0;
  while (table->fits(pos, 8)) {
    const std::uint32_t pageRva = *table->le32(pos);
    const std::uint32_t blockSize = *table->le32(pos + 4);
    if (blockSize < 8 || !table->fits(pos, blockSize)) return;
    for (std::uint64_t e = pos + 8; e + 2 <= pos + blockSize; e += 2) {
      const std::uint16_t entry = *table->le16(e);
      // ABSOLUTE padding, and kinds an image of this width never uses.
      if ((entry >> 12) != fixupType) continue;
      const std::uint64_t target = std::uint64_t{pageRva} + (entry & 0x0FFF);
      if (!whole.fits(target, width)) continue;
      std::uint64_t value = width == 8 ? Le64(whole, target) : *whole.le32(target);
      value += delta;
      for (unsigned b = 0; b < width; ++b)
        image[target + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    pos += blockSize;
  }
}

}  // namespace vv
