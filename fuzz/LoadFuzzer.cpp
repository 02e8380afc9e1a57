// libFuzzer target: any bytes, taken as a library file, are probed, mapped,
// their exports enumerated and listed, as the window would.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "inspect/ExportEnumeration.h"
#include "inspect/PublicUnit.h"
#include "platform/loader/Process.h"

namespace {

// The work one input may cause is kept small so that the fuzzer runs
// thousands of inputs a second: the first exports, and short listings (the
// ceiling itself is exercised as it is by a few lines as by twenty thousand).
constexpr int kListedExports = 16;
constexpr std::size_t kLinesPerListing = 64;

// LoadDllExports takes a file name, as the open command gives it. An
// anonymous memory file has one and leaves nothing behind on disk.
int MemoryFile() {
  static const int fd = ::memfd_create("vv-fuzz.dll", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = MemoryFile();
  if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;

  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::u16string name(path.begin(), path.end());
  vv::IsPE64File(name);
  vv::ScopedProcess process;  // a fresh address space for every input
  vv::TModuleTree tree;
  const vv::PVirtualNode module = tree.AddChild(nullptr);
  vv::LoadDllExports(tree, name, module);
  vv::TStrings lines;
  int listed = 0;
  for (vv::PVirtualNode n = tree.GetFirstChild(module); n != nullptr && listed++ < kListedExports;
       n = tree.GetNextSibling(n)) {
    vv::DisasmFunction(tree.GetNodeData(n)->Address, lines, true, kLinesPerListing);
    lines.clear();
  }
  return 0;
}
