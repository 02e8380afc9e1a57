#pragma once
// Short reads one after another through an address space, as a decoder
// walks code: the bytes from the first read to the end of its page, and a
// little past it so that an instruction crossing into the next page comes
// whole, are looked up once; every later read inside them is served from
// that view without a look-up. A read gives exactly what
// AddressSpace::readUpTo gives, and touches no page readUpTo of the same
// bytes would not touch but the next one, which an instruction at a page's
// end touches anyway.

#include <algorithm>
#include <cstdint>

#include "platform/loader/AddressSpace.h"
#include "platform/loader/ByteView.h"

namespace vv {

class ReadWindow {
 public:
  // Reads of at most `overlap` bytes are served from the window.
  ReadWindow(const AddressSpace& memory, std::uint64_t overlap)
      : memory_(memory), overlap_(overlap) {}

  // At most `max` bytes from addr, fewer where its block ends; empty when
  // addr is unmapped.
  ByteView readUpTo(std::uint64_t addr, std::uint64_t max) {
    // Before the window, the offset wraps and is out of it too.
    if (const std::uint64_t offset = addr - start_; offset < view_.size()) {
      const std::uint64_t left = view_.size() - offset;
      // Fewer bytes than asked are all there are when the block ended
      // inside the window.
      if (left >= max || blockEnds_)
        return ByteView(view_.data() + offset, static_cast<std::size_t>(std::min(left, max)));
    }
    if (max > overlap_) return memory_.readUpTo(addr, max);
    const std::uint64_t ask = kPage - (addr & (kPage - 1)) + overlap_;
    view_ = memory_.readUpTo(addr, ask);
    start_ = addr;
    blockEnds_ = view_.size() < ask;
    return view_.prefix(max);
  }

 private:
  static constexpr std::uint64_t kPage = 0x1000;
  const AddressSpace& memory_;
  std::uint64_t overlap_;
  std::uint64_t start_ = 0;
  ByteView view_;
  bool blockEnds_ = false;
};

}  // namespace vv
