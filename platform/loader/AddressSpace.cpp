#include "platform/loader/AddressSpace.h"

#include <new>

namespace vv {

bool AddressSpace::isFree(std::uint32_t base, std::uint32_t size) const {
  const std::uint64_t end = std::uint64_t{base} + size;
  if (size == 0 || end > kSize) return false;
  auto next = blocks_.lower_bound(base);
  if (next != blocks_.end() && next->first < end) return false;
  if (next != blocks_.begin()) {
    auto prev = std::prev(next);
    if (std::uint64_t{prev->first} + prev->second.size > base) return false;
  }
  return true;
}

std::optional<std::uint32_t> AddressSpace::findFree(std::uint32_t size, std::uint32_t from) const {
  std::uint64_t candidate = (std::uint64_t{from} + kGranularity - 1) / kGranularity * kGranularity;
  // Walk the gaps between blocks in address order.
  auto it = blocks_.begin();
  while (candidate + size <= kSize) {
    while (it != blocks_.end() && std::uint64_t{it->first} + it->second.size <= candidate) ++it;
    const std::uint64_t gapEnd = it == blocks_.end() ? kSize : it->first;
    if (candidate + size <= gapEnd) return static_cast<std::uint32_t>(candidate);
    if (it == blocks_.end()) break;
    const std::uint64_t after = std::uint64_t{it->first} + it->second.size;
    candidate = std::max(candidate, (after + kGranularity - 1) / kGranularity * kGranularity);
    ++it;
  }
  return std::nullopt;
}

std::uint8_t* AddressSpace::map(std::uint32_t base, std::uint32_t size) {
  // calloc leaves large blocks to the kernel's zero pages: a big SizeOfImage
  // costs only the pages that are written.
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (bytes == nullptr) throw std::bad_alloc();
  Block& b = blocks_[base];
  b.size = size;
  b.bytes.reset(bytes);
  return bytes;
}

ByteView AddressSpace::view(std::uint32_t addr) const {
  if (last_ == nullptr || addr < last_->first || addr - last_->first >= last_->second.size) {
    auto it = blocks_.upper_bound(addr);
    if (it == blocks_.begin()) return {};
    --it;
    if (addr - it->first >= it->second.size) return {};
    last_ = &*it;
  }
  const std::uint32_t off = addr - last_->first;
  return ByteView(last_->second.bytes.get() + off, last_->second.size - off);
}

std::optional<ByteView> AddressSpace::read(std::uint32_t addr, std::uint32_t len) const {
  return view(addr).sub(0, len);
}

}  // namespace vv
