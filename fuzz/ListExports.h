#pragma once
// What both library fuzzers do with a module once it is mapped: enumerate
// its exports as the window does and list the first few with their targets
// named. The work one input may cause is kept small so that the fuzzer runs
// thousands of inputs a second: the first exports, and short listings (the
// ceiling itself is exercised as much by a few lines as by twenty thousand).

#include <cstddef>
#include <string>

#include "inspect/ExportEnumeration.h"
#include "inspect/Lister.h"
#include "platform/loader/Process.h"

namespace vv::fuzz {

inline void ListSomeExports(const Process& process, HMODULE base, const std::u16string& name) {
  constexpr int kListedExports = 16;
  constexpr std::size_t kLinesPerListing = 64;
  TModuleTree tree;
  const PVirtualNode module = tree.AddChild(nullptr);
  ListModuleExports(tree, process, base, name, module);
  const TLister lister(process, true);  // with targets named: imports, exports, strings
  TStrings lines;
  int listed = 0;
  for (PVirtualNode n = tree.GetFirstChild(module); n != nullptr && listed++ < kListedExports;
       n = tree.GetNextSibling(n)) {
    lister.List(tree.GetNodeData(n)->Address, lines, true, kLinesPerListing);
    lines.clear();
  }
}

}  // namespace vv::fuzz
