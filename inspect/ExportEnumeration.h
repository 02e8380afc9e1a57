#pragma once
// Loading a library into the process and listing its exported names as
// export nodes under its module node.

#include <string>
#include <string_view>

#include "inspect/ModuleTree.h"
#include "platform/loader/Process.h"

namespace vv {

// Loads FileName and fills ModuleNode (a module node just added, still
// zero-filled) with the file name, the name count and one export node per
// name of the export name table, in table order. A library that cannot be
// loaded leaves ModuleNode as it is, silently.
void LoadDllExports(TModuleTree& ModuleTree, const std::u16string& FileName,
                    PVirtualNode ModuleNode);

// Fills ModuleNode the same way from a module `process` has already mapped
// (from a file or from bytes); FileName names it.
void ListModuleExports(TModuleTree& ModuleTree, const Process& process, HMODULE base,
                       const std::u16string& FileName, PVirtualNode ModuleNode);

// The part of a path after its last "\", ":" or "/".
std::u16string ExtractModuleName(std::u16string_view FileName);

// Without leading and trailing characters of code 32 or below.
std::u16string TrimName(std::u16string_view Name);

}  // namespace vv
