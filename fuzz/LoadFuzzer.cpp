// libFuzzer target: any bytes, taken as a library image, are identified,
// mapped in a process of the kind their header names, their exports
// enumerated and listed with their targets named, as the window and the
// report tool would.

#include <cstddef>
#include <cstdint>
#include <string>

#include "inspect/ExportEnumeration.h"
#include "inspect/Lister.h"
#include "platform/loader/PeImage.h"
#include "platform/loader/Process.h"

namespace {

// The work one input may cause is kept small so that the fuzzer runs
// thousands of inputs a second: the first exports, and short listings (the
// ceiling itself is exercised as it is by a few lines as by twenty thousand).
constexpr int kListedExports = 16;
constexpr std::size_t kLinesPerListing = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vv::ByteView bytes(data, size);
  const auto id = vv::IdentifyPe(bytes);
  const bool wide = id && id.value().machine == vv::kMachineAmd64;
  vv::Process process(wide ? vv::kPe32Plus : vv::kPe32);
  // A folder that does not exist: forwarders are parsed and looked for,
  // and nothing is found or read from disk.
  const std::u16string name = u"/nonexistent-vv-fuzz/fuzz.dll";
  auto base = process.LoadImage(bytes, "/nonexistent-vv-fuzz/fuzz.dll");
  if (!base) return 0;
  vv::TModuleTree tree;
  const vv::PVirtualNode module = tree.AddChild(nullptr);
  vv::ListModuleExports(tree, process, base.value(), name, module);
  const vv::TLister lister(process, true);  // with targets named: imports, exports, strings
  vv::TStrings lines;
  int listed = 0;
  for (vv::PVirtualNode n = tree.GetFirstChild(module); n != nullptr && listed++ < kListedExports;
       n = tree.GetNextSibling(n)) {
    lister.List(tree.GetNodeData(n)->Address, lines, true, kLinesPerListing);
    lines.clear();
  }
  return 0;
}
