#pragma once
// Loading a library into the process and listing its exported names as
// export nodes under its module node.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/ModuleTree.h"
#include "platform/loader/Process.h"

namespace vv {

// Loads FileName into `process` and fills ModuleNode (a module node just added, still
// zero-filled) with the file name, the name count and one export node per
// name of the export name table, in table order. A library that cannot be
// loaded leaves ModuleNode as it is, silently.
void LoadDllExports(Process& process, TModuleTree& ModuleTree, const std::u16string& FileName,
                    PVirtualNode ModuleNode);

// Fills ModuleNode the same way from a module `process` has already mapped
// (from a file or from bytes); FileName names it.
void ListModuleExports(TModuleTree& ModuleTree, const Process& process, HMODULE base,
                       const std::u16string& FileName, PVirtualNode ModuleNode);

// One name of a module's export name table as the tree shows it (trimmed)
// and the address a look-up of that name finds.
struct TExportName {
  bool IsAscii = true;
  std::string_view Ascii;  // the name, when it is plain ASCII
  std::u16string Text;     // otherwise its text in the code page
  FARPROC Address = 0;
};
// Calls `take` for each name of the module's export name table, in order.
void ForEachExportName(const Process& process, HMODULE base,
                       const std::function<void(const TExportName&)>& take);

// A library loaded into `process`, or why it was not: what the
// window keeps beside a module node that stays empty.
struct TLoadOutcome {
  HMODULE Module = 0;
  std::string Reason;  // UTF-8; empty when loaded
};
TLoadOutcome LoadLibraryForListing(Process& process, const std::u16string& FileName);

// The readable C++ name of each name of the module's export name table (by
// the name's index; empty where a name is no mangled C++ name), demangled
// from the name trimmed as the tree shows it. A module's demangled text is
// bounded: past kMaxDemangledPerModule characters the remaining names stay
// as they are.
inline constexpr std::size_t kMaxDemangledPerModule = std::size_t{8} << 20;
std::vector<std::u16string> DemangledExportNames(const Process& process, HMODULE module);

// The part of a path after its last "/".
std::u16string ExtractModuleName(std::u16string_view FileName);

// Without leading and trailing characters of code 32 or below.
std::u16string TrimName(std::u16string_view Name);

}  // namespace vv
