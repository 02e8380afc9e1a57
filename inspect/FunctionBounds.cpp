#include "inspect/FunctionBounds.h"

#include "platform/loader/Process.h"

namespace vv {

namespace {

// x64's RUNTIME_FUNCTION: BeginAddress, EndAddress, UnwindInfoAddress.
constexpr std::uint32_t kX64EntrySize = 12;
// ARM64's: BeginAddress, then packed unwind data or the RVA of .xdata.
constexpr std::uint32_t kArm64EntrySize = 8;
// UNWIND_INFO: Version:3 Flags:5, SizeOfProlog, CountOfCodes, FrameRegister;
// then the codes, two bytes each, padded to an even count; then, with
// UNW_FLAG_CHAININFO, the RUNTIME_FUNCTION this piece continues.
constexpr std::uint8_t kUnwFlagChainInfo = 0x4;
constexpr std::uint32_t kUnwindHeader = 4;
// Real chains are one or two links long; a longer one is a cycle or worse.
constexpr int kMaxChainLinks = 32;

}  // namespace

FunctionBounds::FunctionBounds(const Process& process, std::uint64_t address) : process_(process) {
  const auto module = process.ModuleAt(address);
  if (!module) return;
  const PeHeaders& headers = *module->headers;
  machine_ = headers.format->machine;
  if (machine_ == kMachineAmd64)
    entrySize_ = kX64EntrySize;
  else if (machine_ == kMachineArm64)
    entrySize_ = kArm64EntrySize;
  else
    return;  // x86 images keep no table of their functions
  const DataDirectory dir = headers.dirs[kDirException];
  base_ = module->base;
  imageSize_ = headers.sizeOfImage;
  // Only whole entries inside the image count; a directory that leaves it
  // is cut where the image ends.
  if (dir.rva == 0 || dir.rva >= imageSize_) return;
  const std::uint64_t bytes = std::min<std::uint64_t>(dir.size, imageSize_ - dir.rva);
  table_ = base_ + dir.rva;
  count_ = bytes / entrySize_;
}

std::optional<FunctionBounds::Entry> FunctionBounds::Read(std::uint64_t index) const {
  if (index >= count_) return std::nullopt;
  Cached& slot = cache_[index % cache_.size()];
  if (slot.index == index + 1) return slot.entry;
  const auto entry = ReadEntry(index);
  if (entry) slot = {index + 1, *entry};
  return entry;
}

std::optional<FunctionBounds::Entry> FunctionBounds::ReadEntry(std::uint64_t index) const {
  const auto bytes = process_.Memory().read(table_ + index * entrySize_, entrySize_);
  if (!bytes) return std::nullopt;
  Entry e;
  e.begin = *bytes->le32(0);
  if (entrySize_ == kX64EntrySize) {
    e.end = *bytes->le32(4);
    e.unwind = *bytes->le32(8);
    return e;
  }
  // ARM64: the low two bits say whether the rest is packed unwind data
  // (with the function's length in words) or the RVA of .xdata, whose
  // first word holds it.
  e.unwind = *bytes->le32(4);
  std::uint64_t words = 0;
  if ((e.unwind & 3) == 0) {
    const auto xdata = process_.Memory().read(base_ + e.unwind, 4);
    if (!xdata || e.unwind >= imageSize_) return std::nullopt;
    words = *xdata->le32(0) & 0x3FFFF;
  } else {
    words = (e.unwind >> 2) & 0x7FF;
  }
  const std::uint64_t end = std::uint64_t{e.begin} + words * 4;
  if (end > imageSize_) return std::nullopt;
  e.end = static_cast<std::uint32_t>(end);
  return e;
}

std::optional<FunctionBounds::Entry> FunctionBounds::Find(std::uint32_t rva) const {
  // The last entry that begins at or before rva: the table is sorted by
  // start, and one that is not merely gives a wrong answer.
  std::uint64_t lo = 0, hi = count_;
  std::optional<Entry> found;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const auto e = Read(mid);
    if (!e) return std::nullopt;
    if (e->begin <= rva) {
      found = e;
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (!found || rva >= found->end) return std::nullopt;
  return found;
}

std::optional<FunctionBounds::Entry> FunctionBounds::Parent(const Entry& entry) const {
  if (entrySize_ != kX64EntrySize) return std::nullopt;  // ARM64 pieces name no parent here
  const auto header = process_.Memory().read(base_ + entry.unwind, kUnwindHeader);
  if (!header || entry.unwind >= imageSize_) return std::nullopt;
  const std::uint8_t flags = header->data()[0] >> 3;
  if ((flags & kUnwFlagChainInfo) == 0) return std::nullopt;
  const std::uint32_t codes = header->data()[2];
  const std::uint64_t at =
      std::uint64_t{entry.unwind} + kUnwindHeader + 2 * ((std::uint64_t{codes} + 1) & ~1ull);
  if (at + kX64EntrySize > imageSize_) return std::nullopt;
  const auto link = process_.Memory().read(base_ + at, kX64EntrySize);
  if (!link) return std::nullopt;
  return Entry{*link->le32(0), *link->le32(4), *link->le32(8)};
}

std::optional<FunctionPiece> FunctionBounds::At(std::uint64_t address) const {
  if (count_ == 0 || address < base_ || address - base_ >= imageSize_) return std::nullopt;
  const auto entry = Find(static_cast<std::uint32_t>(address - base_));
  if (!entry) return std::nullopt;
  FunctionPiece piece{base_ + entry->begin, base_ + entry->end, base_ + entry->begin, false};
  Entry at = *entry;
  for (int link = 0; link < kMaxChainLinks; ++link) {
    const auto parent = Parent(at);
    if (!parent) break;
    piece.Chained = true;
    piece.Primary = base_ + parent->begin;
    at = *parent;
  }
  return piece;
}

}  // namespace vv
