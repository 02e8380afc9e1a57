#pragma once
// What the window keeps of each module beside its node (the node's record
// stays the four fields the report and the look-up use): the file it was
// opened from, the module the process gave it or why it gave none, and the
// readable C++ names of its exports, worked out once when it is opened. And
// the tool tips made from it.

#include <string>
#include <unordered_map>
#include <vector>

#include "inspect/Edition.h"
#include "inspect/ModuleTree.h"
#include "platform/loader/Process.h"

namespace vv {

struct TModuleInfo {
  std::u16string FileName;  // as it was opened
  HMODULE Module = 0;
  std::string Failure;                    // why it was not loaded (UTF-8)
  std::vector<std::u16string> Demangled;  // per export node, by its index
};

class TModuleTable {
 public:
  TModuleInfo& Add(PVirtualNode module) { return modules_[module]; }
  const TModuleInfo* Find(PVirtualNode module) const;
  // The readable C++ name of an export node; empty when it has none.
  const std::u16string& DemangledOf(const TModuleTree& tree, PVirtualNode exportNode) const;

 private:
  std::unordered_map<PVirtualNode, TModuleInfo> modules_;
};

// The longest text of a name, a path or a forwarder a tool tip shows; a
// longer one is cut with a note of its length.
inline constexpr std::size_t kMaxHintText = 4096;

// Why a library could not be loaded, for a reader: the loader's reasons in
// Chinese, where it gives one of its own, with where it found the fault;
// the system's part (the text of an error number, in the locale's
// language) as it is.
std::u16string FailureText(const std::string& reason);

// A module's tool tip: its full path, machine, image base, number of names
// and of functions; for a library that could not be loaded, the reason.
std::u16string ModuleHint(const TModuleNode& record, const TModuleInfo* info,
                          const Process& process, const TEdition& edition);
// An export's tool tip: ordinal, RVA, address, forwarder, readable C++ name,
// and the whole name when the view cuts it off.
std::u16string ExportHint(const TModuleNode& record, std::uint32_t index, const TModuleInfo* info,
                          const std::u16string& demangled, const Process& process,
                          const TEdition& edition, bool textCut);

}  // namespace vv
