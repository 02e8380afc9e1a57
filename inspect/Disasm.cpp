#include "inspect/Disasm.h"

#include <Zydis/Zydis.h>

#include <cstring>

#include "platform/loader/Process.h"

namespace vv {

namespace {

constexpr std::uint32_t kMaxInstructionLength = ZYDIS_MAX_INSTRUCTION_LENGTH;

struct Zydis32 {
  ZydisDecoder decoder;
  ZydisFormatter formatter;
  Zydis32() {
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
  }
};

const Zydis32& Engine() {
  static const Zydis32 engine;
  return engine;
}

int Unknown(DISASM* record) {
  // Four bytes, so the terminating NUL is copied too.
  std::memcpy(record->CompleteInstr, "???", 4);
  return UNKNOWN_OPCODE;
}

}  // namespace

int Disasm(DISASM* record) {
  if (record->Archi != 32) return Unknown(record);
  const ByteView bytes = CurrentProcess().Memory().view(record->EIP);
  std::uint32_t limit = kMaxInstructionLength;
  // A SecurityBlock of 5 cuts the window to 5 bytes; 0, or one of 15 or more, leaves the full 15.
  const bool blocked = record->SecurityBlock != 0 && record->SecurityBlock < limit;
  if (blocked) limit = record->SecurityBlock;
  const ByteView window = bytes.prefix(limit);
  if (window.empty()) return blocked ? OUT_OF_BLOCK : Unknown(record);

  const Zydis32& z = Engine();
  ZydisDecodedInstruction instruction;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  const ZyanStatus status =
      ZydisDecoderDecodeFull(&z.decoder, window.data(), window.size(), &instruction, operands);
  // An instruction longer than the window reports NO_MORE_DATA, which only a block makes a limit
  // rather than bad bytes.
  if (status == ZYDIS_STATUS_NO_MORE_DATA && blocked) return OUT_OF_BLOCK;
  if (!ZYAN_SUCCESS(status)) return Unknown(record);

  // Relative branch targets are printed against this address.
  const std::uint64_t shown = record->VirtualAddr != 0 ? record->VirtualAddr : record->EIP;
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(
          &z.formatter, &instruction, operands, instruction.operand_count_visible,
          record->CompleteInstr, sizeof record->CompleteInstr, shown, nullptr)))
    return Unknown(record);
  return instruction.length;
}

}  // namespace vv
