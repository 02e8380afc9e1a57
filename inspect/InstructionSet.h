#pragma once
// One instruction set as the listing sees it: decode one instruction at an
// address (its length and text), say what it does to the flow (return,
// call, branch, trap), its direct target, and the addresses its operands
// form, for naming what it refers to. The listing, the annotation and what
// walks code sit on this; a decoder of another instruction set is one more
// implementation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "inspect/Disasm.h"
#include "platform/loader/ByteView.h"

namespace vv {

class AddressSpace;
struct PeFormat;

enum class InstructionFlow : std::uint8_t {
  Next,             // goes on to the next instruction
  Return,           // leaves the function: every form of return
  Call,             // comes back to the next instruction
  Jump,             // goes elsewhere, always
  ConditionalJump,  // goes elsewhere or on
  Trap,             // stops here: a breakpoint, an undefined opcode, a halt
};

// An address an operand names outright (absolute, or relative to the
// instruction), and how the instruction uses it.
struct OperandAddress {
  enum class Use : std::uint8_t {
    Read,      // memory read or written there: an import slot called through, data
    Formed,    // an address computed and kept, not read
    Branch,    // where a branch or call goes
    Constant,  // an immediate that may be an address
  };
  Use use;
  std::uint64_t address;
};

struct DecodedInstruction {
  // Its length; UNKNOWN_OPCODE when the bytes are no instruction (the text
  // is then "???"), OUT_OF_BLOCK when they end inside one that was cut.
  int Length = UNKNOWN_OPCODE;
  // ASCII only, so a report takes it as it is in any code page.
  char Text[INSTRUCT_LENGTH] = {};
  std::size_t TextLength = 0;
  InstructionFlow Flow = InstructionFlow::Next;
  bool Indirect = false;                // a branch or call through a register or memory
  std::optional<std::uint64_t> Target;  // where a direct branch or call goes
  // Filled only when asked for, in the order the text shows the operands.
  std::array<OperandAddress, 4> Operands{};
  std::size_t OperandCount = 0;
  // Addresses left in registers by the instructions decoded before this one
  // in the same walk (an ARM64 adrp's page, and what add made of it), for
  // sets that build an address over two instructions: carried from one
  // Decode to the next on the same record, and kept up only when operands
  // are asked for.
  std::array<std::uint64_t, 31> Registers{};
  std::uint32_t KnownRegisters = 0;  // bit n: Registers[n] holds one

  std::string_view text() const { return {Text, TextLength}; }
};

// A jump table in a bounded form a compiler emits: Count entries of
// EntrySize bytes from Table, entry e leading to Base + e * Scale (e
// sign-extended when Signed). Count is what the code's bound says, unchecked:
// the walker decides whether to read that many.
struct JumpTable {
  std::uint64_t Table = 0;
  std::uint64_t Base = 0;
  std::uint64_t Count = 0;
  std::uint8_t EntrySize = 4;
  std::uint8_t Scale = 1;
  bool Signed = false;
  // The bound was found but says no table can be meant (negative, or more
  // entries than any table of ours): the walker notes it and reads none.
  bool Unbounded = false;
};

class InstructionSet {
 public:
  virtual ~InstructionSet() = default;

  // The decoder for the code of images of `format`.
  static std::unique_ptr<InstructionSet> For(const PeFormat& format);

  // The most bytes one instruction takes.
  virtual std::size_t MaxLength() const = 0;
  // How many bytes a line of undecodable bytes names: the first byte where
  // instructions vary in length, the whole word where they do not.
  virtual std::size_t UnitLength() const { return 1; }
  // The width this set's code has, as DISASM's Archi gives it.
  virtual std::uint32_t Archi() const = 0;

  // Decodes the instruction at the start of `bytes`: what is readable from
  // `address` on, at most MaxLength() bytes, fewer where the readable bytes
  // end (`cut`: the end is a limit the caller set, so an instruction that
  // runs past it is OUT_OF_BLOCK rather than undecodable). Branch targets
  // in the text are absolute, counted from `shown`.
  virtual int Decode(ByteView bytes, std::uint64_t address, std::uint64_t shown, bool cut,
                     bool withOperands, DecodedInstruction& out) const = 0;

  // When the code at `address` (its bytes from there on) is the linker's
  // thunk that jumps through an import slot, the slot's address; a call to
  // the thunk is then a call to the import.
  virtual std::optional<std::uint64_t> ThunkSlot(ByteView bytes, std::uint64_t address) const {
    (void)bytes;
    (void)address;
    return std::nullopt;
  }
  // The most bytes ThunkSlot reads.
  static constexpr std::size_t kThunkBytes = 16;

  // The table read by the indirect jump at the end of `path`: the
  // instructions that run before it in one straight line (oldest first,
  // the jump last, each the one before the next in memory), decoded again
  // from `memory`. Nothing when they have no form this set knows.
  virtual std::optional<JumpTable> FindJumpTable(const AddressSpace& memory,
                                                 std::span<const std::uint64_t> path) const {
    (void)memory;
    (void)path;
    return std::nullopt;
  }
};

// The decoders behind For.
std::unique_ptr<InstructionSet> MakeX86InstructionSet(bool is64);
std::unique_ptr<InstructionSet> MakeAArch64InstructionSet();

}  // namespace vv
