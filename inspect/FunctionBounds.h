#pragma once
// Where a function's code lies, as the image's exception directory says
// (.pdata): one entry a piece of code, sorted by start, each with the
// unwind data that may chain it to the piece it continues. Only the entries
// a walk asks about are read (a binary search each), so a lookup costs a few
// reads however large the table is. The layout of an entry is the
// machine's: x64's RUNTIME_FUNCTION and ARM64's packed or unpacked entries.

#include <array>
#include <cstdint>
#include <optional>

namespace vv {

class Process;

// One entry's code, [Begin, End), and the first piece of the function it
// belongs to, its chain of UNW_FLAG_CHAININFO links followed.
struct FunctionPiece {
  std::uint64_t Begin = 0;
  std::uint64_t End = 0;
  std::uint64_t Primary = 0;  // Begin of the chain's first entry
  bool Chained = false;       // this entry continues another
};

class FunctionBounds {
 public:
  // The exception directory of the module holding `address`; an empty one
  // when it has none, or its machine keeps none this reader knows.
  FunctionBounds(const Process& process, std::uint64_t address);

  // True when the module has a table to ask.
  bool Present() const { return count_ != 0; }

  // The entry whose code holds `address`. A table that is not sorted,
  // overlaps, points outside the image or chains in a cycle gives some
  // answer or none, never a read outside the image or a long walk.
  std::optional<FunctionPiece> At(std::uint64_t address) const;

 private:
  struct Entry {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t unwind = 0;  // x64: the unwind data's RVA; ARM64: the entry's second word
  };
  std::optional<Entry> Read(std::uint64_t index) const;
  std::optional<Entry> ReadEntry(std::uint64_t index) const;
  std::optional<Entry> Find(std::uint32_t rva) const;
  // The entry this one continues, when its unwind data says it chains.
  std::optional<Entry> Parent(const Entry& entry) const;

  const Process& process_;
  std::uint64_t base_ = 0;
  std::uint64_t table_ = 0;  // address of the first entry
  std::uint64_t count_ = 0;
  std::uint32_t entrySize_ = 12;
  std::uint16_t machine_ = 0;
  std::uint32_t imageSize_ = 0;
  // Entries already read, by index. Every search of the table starts at
  // the same few entries (its middle, its quarters, ...), and a walk
  // searches it for each line and branch.
  struct Cached {
    std::uint64_t index = 0;  // index + 1; 0: empty
    Entry entry;
  };
  mutable std::array<Cached, 64> cache_{};
};

}  // namespace vv
