#include "platform/loader/ImageBytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/loader/RegularFile.h"

namespace vv {

namespace {

// A relocation table larger than this is applied whole when the image is
// mapped: no real library has one near it, and planning a hostile one page
// by page would cost more memory than the image.
constexpr std::uint64_t kMaxPlannedTable = 16u << 20;

}  // namespace

ImageBytes::ImageBytes(const PeHeaders& headers, std::uint64_t delta)
    : headers_(headers), delta_(delta), size_(headers.sizeOfImage) {
  // Anonymous pages cost nothing until written: a large SizeOfImage costs
  // only the pages that are made.
  void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  bytes_ = static_cast<std::uint8_t*>(at);
  ready_ = std::make_unique<std::atomic<bool>[]>((size_ + kPage - 1) / kPage);
}

ImageBytes::~ImageBytes() {
  if (bytes_ != nullptr) ::munmap(bytes_, size_);
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ImageBytes> ImageBytes::FromFile(int fd, std::uint64_t fileSize,
                                                 const PeHeaders& headers, std::uint64_t delta) {
  std::unique_ptr<ImageBytes> image;
  try {
    image.reset(new ImageBytes(headers, delta));
  } catch (...) {
    ::close(fd);
    throw;
  }
  image->fd_ = fd;
  image->fileSize_ = fileSize;
  // Relocations that touch each other or their own table only come out
  // right applied in order over the whole image, as Windows applies them.
  if (!image->PlanRelocations()) image->MakeAll();
  return image;
}

void ImageBytes::MakeAll() {
  std::lock_guard lock(making_);
  const std::uint32_t pages = (size_ + kPage - 1) / kPage;
  ReadRaw(0, bytes_, size_);
  if (delta_ != 0) ApplyBaseRelocations(headers_, bytes_, delta_);
  for (std::uint32_t p = 0; p < pages; ++p) ready_[p].store(true, std::memory_order_release);
  made_.store(pages);
  fixups_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<ImageBytes> ImageBytes::FromMemory(ByteView file, const PeHeaders& headers,
                                                   std::uint64_t delta) {
  std::unique_ptr<ImageBytes> image(new ImageBytes(headers, delta));
  image->memory_ = file;
  image->fileSize_ = file.size();
  LayOutImage(headers, file, image->bytes_);
  if (delta != 0) ApplyBaseRelocations(headers, image->bytes_, delta);
  const std::uint32_t pages = (image->size_ + kPage - 1) / kPage;
  for (std::uint32_t p = 0; p < pages; ++p) image->ready_[p].store(true);
  image->made_.store(pages);
  image->memory_ = {};  // the caller's bytes are not kept
  return image;
}

bool ImageBytes::PlanRelocations() {
  if (delta_ == 0) return true;
  const DataDirectory dir = headers_.dirs[kDirBaseReloc];
  if (dir.rva == 0 || dir.size == 0 || dir.rva >= size_ || dir.size > size_ - dir.rva)
    return true;  // nothing is fixed up, as in ApplyBaseRelocations
  if (dir.size > kMaxPlannedTable) return false;

  std::vector<std::uint8_t> table(dir.size);
  ReadRaw(dir.rva, table.data(), table.size());
  const ByteView view(table.data(), table.size());
  const unsigned fixupType = headers_.format->relocationType;
  const unsigned width = headers_.format->pointerSize;
  std::uint64_t pos = 0;
  while (view.fits(pos, 8)) {
    const std::uint32_t pageRva = *view.le32(pos);
    const std::uint32_t blockSize = *view.le32(pos + 4);
    if (blockSize < 8 || !view.fits(pos, blockSize)) break;
    for (std::uint64_t e = pos + 8; e + 2 <= pos + blockSize; e += 2) {
      const std::uint16_t entry = *view.le16(e);
      if ((entry >> 12) != fixupType) continue;
      const std::uint64_t target = std::uint64_t{pageRva} + (entry & 0x0FFF);
      if (target > size_ || width > size_ - target) continue;  // skipped, as in order
      // A fix-up of the table itself changes what later entries say.
      if (target < std::uint64_t{dir.rva} + dir.size && target + width > dir.rva) return false;
      fixups_.push_back(static_cast<std::uint32_t>(target));
    }
    pos += blockSize;
  }
  std::sort(fixups_.begin(), fixups_.end());
  for (std::size_t i = 1; i < fixups_.size(); ++i)
    if (fixups_[i] - fixups_[i - 1] < width) return false;  // overlapping or twice
  return true;
}

std::size_t ImageBytes::FileRead(std::uint64_t offset, std::uint8_t* out, std::size_t len) const {
  if (offset >= fileSize_) return 0;
  len = static_cast<std::size_t>(std::min<std::uint64_t>(len, fileSize_ - offset));
  if (!memory_.empty()) {
    std::memcpy(out, memory_.data() + offset, len);
    return len;
  }
  // A file that shrank gives fewer bytes; the rest stays zero.
  return ReadAt(fd_, offset, out, len);
}

void ImageBytes::ReadRaw(std::uint64_t rva, std::uint8_t* out, std::uint64_t len) const {
  std::memset(out, 0, len);
  const std::uint64_t end = rva + len;
  // Headers first, then the sections over them, as LayOutImage copies them.
  auto copy = [&](std::uint64_t at, std::uint64_t fileOffset, std::uint64_t count) {
    const std::uint64_t from = std::max(at, rva);
    const std::uint64_t to = std::min(at + count, end);
    if (from >= to) return;
    FileRead(fileOffset + (from - at), out + (from - rva), static_cast<std::size_t>(to - from));
  };
  copy(0, 0, headers_.headerBytes);
  for (const SectionInfo& s : headers_.sections)
    if (s.rawSize != 0) copy(s.rva, s.rawOffset, s.rawSize);
}

void ImageBytes::Make(std::uint32_t page) const {
  const std::uint64_t start = std::uint64_t{page} * kPage;
  const std::uint64_t length = std::min<std::uint64_t>(kPage, size_ - start);
  std::uint8_t* out = bytes_ + start;
  ReadRaw(start, out, length);
  if (delta_ == 0 || fixups_.empty()) return;
  const unsigned width = headers_.format->pointerSize;
  auto it =
      std::lower_bound(fixups_.begin(), fixups_.end(), start >= width ? start - (width - 1) : 0);
  for (; it != fixups_.end() && *it < start + length; ++it) {
    std::uint8_t raw[8];
    if (*it >= start && *it + width <= start + length) {
      std::memcpy(raw, out + (*it - start), width);  // still as the file has it
    } else {
      ReadRaw(*it, raw, width);  // a fix-up across the page's edge
    }
    std::uint64_t value = 0;
    for (unsigned b = 0; b < width; ++b) value |= std::uint64_t{raw[b]} << (8 * b);
    value += delta_;
    for (unsigned b = 0; b < width; ++b) {
      const std::uint64_t at = std::uint64_t{*it} + b;
      if (at >= start && at < start + length)
        out[at - start] = static_cast<std::uint8_t>(value >> (8 * b));
    }
  }
}

void ImageBytes::Ensure(std::uint64_t off, std::uint64_t len) const {
  if (len == 0) return;
  const std::uint32_t first = static_cast<std::uint32_t>(off / kPage);
  const std::uint32_t last = static_cast<std::uint32_t>((off + len - 1) / kPage);
  for (std::uint32_t p = first; p <= last; ++p) {
    if (ready_[p].load(std::memory_order_acquire)) continue;
    std::lock_guard lock(making_);
    if (ready_[p].load(std::memory_order_relaxed)) continue;
    Make(p);
    made_.fetch_add(1, std::memory_order_relaxed);
    ready_[p].store(true, std::memory_order_release);
  }
}

std::optional<ByteView> ImageBytes::read(std::uint64_t off, std::uint64_t len) const {
  if (off > size_ || len > size_ - off) return std::nullopt;
  Ensure(off, len);
  return ByteView(bytes_ + off, static_cast<std::size_t>(len));
}

ByteView ImageBytes::readUpTo(std::uint64_t off, std::uint64_t max) const {
  if (off >= size_) return {};
  return *read(off, std::min<std::uint64_t>(max, size_ - off));
}

std::optional<std::uint32_t> ImageBytes::le32(std::uint64_t off) const {
  auto bytes = read(off, 4);
  if (!bytes) return std::nullopt;
  return bytes->le32(0);
}

std::optional<std::string_view> ImageBytes::cstring(std::uint64_t off, std::uint64_t max) const {
  if (off >= size_) return std::nullopt;
  const std::uint64_t limit = std::min<std::uint64_t>(max, size_ - off);
  // A page at a time, so a long run without a NUL makes no more pages than
  // it crosses.
  for (std::uint64_t scanned = 0; scanned < limit;) {
    const std::uint64_t at = off + scanned;
    const std::uint64_t chunk = std::min<std::uint64_t>(kPage - at % kPage, limit - scanned);
    Ensure(at, chunk);
    if (const void* nul = std::memchr(bytes_ + at, 0, chunk)) {
      const char* begin = reinterpret_cast<const char*>(bytes_ + off);
      return std::string_view(begin, static_cast<const char*>(nul) - begin);
    }
    scanned += chunk;
  }
  return std::nullopt;
}

}  // namespace vv
