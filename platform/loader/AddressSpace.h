#pragma once
// The address space of an emulated process: 4 GiB for a 32-bit one, 128 TiB
// for a 64-bit one, sparse. It holds byte blocks (mapped images) at base
// addresses; everything else is unmapped. Reads never leave the block they
// start in, and reading changes nothing, so any number of threads may read.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "platform/loader/ByteView.h"

namespace vv {

class AddressSpace {
 public:
  static constexpr std::uint32_t kGranularity = 0x10000;  // allocation granularity of Windows

  explicit AddressSpace(std::uint64_t limit = 1ull << 32) : limit_(limit) {}

  std::uint64_t limit() const { return limit_; }

  // True when [base, base + size) lies below the limit and touches no block.
  bool isFree(std::uint64_t base, std::uint64_t size) const;
  // The lowest granularity-aligned free range of `size` bytes at or above
  // `from`, if there is one.
  std::optional<std::uint64_t> findFree(std::uint64_t size, std::uint64_t from) const;

  // Maps a new zero-filled block and returns its bytes for the mapper to fill.
  // The range must be free.
  std::uint8_t* map(std::uint64_t base, std::uint32_t size);

  // Bytes from addr to the end of the block holding addr; empty when unmapped.
  ByteView view(std::uint64_t addr) const;
  // Exactly [addr, addr + len), if it lies inside one block.
  std::optional<ByteView> read(std::uint64_t addr, std::uint64_t len) const;

 private:
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  struct Block {
    std::uint32_t size = 0;
    std::unique_ptr<std::uint8_t, FreeDeleter> bytes;
  };

  std::uint64_t limit_;
  std::map<std::uint64_t, Block> blocks_;  // keyed by base
};

}  // namespace vv
