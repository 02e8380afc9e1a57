#pragma once
// What an instruction refers to, named for a reader: the import slot it
// reads or calls through ("KERNEL32.dll!GetLastError"), the export it
// branches to or takes the address of ("kernel32.dll!lstrlenW"), or the
// string it points at ("\"text\""). The text is in the code page, its
// control characters escaped, ready to follow " ; " on a listing line.

#include <Zydis/Zydis.h>

#include <cstdint>
#include <string>

namespace vv {

class Process;

// Empty when no operand names a known address.
std::string DescribeTargets(const Process& process, const ZydisDecodedInstruction& instruction,
                            const ZydisDecodedOperand* operands, std::uint64_t address);

}  // namespace vv
