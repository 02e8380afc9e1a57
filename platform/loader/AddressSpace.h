#pragma once
// The 4 GiB address space of the emulated 32-bit process. It holds byte
// blocks (mapped images) at base addresses; everything else is unmapped.
// Reads never leave the block they start in.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "platform/loader/ByteView.h"

namespace vv {

class AddressSpace {
 public:
  static constexpr std::uint64_t kSize = 1ull << 32;
  static constexpr std::uint32_t kGranularity = 0x10000;  // allocation granularity of Windows

  // True when [base, base + size) is inside the 4 GiB and touches no block.
  bool isFree(std::uint32_t base, std::uint32_t size) const;
  // The lowest granularity-aligned free range of `size` bytes at or above
  // `from`, if there is one.
  std::optional<std::uint32_t> findFree(std::uint32_t size, std::uint32_t from) const;

  // Maps a new zero-filled block and returns its bytes for the mapper to fill.
  // The range must be free.
  std::uint8_t* map(std::uint32_t base, std::uint32_t size);

  // Bytes from addr to the end of the block holding addr; empty when unmapped.
  ByteView view(std::uint32_t addr) const;
  // Exactly [addr, addr + len), if it lies inside one block.
  std::optional<ByteView> read(std::uint32_t addr, std::uint32_t len) const;

 private:
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  struct Block {
    std::uint32_t size = 0;
    std::unique_ptr<std::uint8_t, FreeDeleter> bytes;
  };

  std::map<std::uint32_t, Block> blocks_;  // keyed by base
  // The block of the last successful view: listings read many instructions
  // from the same block in a row.
  mutable const std::pair<const std::uint32_t, Block>* last_ = nullptr;
};

}  // namespace vv
