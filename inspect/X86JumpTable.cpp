/*
 * Recognises a jump table from the short run of instructions that ends at an indirect jump. Path
 * decodes each address of the run in order. Its helpers walk backward from a position: LastWrite
 * finds the latest writer of a register family, Value reads an address that a lea or a mov
 * immediate put in a register, and Bound reads a cmp with ja/jae limit. FindX86JumpTable first
 * requires the last instruction to be an unconditional branch. It then matches either a
 * memory-indirect jmp or a register jmp fed by an add and a 32-bit table load, and Bounded adds
 * the entry count or marks the table unbounded.
 */
#include "inspect/X86JumpTable.h"

#include <vector>

#include "platform/loader/AddressSpace.h"

namespace vv {

namespace {

// The address is kept beside each instruction because rip-relative operands resolve against it.
struct Decoded {
  std::uint64_t address = 0;
  ZydisDecodedInstruction instruction{};
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT]{};
};

class Path {
 public:
  Path(const ZydisDecoder& decoder, ZydisMachineMode mode, const AddressSpace& memory,
       std::span<const std::uint64_t> path)
      : mode_(mode) {
    items_.reserve(path.size());
    for (const std::uint64_t at : path) {
      const ByteView bytes = memory.readUpTo(at, ZYDIS_MAX_INSTRUCTION_LENGTH);
      Decoded& d = items_.emplace_back();
      d.address = at;
      // A failure drops only what was decoded so far; later addresses are still decoded and
      // appended, so the path holds just the instructions after the last failure.
      if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes.data(), bytes.size(), &d.instruction,
                                               d.operands))) {
        // Nothing before an undecodable instruction can be known.
        items_.clear();
      }
    }
  }

  bool empty() const { return items_.empty(); }
  const Decoded& last() const { return items_.back(); }
  std::size_t size() const { return items_.size(); }
  const Decoded& operator[](std::size_t i) const { return items_[i]; }

  // Maps al, ax and eax to rax in 64-bit mode, so a write to any part of a register counts as a
  // write to all of it; NONE is kept as is.
  ZydisRegister Family(ZydisRegister r) const {
    return r == ZYDIS_REGISTER_NONE ? r : ZydisRegisterGetLargestEnclosing(mode_, r);
  }

  // The last instruction before `before` that writes register r (its whole
  // family), or size() when none does.
  std::size_t LastWrite(ZydisRegister r, std::size_t before) const {
    const ZydisRegister family = Family(r);
    // Counts down from before - 1 to 0, so the instruction at `before` itself is never examined.
    for (std::size_t i = before; i-- > 0;) {
      const Decoded& d = items_[i];
      // Only visible operands are checked, so implicit register writes are not seen.
      for (std::uint8_t k = 0; k < d.instruction.operand_count_visible; ++k) {
        const ZydisDecodedOperand& op = d.operands[k];
        if (op.type == ZYDIS_OPERAND_TYPE_REGISTER &&
            (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) && Family(op.reg.value) == family)
          return i;
      }
    }
    return items_.size();
  }

  // The value r holds at `before` when an instruction of the path set it to
  // a known address: `lea r, [rip + x]`, `lea r, [x]` or `mov r, imm`.
  std::optional<std::uint64_t> Value(ZydisRegister r, std::size_t before) const {
    const std::size_t w = LastWrite(r, before);
    if (w == items_.size()) return std::nullopt;
    const Decoded& d = items_[w];
    if (d.instruction.operand_count_visible != 2) return std::nullopt;
    const ZydisDecodedOperand& src = d.operands[1];
    if (d.instruction.mnemonic == ZYDIS_MNEMONIC_LEA && src.type == ZYDIS_OPERAND_TYPE_MEMORY &&
        src.mem.index == ZYDIS_REGISTER_NONE) {
      ZyanU64 value = 0;
      // Only absolute or rip/eip-relative addressing yields a fixed value; a lea off any other
      // base gives nothing.
      if (src.mem.base == ZYDIS_REGISTER_NONE || src.mem.base == ZYDIS_REGISTER_RIP ||
          src.mem.base == ZYDIS_REGISTER_EIP)
        if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&d.instruction, &src, d.address, &value)))
          return value;
      return std::nullopt;
    }
    if (d.instruction.mnemonic == ZYDIS_MNEMONIC_MOV && src.type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
      return src.imm.value.u;
    return std::nullopt;
  }

  // The bound on the index: `cmp x, imm` then an unsigned `ja` (entries
  // imm + 1) or `jae` (imm), the last such pair before `before`.
  std::optional<std::uint64_t> Bound(std::size_t before, bool& found) const {
    found = false;
    // Stops at i == 1 so that items_[i - 1] always exists.
    for (std::size_t i = before; i-- > 1;) {
      const ZydisMnemonic m = items_[i].instruction.mnemonic;
      if (m != ZYDIS_MNEMONIC_JNBE && m != ZYDIS_MNEMONIC_JNB) continue;
      const Decoded& cmp = items_[i - 1];
      // Only the nearest ja/jae is used: if no `cmp x, imm` sits directly before it, the search
      // gives up instead of looking further back.
      if (cmp.instruction.mnemonic != ZYDIS_MNEMONIC_CMP ||
          cmp.instruction.operand_count_visible != 2 ||
          cmp.operands[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
        return std::nullopt;
      found = true;
      // The compare is unsigned: a negative immediate is a bound near the
      // top of the operand's range.
      std::uint64_t bound = cmp.operands[1].imm.value.u;
      const unsigned width = cmp.instruction.operand_width;
      // For example, `cmp eax, -1` has its immediate sign-extended to all ones; masking to 32 bits
      // gives 0xFFFFFFFF, and ja then yields 0x100000000 entries.
      if (width < 64) bound &= (std::uint64_t{1} << width) - 1;
      if (m == ZYDIS_MNEMONIC_JNB) return bound;
      // With a 64-bit operand, all ones plus one would wrap to 0.
      if (bound == ~std::uint64_t{0}) return std::nullopt;
      return bound + 1;
    }
    return std::nullopt;
  }

 private:
  ZydisMachineMode mode_;
  std::vector<Decoded> items_;
};

JumpTable Bounded(JumpTable table, const Path& path, std::size_t before) {
  bool found = false;
  const auto count = path.Bound(before, found);
  // A missing bound, or a zero one such as `cmp x, 0; jae`, leaves Count unset and marks the table
  // Unbounded.
  if (count && *count != 0) {
    table.Count = *count;
  } else {
    table.Unbounded = true;
  }
  return table;
}

}  // namespace

std::optional<JumpTable> FindX86JumpTable(const ZydisDecoder& decoder, ZydisMachineMode mode,
                                          const AddressSpace& memory,
                                          std::span<const std::uint64_t> addresses) {
  const Path path(decoder, mode, memory, addresses);
  if (path.empty()) return std::nullopt;
  const Decoded& jump = path.last();
  if (jump.instruction.meta.category != ZYDIS_CATEGORY_UNCOND_BR ||
      jump.instruction.operand_count_visible == 0)
    return std::nullopt;
  const ZydisDecodedOperand& target = jump.operands[0];
  const std::size_t at = path.size() - 1;
  const bool wide = mode == ZYDIS_MACHINE_MODE_LONG_64;
  const std::uint8_t pointer = wide ? 8 : 4;

  // jmp [table + i*4]: absolute entries of the pointer's width.
  if (target.type == ZYDIS_OPERAND_TYPE_MEMORY) {
    // The table must be a bare displacement indexed by a register scaled to the pointer width; fs-
    // or gs-based operands are rejected.
    if (target.mem.base != ZYDIS_REGISTER_NONE || target.mem.index == ZYDIS_REGISTER_NONE ||
        target.mem.scale != pointer || target.mem.segment == ZYDIS_REGISTER_FS ||
        target.mem.segment == ZYDIS_REGISTER_GS)
      return std::nullopt;
    JumpTable table;
    // In 32-bit code the sign-extended displacement is cut to 32 bits, so a displacement of
    // -0x1000 becomes 0xFFFFF000.
    table.Table = static_cast<std::uint64_t>(target.mem.disp.value) &
                  (wide ? ~std::uint64_t{0} : std::uint64_t{0xFFFFFFFF});
    table.EntrySize = pointer;
    return Bounded(table, path, at);
  }
  if (target.type != ZYDIS_OPERAND_TYPE_REGISTER) return std::nullopt;

  // jmp r, after add r, b, after r := [t + i*4 (+ disp)].
  const ZydisRegister r = target.reg.value;
  // The add must be the latest writer of r before the jmp, and the load the latest writer before
  // the add; any other write to r in between defeats the match.
  const std::size_t add = path.LastWrite(r, at);
  if (add == path.size()) return std::nullopt;
  const Decoded& sum = path[add];
  if (sum.instruction.mnemonic != ZYDIS_MNEMONIC_ADD ||
      sum.operands[1].type != ZYDIS_OPERAND_TYPE_REGISTER)
    return std::nullopt;
  const ZydisRegister b = sum.operands[1].reg.value;
  const std::size_t load = path.LastWrite(r, add);
  if (load == path.size()) return std::nullopt;
  const Decoded& entry = path[load];
  const ZydisMnemonic m = entry.instruction.mnemonic;
  if ((m != ZYDIS_MNEMONIC_MOVSXD && m != ZYDIS_MNEMONIC_MOV) ||
      entry.instruction.operand_count_visible != 2)
    return std::nullopt;
  const ZydisDecodedOperand& mem = entry.operands[1];
  if (mem.type != ZYDIS_OPERAND_TYPE_MEMORY || mem.size != 32 || mem.mem.scale != 4 ||
      mem.mem.base == ZYDIS_REGISTER_NONE || mem.mem.index == ZYDIS_REGISTER_NONE)
    return std::nullopt;
  // Each register's value is taken where it is used; in the gcc/clang form both are the same lea'd
  // register.
  const auto tableBase = path.Value(mem.mem.base, load);
  const auto base = path.Value(b, add);
  if (!tableBase || !base) return std::nullopt;
  JumpTable table;
  // For example, an image base of 0x140000000 with disp 0x2000 gives a Table of 0x140002000.
  table.Table = *tableBase + static_cast<std::uint64_t>(mem.mem.disp.value);
  table.Base = *base;
  table.EntrySize = 4;
  // movsxd entries are signed offsets, while a 32-bit mov zero-extends them.
  table.Signed = m == ZYDIS_MNEMONIC_MOVSXD;
  // The bound is searched before the load, where the cmp/ja guarding the table read sits.
  return Bounded(table, path, load);
}

}  // namespace vv
