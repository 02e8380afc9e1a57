// libFuzzer target: any bytes as the code of a function, walked whole in a
// process of either width. The first byte chooses the width and where the
// image's exception directory (.pdata) lies inside the code, so the same
// bytes are the code, its jump tables and its function table at once:
// branches anywhere, tables with any bound, entries that overlap, leave the
// image or chain in cycles.

#include <cstddef>
#include <cstdint>
#include <string>

#include "inspect/FunctionGraph.h"
#include "inspect/GraphDot.h"
#include "inspect/Lister.h"
#include "platform/loader/Process.h"
#include "tests/support/MiniPe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t control = data[0];
  vv::test::MiniPe pe;
  pe.pe64 = (control & 1) != 0;
  pe.imageBase = pe.pe64 ? 0x180000000ull : 0x10000000ull;
  pe.code.assign(data + 1, data + size);
  pe.exports.push_back({"F", 0});
  if (pe.code.size() > 16)
    pe.exports.push_back({"G", static_cast<std::uint32_t>(pe.code.size() / 2)});
  // The table starts at a multiple of 16 bytes into the code; its size in
  // entries comes from the control byte too.
  const std::uint32_t at = (control >> 1 & 0x7) * 16;
  pe.exceptionRva = vv::test::kMiniCodeRva + at;
  pe.exceptionSize = (control >> 4) * 12;
  const auto image = vv::test::BuildMiniPe(pe);
  vv::Process process(pe.pe64 ? vv::kPe32Plus : vv::kPe32);
  const auto base = process.LoadImage(vv::ByteView(image.data(), image.size()));
  if (!base) return 0;
  // A ceiling of its own keeps each input's work small; the walk's bounds
  // do not depend on it.
  constexpr std::size_t kCeiling = 2000;
  const vv::TLister lister(process, true, vv::ListingForm::Whole);
  vv::TStrings lines;
  std::vector<std::uint64_t> addresses;
  lister.List(base.value() + vv::test::kMiniCodeRva, lines, true, kCeiling, &addresses);
  if (addresses.size() != lines.size()) __builtin_trap();
  vv::FunctionGraph graph;
  lister.WalkFunction(base.value() + vv::test::kMiniCodeRva, graph, kCeiling);
  if (graph.Instructions.size() > kCeiling) __builtin_trap();
  for (const vv::FlowEdge& e : graph.Edges)
    if (e.From >= graph.Blocks.size() || e.To >= graph.Blocks.size()) __builtin_trap();
  std::string dot;
  vv::WriteFunctionDot(graph, {"F", true, lister.AddressDigits()}, dot);
  return 0;
}
