#include "platform/loader/AddressSpace.h"

#include <new>

namespace vv {

namespace {

std::uint64_t AlignUp(std::uint64_t v) {
  constexpr std::uint64_t g = AddressSpace::kGranularity;
  return v > UINT64_MAX - (g - 1) ? UINT64_MAX : (v + g - 1) / g * g;
}

}  // namespace

bool AddressSpace::isFree(std::uint64_t base, std::uint64_t size) const {
  if (size == 0 || base >= limit_ || size > limit_ - base) return false;
  const std::uint64_t end = base + size;
  auto next = blocks_.lower_bound(base);
  if (next != blocks_.end() && next->first < end) return false;
  if (next != blocks_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.size > base) return false;
  }
  return true;
}

std::optional<std::uint64_t> AddressSpace::findFree(std::uint64_t size, std::uint64_t from) const {
  std::uint64_t candidate = AlignUp(from);
  // Walk the gaps between blocks in address order.
  auto it = blocks_.begin();
  while (candidate < limit_ && size <= limit_ - candidate) {
    while (it != blocks_.end() && it->first + it->second.size <= candidate) ++it;
    const std::uint64_t gapEnd = it == blocks_.end() ? limit_ : it->first;
    if (candidate + size <= gapEnd) return candidate;
    if (it == blocks_.end()) break;
    candidate = std::max(candidate, AlignUp(it->first + it->second.size));
    ++it;
  }
  return std::nullopt;
}

std::uint8_t* AddressSpace::map(std::uint64_t base, std::uint32_t size) {
  // calloc leaves large blocks to the kernel's zero pages: a big SizeOfImage
  // costs only the pages that are written.
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (bytes == nullptr) throw std::bad_alloc();
  Block& b = blocks_[base];
  b.size = size;
  b.bytes.reset(bytes);
  return bytes;
}

ByteView AddressSpace::view(std::uint64_t addr) const {
  auto it = blocks_.upper_bound(addr);
  if (it == blocks_.begin()) return {};
  --it;
  const std::uint64_t off = addr - it->first;
  if (off >= it->second.size) return {};
  return ByteView(it->second.bytes.get() + off, it->second.size - off);
}

std::optional<ByteView> AddressSpace::read(std::uint64_t addr, std::uint64_t len) const {
  return view(addr).sub(0, len);
}

}  // namespace vv
