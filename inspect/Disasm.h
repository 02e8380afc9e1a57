#pragma once
// The one-instruction decoder the listing drives, with the record and the
// call contract of the BeaEngine library it was written for. Decoding is
// done by Zydis with its Intel formatter, in 32-bit or 64-bit mode as Archi
// says; the bytes are read at EIP from the emulated process the call names,
// where the original read its own process's memory.

#include <cstdint>

namespace vv {

class Process;

inline constexpr int UNKNOWN_OPCODE = -1;
inline constexpr int OUT_OF_BLOCK = 0;
// Room for the longest text Zydis writes (AVX-512 forms with a memory
// operand, masks and broadcasts), so no decodable instruction is cut.
inline constexpr int INSTRUCT_LENGTH = 256;

struct DISASM {
  std::uint64_t EIP = 0;                     // address of the instruction in the process
  std::uint64_t VirtualAddr = 0;             // shown address when not 0; EIP otherwise
  std::uint32_t SecurityBlock = 0;           // when not 0, the most bytes one instruction may take
  char CompleteInstr[INSTRUCT_LENGTH] = {};  // the instruction's text, NUL-terminated
  std::uint32_t Archi = 0;                   // 32 or 64: the width of the process's code
  std::uint64_t Options = 0;
};

// Decodes the instruction at EIP and writes its text. Returns its length;
// UNKNOWN_OPCODE (text "???") when the bytes are no instruction or lie outside
// readable memory; OUT_OF_BLOCK when it would take more than SecurityBlock
// bytes.
int Disasm(const Process& process, DISASM* record);

}  // namespace vv
