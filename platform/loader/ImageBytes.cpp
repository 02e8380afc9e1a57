#include "platform/loader/ImageBytes.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/loader/PeRecords.h"
#include "platform/loader/RegularFile.h"

namespace vv {

namespace {

// A relocation table up to this size is read whole, so that fix-ups of the
// table itself change the entries after them, as they do on Windows. A
// larger one (no real library comes near it) is read in pieces as the file
// has it.
constexpr std::uint64_t kMaxWholeTable = 16u << 20;
constexpr std::uint64_t kTablePiece = 1u << 20;

// Image files kept open by all processes of this program together.
std::atomic<std::size_t> g_heldFiles{0};

// Adds the relocation's delta to the pointer of `width` bytes at `at`, as
// the loader does: in the pointer's own width, carries past it dropped.
void FixUp(std::uint8_t* at, unsigned width, std::uint64_t delta) {
  const std::uint64_t value = *ByteView(at, width).word(0, width) + delta;
  for (unsigned b = 0; b < width; ++b) at[b] = static_cast<std::uint8_t>(value >> (8 * b));
}

}  // namespace

std::size_t ImageBytes::HeldFileLimit() {
  // A quarter of the descriptors: the rest stays for the files being opened,
  // folder listings, and whatever else the program has open.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return std::min<std::size_t>(4096, static_cast<std::size_t>(limit.rlim_cur) / 4);
}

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
  if (fd_ >= 0) {
    ::close(fd_);
    g_heldFiles.fetch_sub(1);
  }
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
  g_heldFiles.fetch_add(1);
  image->fileSize_ = fileSize;
  struct stat st {};
  if (::fstat(fd, &st) == 0) image->fileTime_ = st.st_mtim;
  // Past the share of descriptors images may keep, the file's bytes are
  // held instead: they cost the file's size, never the image's.
  if (g_heldFiles.load() > HeldFileLimit()) image->HoldFileBytes();
  image->PlanRelocations();
  return image;
}

std::unique_ptr<ImageBytes> ImageBytes::FromMemory(ByteView file, const PeHeaders& headers,
                                                   std::uint64_t delta) {
  std::unique_ptr<ImageBytes> image(new ImageBytes(headers, delta));
  image->held_.assign(file.data(), file.data() + file.size());
  image->fileSize_ = file.size();
  image->PlanRelocations();
  return image;
}

void ImageBytes::HoldFileBytes() {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fileSize_));
  const std::size_t got = FileRead(0, bytes.data(), bytes.size());
  bytes.resize(got);  // a file that shrank meanwhile: Changed() says so
  ::close(fd_);
  fd_ = -1;
  g_heldFiles.fetch_sub(1);
  held_ = std::move(bytes);
}

std::optional<std::string> ImageBytes::Changed() const {
  if (cutShort_.load()) return "the file became shorter while it was read";
  if (fd_ < 0) return std::nullopt;  // its bytes are held: nothing can change them
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    return std::string("the file cannot be checked: ") + std::strerror(errno);
  if (static_cast<std::uint64_t>(st.st_size) != fileSize_)
    return "the file changed its size while it was read";
  if (st.st_mtim.tv_sec != fileTime_.tv_sec || st.st_mtim.tv_nsec != fileTime_.tv_nsec)
    return "the file was rewritten while it was read";
  return std::nullopt;
}

void ImageBytes::PlanRelocations() {
  const DataDirectory dir = headers_.dirs[kDirBaseReloc];
  if (dir.rva == 0 || dir.size == 0) return;
  if (dir.rva >= size_ || dir.size > size_ - dir.rva) {
    relocationProblem_ = Fail("base relocation table lies outside the image", dir.rva);
    return;  // nothing is fixed up
  }
  if (delta_ == 0) return;  // the table is read only when the image moves
  const unsigned fixupType = headers_.format->relocationType;
  const unsigned width = headers_.format->pointerSize;
  const std::uint64_t tableEnd = std::uint64_t{dir.rva} + dir.size;

  // The table as the loader reads it: whole when it may fix itself up,
  // otherwise a piece at a time.
  const bool whole = dir.size <= kMaxWholeTable;
  std::vector<std::uint8_t> table(
      static_cast<std::size_t>(whole ? dir.size : std::min<std::uint64_t>(dir.size, kTablePiece)));
  std::uint64_t tableAt = 0;  // table offset of table[0]
  ReadRaw(dir.rva, table.data(), table.size());
  auto at = [&](std::uint64_t pos, std::uint64_t len) -> const std::uint8_t* {
    if (!whole && (pos < tableAt || pos + len > tableAt + table.size())) {
      tableAt = pos;
      table.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kTablePiece, dir.size - pos)));
      ReadRaw(dir.rva + pos, table.data(), table.size());
    }
    return table.data() + (pos - tableAt);
  };
  // Every entry of a sound table is two bytes of the file; a table that
  // says it holds more (a long block over zeros, entries it made itself) is
  // read no further than that.
  std::uint64_t entriesLeft = fileSize_ / 2 + 4096;

  std::vector<std::uint64_t> found;  // target << 32 | table order
  std::uint64_t pos = 0;
  using Block = pe::RelocationBlock;
  while (pos + Block::kSize <= dir.size && entriesLeft >= 4) {
    entriesLeft -= 4;
    const ByteView header(at(pos, Block::kSize), Block::kSize);
    const std::uint32_t pageRva = *header.le32(Block::kPageRva);
    const std::uint32_t blockSize = *header.le32(Block::kSizeOfBlock);
    if (blockSize < Block::kSize || blockSize > dir.size - pos) {
      // Zeros after the last block are the usual padding, not a fault.
      if (pageRva != 0 || blockSize != 0)
        relocationProblem_ = Fail("base relocation block does not fit its table", dir.rva + pos);
      break;
    }
    for (std::uint64_t e = pos + Block::kSize;
         e + Block::kEntrySize <= pos + blockSize && entriesLeft > 0; e += Block::kEntrySize) {
      --entriesLeft;
      const std::uint16_t entry = *ByteView(at(e, 2), 2).le16(0);
      if ((entry >> 12) != fixupType) {
        // Type 0 is padding. Any other kind this format's images do not
        // use is left out, and said so: the pointer there keeps the file's
        // value.
        if ((entry >> 12) != 0 && !relocationProblem_)
          relocationProblem_ =
              Fail("base relocation of type " + std::to_string(entry >> 12) + " left out",
                   std::uint64_t{pageRva} + (entry & 0x0FFF));
        continue;
      }
      const std::uint64_t target = std::uint64_t{pageRva} + (entry & 0x0FFF);
      if (target > size_ || width > size_ - target) continue;
      found.push_back(target << 32 | found.size());
      // A fix-up of the table itself changes what later entries say.
      if (whole && target < tableEnd && target + width > dir.rva) {
        std::uint8_t value[8];
        for (unsigned b = 0; b < width; ++b) {
          const std::uint64_t byte = target + b;
          if (byte >= dir.rva && byte < tableEnd)
            value[b] = table[byte - dir.rva];
          else
            ReadRaw(byte, &value[b], 1);
        }
        FixUp(value, width, delta_);
        for (unsigned b = 0; b < width; ++b)
          if (target + b >= dir.rva && target + b < tableEnd)
            table[target + b - dir.rva] = value[b];
      }
    }
    pos += blockSize;
  }
  if (entriesLeft < 4 && pos + pe::RelocationBlock::kSize <= dir.size)
    relocationProblem_ = Fail("base relocation entries past the file's size left out", dir.rva);
  table = {};

  std::sort(found.begin(), found.end());
  fixups_.resize(found.size());
  bool touching = false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    fixups_[i] = static_cast<std::uint32_t>(found[i] >> 32);
    touching = touching || (i > 0 && fixups_[i] - fixups_[i - 1] < width);
  }
  if (touching) {
    tableOrder_.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
      tableOrder_[i] = static_cast<std::uint32_t>(found[i]);
  }
}

std::size_t ImageBytes::FileRead(std::uint64_t offset, std::uint8_t* out, std::size_t len) const {
  if (offset >= fileSize_) return 0;
  len = static_cast<std::size_t>(std::min<std::uint64_t>(len, fileSize_ - offset));
  if (fd_ < 0) {
    const std::size_t have =
        offset < held_.size() ? std::min<std::size_t>(len, held_.size() - offset) : 0;
    if (have != 0) std::memcpy(out, held_.data() + offset, have);
    if (have < len) cutShort_.store(true);
    return have;
  }
  // A file that shrank gives fewer bytes; the rest stays zero.
  const std::size_t got = ReadAt(fd_, offset, out, len);
  if (got < len) cutShort_.store(true);
  return got;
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
  if (fixups_.empty()) return;
  const unsigned width = headers_.format->pointerSize;
  // Fix-ups closer than a pointer to their neighbours form a run whose
  // bytes only come out right applied together, in table order.
  auto first =
      std::lower_bound(fixups_.begin(), fixups_.end(), start >= width ? start - (width - 1) : 0) -
      fixups_.begin();
  const auto count = static_cast<std::ptrdiff_t>(fixups_.size());
  while (first < count && fixups_[first] < start + length) {
    std::ptrdiff_t runStart = first;
    while (runStart > 0 && fixups_[runStart] - fixups_[runStart - 1] < width) --runStart;
    std::ptrdiff_t runEnd = first + 1;
    while (runEnd < count && fixups_[runEnd] - fixups_[runEnd - 1] < width) ++runEnd;
    FixUpRun(static_cast<std::size_t>(runStart), static_cast<std::size_t>(runEnd), start, out,
             length);
    first = runEnd;
  }
}

void ImageBytes::FixUpRun(std::size_t first, std::size_t end, std::uint64_t start,
                          std::uint8_t* out, std::uint64_t length) const {
  const unsigned width = headers_.format->pointerSize;
  const std::uint64_t from = fixups_[first];
  const std::uint64_t to = std::uint64_t{fixups_[end - 1]} + width;
  if (end - first == 1 && from >= start && to <= start + length) {
    FixUp(out + (from - start), width, delta_);  // still as the file has it
    return;
  }
  // Across the page's edge, or fix-ups over each other: the run's bytes are
  // made apart, in table order, and the page takes its share. Nothing else
  // touches those bytes, so the whole pages inside the run are made too and
  // a long run is worked out once, not once per page.
  std::vector<std::uint8_t> run(static_cast<std::size_t>(to - from));
  ReadRaw(from, run.data(), run.size());
  std::vector<std::size_t> order;
  order.reserve(end - first);
  for (std::size_t i = first; i < end; ++i) order.push_back(i);
  if (!tableOrder_.empty())
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return tableOrder_[a] < tableOrder_[b]; });
  for (std::size_t i : order) {
    FixUp(run.data() + (fixups_[i] - from), width, delta_);
  }
  const std::uint64_t lo = std::max(from, start);
  const std::uint64_t hi = std::min(to, start + length);
  std::memcpy(out + (lo - start), run.data() + (lo - from), static_cast<std::size_t>(hi - lo));
  for (std::uint64_t p = (from + kPage - 1) / kPage; (p + 1) * kPage <= to; ++p) {
    if (p * kPage == start || ready_[p].load(std::memory_order_relaxed)) continue;
    std::memcpy(bytes_ + p * kPage, run.data() + (p * kPage - from), kPage);
    made_.fetch_add(1, std::memory_order_relaxed);
    ready_[p].store(true, std::memory_order_release);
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
