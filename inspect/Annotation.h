#pragma once
// What an instruction refers to, named for a reader: the import slot it
// reads or calls through ("KERNEL32.dll!GetLastError"), the export it
// branches to or takes the address of ("kernel32.dll!lstrlenW"), or the
// string it points at ("\"text\""). The text is in the code page, its
// control characters escaped, ready to follow " ; " on a listing line.

#include <cstdint>
#include <string>

#include "inspect/InstructionSet.h"

namespace vv {

class Process;

// Empty when no operand names a known address. The instruction is decoded
// with its operands' addresses; with the set that decoded it, a branch to an
// import thunk names the import.
std::string DescribeTargets(const Process& process, const DecodedInstruction& instruction,
                            const InstructionSet* set = nullptr);

}  // namespace vv
