// x86 and x64 code, decoded by Zydis and written by its Intel formatter.

#include <Zydis/Zydis.h>

#include <array>
#include <cstring>
#include <memory>

#include "inspect/InstructionSet.h"
#include "inspect/X86JumpTable.h"
#include "platform/loader/PeImage.h"

namespace vv {

namespace {

// Mnemonics whose name holds "ret" end a listing: ret and retf, iret in
// its widths, sysret, and whatever the decoder learns later by that name.
// Read once from the decoder's own names.
const std::array<bool, ZYDIS_MNEMONIC_MAX_VALUE + 1>& ReturnMnemonics() {
  static const auto table = [] {
    std::array<bool, ZYDIS_MNEMONIC_MAX_VALUE + 1> t{};
    for (int m = 0; m <= ZYDIS_MNEMONIC_MAX_VALUE; ++m) {
      const char* name = ZydisMnemonicGetString(static_cast<ZydisMnemonic>(m));
      t[m] = name != nullptr && std::strstr(name, "ret") != nullptr;
    }
    return t;
  }();
  return table;
}

int Unknown(DecodedInstruction& out) {
  std::memcpy(out.Text, "???", 4);
  out.TextLength = 3;
  out.Flow = InstructionFlow::Next;
  out.Length = UNKNOWN_OPCODE;
  return out.Length;
}

class X86InstructionSet final : public InstructionSet {
 public:
  explicit X86InstructionSet(bool is64) : archi_(is64 ? 64 : 32), is64_(is64) {
    ZydisDecoderInit(&decoder_, is64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                     is64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
    ZydisFormatterInit(&formatter_, ZYDIS_FORMATTER_STYLE_INTEL);
  }

  std::size_t MaxLength() const override { return ZYDIS_MAX_INSTRUCTION_LENGTH; }
  std::uint32_t Archi() const override { return archi_; }

  int Decode(ByteView bytes, std::uint64_t address, std::uint64_t shown, bool cut,
             bool withOperands, DecodedInstruction& out) const override {
    out.Target.reset();
    out.Indirect = false;
    out.OperandCount = 0;
    if (bytes.empty()) {
      if (!cut) return Unknown(out);
      return out.Length = OUT_OF_BLOCK;
    }
    // Decoded here, into the caller's stack: the set itself stays as it was,
    // so one set serves any number of walks on one thread.
    ZydisDecoderContext context;
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const ZyanStatus status = ZydisDecoderDecodeInstruction(&decoder_, &context, bytes.data(),
                                                            bytes.size(), &instruction);
    if (status == ZYDIS_STATUS_NO_MORE_DATA && cut) return out.Length = OUT_OF_BLOCK;
    if (!ZYAN_SUCCESS(status)) return Unknown(out);
    // Only the operands the text shows: the formatter, the flow and the
    // addresses read no others.
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&decoder_, &context, &instruction, operands,
                                                 instruction.operand_count_visible)))
      return Unknown(out);
    if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&formatter_, &instruction, operands,
                                                      instruction.operand_count_visible, out.Text,
                                                      sizeof out.Text, shown, nullptr)))
      return Unknown(out);
    out.TextLength = std::strlen(out.Text);
    out.Length = instruction.length;
    Classify(instruction, operands, address, out);
    if (withOperands) Addresses(instruction, operands, address, out);
    return out.Length;
  }

  std::optional<JumpTable> FindJumpTable(const AddressSpace& memory,
                                         std::span<const std::uint64_t> path) const override {
    return FindX86JumpTable(
        decoder_, is64_ ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32, memory, path);
  }

 private:
  static void Classify(const ZydisDecodedInstruction& instruction,
                       const ZydisDecodedOperand* operands, std::uint64_t address,
                       DecodedInstruction& out) {
    out.Flow = InstructionFlow::Next;
    if (ReturnMnemonics()[instruction.mnemonic]) {
      out.Flow = InstructionFlow::Return;
      return;
    }
    switch (instruction.meta.category) {
      case ZYDIS_CATEGORY_CALL:
        out.Flow = InstructionFlow::Call;
        break;
      case ZYDIS_CATEGORY_UNCOND_BR:
        out.Flow = InstructionFlow::Jump;
        break;
      case ZYDIS_CATEGORY_COND_BR:
        out.Flow = InstructionFlow::ConditionalJump;
        break;
      default:
        if (instruction.mnemonic == ZYDIS_MNEMONIC_INT3 ||
            instruction.mnemonic == ZYDIS_MNEMONIC_UD2 ||
            instruction.mnemonic == ZYDIS_MNEMONIC_HLT)
          out.Flow = InstructionFlow::Trap;
        return;
    }
    if (instruction.operand_count_visible == 0) return;
    const ZydisDecodedOperand& op = operands[0];
    ZyanU64 absolute = 0;
    if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
        ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &op, address, &absolute)))
      out.Target = absolute;
    else
      out.Indirect = op.type == ZYDIS_OPERAND_TYPE_REGISTER || op.type == ZYDIS_OPERAND_TYPE_MEMORY;
  }

  void Addresses(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands,
                 std::uint64_t address, DecodedInstruction& out) const {
    const std::uint64_t mask = is64_ ? ~std::uint64_t{0} : std::uint64_t{0xFFFFFFFF};
    auto add = [&](OperandAddress::Use use, std::uint64_t at) {
      if (out.OperandCount < out.Operands.size()) out.Operands[out.OperandCount++] = {use, at};
    };
    for (std::uint8_t i = 0; i < instruction.operand_count_visible; ++i) {
      const ZydisDecodedOperand& op = operands[i];
      if (op.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        // fs: and gs: lead into thread blocks, not into the images.
        if (op.mem.segment == ZYDIS_REGISTER_FS || op.mem.segment == ZYDIS_REGISTER_GS) continue;
        // An address the operand names outright: an absolute one, or one
        // relative to the instruction pointer.
        std::uint64_t target = 0;
        if (op.mem.base == ZYDIS_REGISTER_NONE && op.mem.index == ZYDIS_REGISTER_NONE &&
            op.mem.disp.has_displacement) {
          target = static_cast<std::uint64_t>(op.mem.disp.value) & mask;
        } else if ((op.mem.base == ZYDIS_REGISTER_RIP || op.mem.base == ZYDIS_REGISTER_EIP) &&
                   op.mem.index == ZYDIS_REGISTER_NONE) {
          ZyanU64 absolute = 0;
          if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &op, address, &absolute)))
            continue;
          target = absolute;
        } else {
          continue;
        }
        add(op.mem.type == ZYDIS_MEMOP_TYPE_MEM ? OperandAddress::Use::Read
                                                : OperandAddress::Use::Formed,
            target);
      } else if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        if (op.imm.is_relative) {
          ZyanU64 absolute = 0;
          if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &op, address, &absolute)))
            continue;
          add(OperandAddress::Use::Branch, absolute);
        } else {
          add(OperandAddress::Use::Constant, op.imm.value.u & mask);
        }
      }
    }
  }

  std::uint32_t archi_;
  bool is64_;
  ZydisDecoder decoder_;
  ZydisFormatter formatter_;
};

}  // namespace

std::unique_ptr<InstructionSet> MakeX86InstructionSet(bool is64) {
  return std::make_unique<X86InstructionSet>(is64);
}

}  // namespace vv
