#pragma once
// The whole function at an export: from its first byte, every instruction
// reached by falling through, by conditional branches and by direct jumps
// that stay inside the function, and the targets of bounded jump tables.
// A path ends at a return, a trap, an indirect jump that no known table
// form explains, or a jump that leaves the function; calls come back and do
// not end a path.
//
// What belongs to the function: where the module has an exception
// directory, the pieces that chain to the entry's own (and a cold piece a
// conditional branch leads to); a jump out of them is a tail call. Without
// one, a jump to another export, to an import thunk, to a target this walk
// has seen called, or to before the entry and the code reached so far, is a
// tail call; other jumps within the module's code are followed. A
// conditional branch to another export is a conditional tail call.
//
// Everything is bounded by the function: at most `maxInstructions`
// instructions are decoded, each once; jump tables of at most
// kMaxJumpTableEntries entries inside the image are read, and at most
// kMaxSwitchEntries entries in all; memory follows the function, never the
// module. Decoding goes through the module's InstructionSet, so another
// instruction set needs no change here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "inspect/FunctionGraph.h"
#include "inspect/PublicUnit.h"

namespace vv {

class InstructionSet;
class Process;

inline constexpr std::uint64_t kMaxJumpTableEntries = 4096;
inline constexpr std::uint64_t kMaxSwitchEntries = 1u << 16;

class FunctionWalker {
 public:
  // With `annotate`, each instruction's annotation (what its operand
  // names) is kept with it.
  explicit FunctionWalker(const Process& process, bool annotate = false);
  ~FunctionWalker();
  FunctionWalker(const FunctionWalker&) = delete;
  FunctionWalker& operator=(const FunctionWalker&) = delete;

  // Walks the function at `entry` into `graph` (cleared first; its storage
  // is reused, so one graph serves a whole report), decoding with `set`,
  // the instruction set of the module that holds the entry. A listing,
  // which shows blocks but not how they join, leaves `withEdges` false.
  void Walk(const InstructionSet& set, std::uint64_t entry, FunctionGraph& graph,
            std::size_t maxInstructions = kMaxListingLines, bool withEdges = true);

 private:
  struct State;
  const Process& process_;
  bool annotate_;
  std::unique_ptr<State> state_;  // the walk's scratch, kept between walks
};

}  // namespace vv
