#pragma once
// A whole function as the walker found it: every instruction reached from
// its entry once, in ascending address order, cut into basic blocks joined
// by edges, and the notes that say why a path ended where it did. The whole
// listing, the report, the DOT writer and the window's graph all read this
// one result; none of them walks the code again. Plain data, no Qt: a graph
// crosses threads by value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspect/InstructionSet.h"
#include "platform/loader/ByteView.h"

namespace vv {

// One instruction of the function. Its text, bytes and annotation live in
// the graph's string store (one buffer for all of them, so a walk of twenty
// thousand instructions makes no string of its own).
struct GraphInstruction {
  std::uint64_t Address = 0;
  // Where a direct branch or call goes (0: none); FollowedTarget says
  // whether the walk went there as part of this function.
  std::uint64_t Target = 0;
  std::uint32_t TextOffset = 0;
  std::uint32_t AnnotationOffset = 0;
  std::uint16_t TextLength = 0;
  std::uint16_t AnnotationLength = 0;  // 0: nothing named (or not asked for)
  std::uint8_t Length = 0;             // its bytes; 1 for an undecodable byte
  InstructionFlow Flow = InstructionFlow::Next;
  bool Undecodable = false;  // "???": the walk stopped at this byte
  bool Indirect = false;     // a branch or call through a register or memory
  bool FollowedTarget = false;
};

// A run of instructions that is entered only at its first and left only
// after its last. Blocks are in ascending address order; a block's
// instructions are Instructions[First, First + Count).
struct BasicBlock {
  std::uint64_t Start = 0;
  std::uint64_t End = 0;  // one past its last instruction's last byte
  std::uint32_t First = 0;
  std::uint32_t Count = 0;
  // A taken or switch edge of this function lands here: the listing
  // labels it.
  bool Targeted = false;
};

enum class EdgeKind : std::uint8_t {
  FallThrough,  // on to the next instruction in memory
  Taken,        // a direct branch to its target
  Switch,       // one entry of a jump table
};

struct FlowEdge {
  std::uint32_t From = 0;  // block indices
  std::uint32_t To = 0;
  EdgeKind Kind = EdgeKind::FallThrough;
};

// Why a path ended, or what the walk noticed, at an instruction (At is its
// address; the whole listing writes a comment line after it).
enum class WalkNoteKind : std::uint8_t {
  IndirectJump,     // a jump through a register or memory that no known table form explains
  SwitchTable,      // a jump table of Count entries was read (Target: the table)
  SwitchTooLarge,   // a table form whose bound is missing, negative or above the limit
  TailCall,         // a jump to Target, another function, is not followed
  ImportTailCall,   // a jump through the import slot at Target: into another module
  ConditionalTail,  // a conditional branch to Target, another export, is not followed
  OutsideCode,      // Target lies outside the module's code; not followed
  SectionEnd,       // the code runs into the end of its section (or of readable memory)
  LeavesFunction,   // falling through, the code runs past the end of the function's .pdata piece
  Undecodable,      // the bytes at At are no instruction
  IntoInstruction,  // a branch lands at Target, inside the instruction at At
  Ceiling,          // the walk stopped at the ceiling of instructions
  NotCode,          // the entry lies in a section that is neither executable nor code
  NoCode,           // the entry lies in no loaded module (or is null)
};

struct WalkNote {
  std::uint64_t At = 0;
  WalkNoteKind Kind = WalkNoteKind::IndirectJump;
  std::uint64_t Target = 0;
  std::uint32_t Count = 0;
};

// The texts, bytes and annotations of a graph's instructions, one after
// another in one buffer. The walk appends to it for every instruction, so
// an append that fits is a copy and nothing more; the buffer keeps its
// size from one walk to the next.
class TextStore {
 public:
  std::size_t size() const { return size_; }
  const char* data() const { return buffer_.data(); }
  void clear() { size_ = 0; }
  void append(const void* from, std::size_t count) {
    if (buffer_.size() - size_ < count)
      buffer_.resize(std::max({buffer_.size() * 2, size_ + count, std::size_t{4096}}));
    std::memcpy(buffer_.data() + size_, from, count);
    size_ += count;
  }
  std::string_view view(std::size_t offset, std::size_t count) const {
    return offset + count <= size_ ? std::string_view(buffer_.data() + offset, count)
                                   : std::string_view();
  }

 private:
  std::vector<char> buffer_;
  std::size_t size_ = 0;
};

struct FunctionGraph {
  std::uint64_t Entry = 0;
  std::vector<GraphInstruction> Instructions;  // ascending addresses
  std::vector<BasicBlock> Blocks;              // ascending starts
  std::vector<FlowEdge> Edges;                 // sorted by From, then To
  std::vector<WalkNote> Notes;                 // sorted by At
  // The walk stopped at its ceiling of instructions: what is listed is
  // what it had found by then.
  bool Truncated = false;
  // NotCode: the section's name as its header spells it, and up to 64 of
  // the bytes at the entry.
  std::string DataSection;
  std::vector<std::uint8_t> DataBytes;
  // The texts, bytes and annotations of the instructions.
  TextStore Strings;

  std::string_view Text(const GraphInstruction& i) const {
    return Strings.view(i.TextOffset, i.TextLength);
  }
  std::string_view Annotation(const GraphInstruction& i) const {
    return Strings.view(i.AnnotationOffset, i.AnnotationLength);
  }
  // The instruction's bytes, kept right after its text.
  ByteView Bytes(const GraphInstruction& i) const {
    const std::string_view bytes = Strings.view(std::size_t{i.TextOffset} + i.TextLength, i.Length);
    return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  // The block that starts at `start`, or Blocks.size().
  std::size_t BlockAt(std::uint64_t start) const;
  // The block holding the instruction at index i.
  std::size_t BlockOf(std::size_t instruction) const;

  void Clear();

  // The walk's last step, once every instruction is in: sorts them, cuts
  // them into blocks (after every branch, return or trap, before every
  // place in `leaders` a branch lands, wherever the code is not
  // contiguous), notes branches into an instruction, and, unless
  // `withEdges` is false, joins the blocks by their edges; `switches` holds
  // (jump, target) for each table entry followed. Both are sorted here.
  void CutIntoBlocks(std::vector<std::uint64_t>& leaders,
                     std::vector<std::pair<std::uint64_t, std::uint64_t>>& switches,
                     bool withEdges = true);
};

}  // namespace vv
