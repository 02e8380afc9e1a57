#pragma once
// The jump-table forms of x86 and x64 code, recognised in the few
// instructions before an indirect jump. Part of the x86 instruction set; the
// walker only sees the JumpTable it yields.

#include <Zydis/Zydis.h>

#include <cstdint>
#include <optional>
#include <span>

#include "inspect/InstructionSet.h"

namespace vv {

class AddressSpace;

// The forms, bound by a `cmp reg, imm` and `ja`/`jae` before them:
//   jmp [table + reg*4]                            32-bit code, absolute entries
//   lea t, [table]; movsxd r, [t + i*4]; add r, t; jmp r
//                                                  gcc and clang x64, entries relative to the table
//   lea b, [image base]; mov r32, [b + i*4 + rva]; add r, b; jmp r
//                                                  MSVC x64, entries relative to the image
std::optional<JumpTable> FindX86JumpTable(const ZydisDecoder& decoder, ZydisMachineMode mode,
                                          const AddressSpace& memory,
                                          std::span<const std::uint64_t> path);

}  // namespace vv
