#pragma once
// Types and routines shared by the export inspection and the main window:
// the record every tree node carries, the bitness probe and the listing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/loader/PeImage.h"

namespace vv {

class Process;

enum class TNodeType : std::uint8_t {
  ntRoot,   // module node: one per opened library
  ntChild,  // export node: one per exported name
};

// The data of one tree node. A new node's record is zero-filled: empty Text,
// ntRoot, Tag 0, Address null.
struct TModuleNode {
  std::u16string Text;  // module: file name; export: the trimmed name
  TNodeType NodeType = TNodeType::ntRoot;
  std::int32_t Tag = 0;  // module: number of exported names; export: 0
  // export: its address in the process, 0 when unresolved. As wide as the
  // widest process's pointer, so one record serves both editions.
  std::uint64_t Address = 0;

  bool operator==(const TModuleNode&) const = default;
};

// Listing lines as the code view and the report take them.
using TStrings = std::vector<std::u16string>;

// Where the file's NT headers are and what they name, read through the same
// first steps as the loader's; nothing when the file is no regular file or
// too short to say.
std::optional<PeIdentity> ProbePe(const std::u16string& FileName);
std::optional<std::uint16_t> PeMachine(const std::u16string& FileName);

// True when the file's COFF header names a 64-bit machine (x64 or Itanium);
// false in every other case, failures included.
bool IsPE64File(const std::u16string& FileName);

// A listing that meets no return ends at the end of its section; this bounds
// it where a section is huge (data exported as if it were code).
inline constexpr std::size_t kMaxListingLines = 20000;

// Appends the listing of the code at Address in `process`: one line per
// instruction, up to and including the first return.
void DisasmFunction(const Process& process, std::uint64_t Address, TStrings& Lines,
                    bool WithOpcode);
// The same with another ceiling on the lines of one listing (the fuzzer's
// smaller one keeps an input's work small).
void DisasmFunction(const Process& process, std::uint64_t Address, TStrings& Lines, bool WithOpcode,
                    std::size_t MaxLines);

// Appends the whole listing of the function at Address: every instruction
// the function reaches, once, in address order, each led by its address
// (see TLister and FunctionWalker).
void DisasmWholeFunction(const Process& process, std::uint64_t Address, TStrings& Lines,
                         bool WithOpcode);

// Upper-case hexadecimal, two digits a byte, no separators.
std::u16string BytesToHex(const std::uint8_t* Bytes, int Count);

}  // namespace vv
