#include "inspect/ExportEnumeration.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "inspect/Demangle.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/FileName.h"

namespace vv {

std::u16string ExtractModuleName(std::u16string_view FileName) {
  // On Linux only "/" separates folders: "\\" and ":" are ordinary bytes of
  // a file name there.
  const std::size_t cut = FileName.rfind(u'/');
  return std::u16string(cut == std::u16string_view::npos ? FileName : FileName.substr(cut + 1));
}

namespace {

// Without leading and trailing characters of code 32 or below: one rule for
// a name's text and for its bytes (which the code page maps to the same
// codes below 33).
template <class Char>
std::basic_string_view<Char> Trimmed(std::basic_string_view<Char> name) {
  auto blank = [](Char c) { return static_cast<std::make_unsigned_t<Char>>(c) <= ' '; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  return name;
}

}  // namespace

std::u16string TrimName(std::u16string_view Name) { return std::u16string(Trimmed(Name)); }

TLoadOutcome LoadLibraryForListing(Process& process, const std::u16string& FileName) {
  try {
    auto module = process.Load(PathOf(FileName));
    if (!module) return {0, module.error().message()};
    return {module.value(), {}};
  } catch (const std::exception& e) {
    return {0, e.what()};  // no memory for the image
  }
}

void LoadDllExports(Process& process, TModuleTree& ModuleTree, const std::u16string& FileName,
                    PVirtualNode ModuleNode) {
  const TLoadOutcome loaded = LoadLibraryForListing(process, FileName);
  if (loaded.Module == 0) return;  // silently, as the platform's load answers 0
  ListModuleExports(ModuleTree, process, loaded.Module, FileName, ModuleNode);
}

std::vector<std::u16string> DemangledExportNames(const Process& process, HMODULE module) {
  const std::vector<std::string_view>& names = process.ExportNames(module);
  std::vector<std::u16string> demangled(names.size());
  auto work = [&] {
    std::size_t used = 0;
    for (std::size_t i = 0; i < names.size() && used < kMaxDemangledPerModule; ++i) {
      demangled[i] = DemangledName(Trimmed(names[i]));
      used += demangled[i].size();
    }
  };
  // One thread for the whole table rather than one per long name.
  if (!WithDemanglingStack(work)) work();
  return demangled;
}

void ForEachExportName(const Process& process, HMODULE base,
                       const std::function<void(const TExportName&)>& take) {
  const std::vector<std::string_view>& names = process.ExportNames(base);
  TExportName name;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view raw = names[i];
    // Plain ASCII, as nearly every name is, is the same bytes in every code
    // page: its text and the trimmed name it is looked up by come straight
    // from the bytes.
    name.IsAscii = std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; });
    if (name.IsAscii) {
      name.Ascii = Trimmed(raw);
      // The table's own name was looked up when the module was mapped.
      name.Address = name.Ascii.size() == raw.size() ? process.AddressOfName(base, i)
                                                     : process.GetProcAddress(base, name.Ascii);
    } else {
      const std::u16string text = AnsiToUnicode(raw);
      name.Text = TrimName(text);
      // Looked up by the trimmed name, which may differ from the table's; a
      // name that is no text in the code page cannot come back from its text
      // (its bytes became U+FFFD), so it is looked up by the bytes it has.
      name.Address = UnicodeToAnsi(text) == raw
                         ? process.GetProcAddress(base, UnicodeToAnsi(name.Text))
                         : process.GetProcAddress(base, raw);
    }
    take(name);
  }
}

void ListModuleExports(TModuleTree& ModuleTree, const Process& process, HMODULE base,
                       const std::u16string& FileName, PVirtualNode ModuleNode) {
  TModuleNode* module = ModuleTree.GetNodeData(ModuleNode);
  if (module == nullptr) return;
  module->Tag = static_cast<std::int32_t>(process.ExportNames(base).size());
  module->Text = ExtractModuleName(FileNameForDisplay(FileName));
  module->NodeType = TNodeType::ntRoot;

  TreeUpdate update(ModuleTree);
  ForEachExportName(process, base, [&](const TExportName& name) {
    TModuleNode* data = ModuleTree.GetNodeData(ModuleTree.AddChild(ModuleNode));
    data->NodeType = TNodeType::ntChild;
    data->Tag = 0;
    if (name.IsAscii)
      data->Text.assign(name.Ascii.begin(), name.Ascii.end());
    else
      data->Text = name.Text;
    data->Address = name.Address;
  });
}

}  // namespace vv
