/*
 * Turns the walker's function graph into what the graph view draws. Each block gets one text line
 * per instruction, with a matching address list. The edges are copied with their kind mapped onto
 * the view's kinds.
 */
#include "mainwindow/ListingGraph.h"

#include <algorithm>

#include "inspect/FunctionGraph.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/winapi/QtText.h"

namespace vv {

TFlowGraph FunctionFlowGraph(const FunctionGraph& graph, int addressDigits, bool readableTargets) {
  TFlowGraph flow;
  flow.Blocks.reserve(graph.Blocks.size());
  for (const BasicBlock& block : graph.Blocks) {
    TFlowBlock& shown = flow.Blocks.emplace_back();
    // Long blocks are cut to kMaxBlockLines. The loop also stops at the end of Instructions, so a
    // block whose range runs past it shows fewer lines.
    const std::uint32_t count = std::min<std::uint32_t>(block.Count, kMaxBlockLines);
    for (std::uint32_t i = block.First; i < block.First + count && i < graph.Instructions.size();
         ++i) {
      const GraphInstruction& ins = graph.Instructions[i];
      // The address is zero-padded to addressDigits and upper-cased, e.g. 0x401000 with 8 digits
      // gives "00401000  ".
      QString text =
          QStringLiteral("%1  ").arg(ins.Address, addressDigits, 16, QLatin1Char('0')).toUpper() +
          QString::fromLatin1(graph.Text(ins).data(), static_cast<qsizetype>(graph.Text(ins).size()));
      if (const std::string_view named = graph.Annotation(ins); !named.empty()) {
        const std::u16string target = AnsiToUnicode(named);
        text += QStringLiteral(" ; ") + ToQString(readableTargets ? ReadableTarget(target) : target);
      }
      shown.Lines << text;
      shown.Addresses.push_back(ins.Address);
    }
    // The count line gets address 0, like a listing's comment line, so it is not taken as an
    // instruction.
    if (block.Count > count) {
      shown.Lines << QString::fromUtf16(u"; ... 另有 %1 行未显示").arg(block.Count - count);
      shown.Addresses.push_back(0);
    }
  }
  for (const FlowEdge& edge : graph.Edges) {
    // Edges that name a block out of range are dropped. Any kind other than Taken or Switch is
    // drawn as fall-through.
    if (edge.From >= flow.Blocks.size() || edge.To >= flow.Blocks.size()) continue;
    const TGraphEdgeKind kind = edge.Kind == EdgeKind::Taken    ? TGraphEdgeKind::Taken
                                : edge.Kind == EdgeKind::Switch ? TGraphEdgeKind::Switch
                                                                : TGraphEdgeKind::FallThrough;
    flow.Edges.push_back({edge.From, edge.To, kind});
  }
  return flow;
}

}  // namespace vv
