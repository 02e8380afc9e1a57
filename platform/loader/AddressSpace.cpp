/*
 * Keeps mapped images in a map ordered by base address, so each lookup checks only the block at or
 * just below an address. isFree and findFree test a range against its neighbours before map places
 * an image. read and readUpTo go through Find, then hand the block-relative offset to the image
 * itself.
 */
#include "platform/loader/AddressSpace.h"

namespace vv {

namespace {

// Rounds up to the 64 KiB granularity, e.g. 0x12345 becomes 0x20000; near the top it saturates to
// UINT64_MAX rather than wrapping, so findFree's limit test ends the search.
std::uint64_t AlignUp(std::uint64_t v) {
  constexpr std::uint64_t g = AddressSpace::kGranularity;
  return v > UINT64_MAX - (g - 1) ? UINT64_MAX : (v + g - 1) / g * g;
}

}  // namespace

bool AddressSpace::isFree(std::uint64_t base, std::uint64_t size) const {
  if (size == 0 || base >= limit_ || size > limit_ - base) return false;
  const std::uint64_t end = base + size;
  auto next = blocks_.lower_bound(base);
  // The first block at or above base must start at or after end; the block before base must end by
  // base.
  if (next != blocks_.end() && next->first < end) return false;
  if (next != blocks_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second->size() > base) return false;
  }
  return true;
}

std::optional<std::uint64_t> AddressSpace::findFree(std::uint64_t size, std::uint64_t from) const {
  std::uint64_t candidate = AlignUp(from);
  // Walk the gaps between blocks in address order.
  auto it = blocks_.begin();
  while (candidate < limit_ && size <= limit_ - candidate) {
    while (it != blocks_.end() && it->first + it->second->size() <= candidate) ++it;
    const std::uint64_t gapEnd = it == blocks_.end() ? limit_ : it->first;
    if (candidate + size <= gapEnd) return candidate;
    if (it == blocks_.end()) break;
    // Past a block that left too small a gap, the next candidate is that block's end, aligned up.
    candidate = std::max(candidate, AlignUp(it->first + it->second->size()));
    ++it;
  }
  return std::nullopt;
}

const ImageBytes& AddressSpace::map(std::uint64_t base, std::unique_ptr<ImageBytes> image) {
  // A block already at this base is replaced and destroyed.
  auto& slot = blocks_[base];
  slot = std::move(image);
  return *slot;
}

const ImageBytes* AddressSpace::Find(std::uint64_t addr, std::uint64_t& offset) const {
  // The first block starting above addr; the one before it is the only block that can hold addr.
  auto it = blocks_.upper_bound(addr);
  if (it == blocks_.begin()) return nullptr;
  --it;
  offset = addr - it->first;
  return offset < it->second->size() ? it->second.get() : nullptr;
}

std::optional<ByteView> AddressSpace::read(std::uint64_t addr, std::uint64_t len) const {
  std::uint64_t offset = 0;
  const ImageBytes* block = Find(addr, offset);
  if (block == nullptr) return std::nullopt;
  return block->read(offset, len);
}

ByteView AddressSpace::readUpTo(std::uint64_t addr, std::uint64_t max) const {
  std::uint64_t offset = 0;
  const ImageBytes* block = Find(addr, offset);
  return block == nullptr ? ByteView() : block->readUpTo(offset, max);
}

}  // namespace vv
