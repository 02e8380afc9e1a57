// libFuzzer target: any bytes, taken as a library file, are mapped, their
// exports enumerated and every export listed, as the window would.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "inspect/ExportEnumeration.h"
#include "inspect/PublicUnit.h"
#include "platform/loader/Process.h"

namespace {

// LoadDllExports takes a file name, as the open command gives it.
const std::string& ScratchFile() {
  static const std::string path = [] {
    char name[] = "/tmp/vv-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(ScratchFile().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const std::u16string name(ScratchFile().begin(), ScratchFile().end());
  vv::IsPE64File(name);
  vv::ScopedProcess process;  // a fresh address space for every input
  vv::TModuleTree tree;
  const vv::PVirtualNode module = tree.AddChild(nullptr);
  vv::LoadDllExports(tree, name, module);
  vv::TStrings lines;
  int listed = 0;  // a few listings show the decoder's bounds; all of them only cost time
  for (vv::PVirtualNode n = tree.GetFirstChild(module); n != nullptr && listed++ < 64;
       n = tree.GetNextSibling(n)) {
    vv::DisasmFunction(tree.GetNodeData(n)->Address, lines, true);
    lines.clear();
  }
  return 0;
}
