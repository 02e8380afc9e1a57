#pragma once
// The address space of an emulated process: 4 GiB for a 32-bit one, 128 TiB
// for a 64-bit one, sparse. It holds byte blocks (mapped images) at base
// addresses; everything else is unmapped. Reads never leave the block they
// start in, and reading changes nothing, so any number of threads may read.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/loader/ByteView.h"
#include "platform/loader/ImageBytes.h"

namespace vv {

class AddressSpace {
 public:
  static constexpr std::uint32_t kGranularity = 0x10000;  // allocation granularity of Windows

  explicit AddressSpace(std::uint64_t limit = 1ull << 32) : limit_(limit) {}

  // True when [base, base + size) lies below the limit and touches no block.
  bool isFree(std::uint64_t base, std::uint64_t size) const;
  // The lowest granularity-aligned free range of `size` bytes at or above
  // `from`, if there is one.
  std::optional<std::uint64_t> findFree(std::uint64_t size, std::uint64_t from) const;

  // Places an image's bytes at base and returns them. The range must be free.
  const ImageBytes& map(std::uint64_t base, std::unique_ptr<ImageBytes> image);

  // Exactly [addr, addr + len), if it lies inside one block.
  std::optional<ByteView> read(std::uint64_t addr, std::uint64_t len) const;
  // At most `max` bytes from addr, fewer where its block ends; empty when
  // addr is unmapped.
  ByteView readUpTo(std::uint64_t addr, std::uint64_t max) const;

 private:
  // The block holding addr and addr's offset in it.
  const ImageBytes* Find(std::uint64_t addr, std::uint64_t& offset) const;

  std::uint64_t limit_;
  std::map<std::uint64_t, std::unique_ptr<ImageBytes>> blocks_;  // keyed by base
};

}  // namespace vv
