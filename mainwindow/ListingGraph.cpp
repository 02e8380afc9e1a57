#include "mainwindow/ListingGraph.h"

#include <algorithm>
#include <unordered_map>

#include "inspect/InstructionSet.h"
#include "platform/loader/Process.h"
#include "platform/winapi/QtText.h"

namespace vv {

TFlowGraph ListingGraph(const TListingDocument& listing, TDecoders& decoders,
                        const Process& process, int addressDigits, bool readableTargets) {
  struct Step {
    std::size_t line;
    std::uint64_t address, next;
    InstructionFlow flow;
    std::uint64_t target;  // 0: none
  };
  std::vector<Step> steps;
  std::unordered_map<std::uint64_t, std::size_t> stepAt;
  const std::vector<TListingLine>& lines = listing.Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint64_t at = lines[i].Address;
    if (at == 0) continue;
    DecodedInstruction instruction;
    const InstructionSet& set = decoders.At(at);
    const ByteView bytes = process.Memory().readUpTo(at, set.MaxLength());
    const int length = set.Decode(bytes, at, at, false, false, instruction);
    Step step{i, at, at + static_cast<std::uint64_t>(std::max(length, 1)),
              length > 0 ? instruction.Flow : InstructionFlow::Trap, 0};
    if (length > 0 && instruction.Target && !instruction.Indirect) step.target = *instruction.Target;
    stepAt.emplace(at, steps.size());
    steps.push_back(step);
  }
  TFlowGraph graph;
  if (steps.empty()) return graph;

  // Where blocks start.
  std::vector<bool> leader(steps.size(), false);
  leader[0] = true;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const bool branch = s.flow == InstructionFlow::Jump || s.flow == InstructionFlow::ConditionalJump;
    if (branch && s.target != 0)
      if (auto it = stepAt.find(s.target); it != stepAt.end()) leader[it->second] = true;
    if (i + 1 < steps.size() &&
        (branch || s.flow == InstructionFlow::Return || s.flow == InstructionFlow::Trap ||
         steps[i + 1].address != s.next))
      leader[i + 1] = true;
  }
  std::vector<std::size_t> blockOf(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (leader[i]) graph.Blocks.emplace_back();
    blockOf[i] = graph.Blocks.size() - 1;
  }
  // The block's lines: address, text and what it names, and the comment
  // lines of the listing that follow an instruction in it.
  std::vector<std::size_t> leftOut(graph.Blocks.size(), 0);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    TFlowBlock& block = graph.Blocks[blockOf[i]];
    const std::size_t last = i + 1 < steps.size() ? steps[i + 1].line : lines.size();
    for (std::size_t l = steps[i].line; l < last; ++l) {
      const TListingLine& line = lines[l];
      if (block.Addresses.size() >= kMaxBlockLines) {
        ++leftOut[blockOf[i]];
        continue;
      }
      if (line.Address == 0) {
        // A label names the block that starts there: the box says it.
        if (!line.Text.empty() && line.Text.back() == u':') continue;
        block.Lines << ToQString(line.Text);
        block.Addresses.push_back(0);
        continue;
      }
      QString text = QStringLiteral("%1  ").arg(line.Address, addressDigits, 16, QLatin1Char('0')).toUpper() +
                     ToQString(line.Text);
      if (!line.Target.empty())
        text += QStringLiteral(" ; ") +
                ToQString(readableTargets ? ReadableTarget(line.Target) : line.Target);
      block.Lines << text;
      block.Addresses.push_back(line.Address);
    }
  }
  for (std::size_t b = 0; b < graph.Blocks.size(); ++b)
    if (leftOut[b] != 0) {
      graph.Blocks[b].Lines << QString::fromUtf16(u"; ... 另有 %1 行未显示").arg(leftOut[b]);
      graph.Blocks[b].Addresses.push_back(0);
    }
  // Edges, from each block's last instruction.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool lastOfBlock = i + 1 == steps.size() || leader[i + 1];
    if (!lastOfBlock) continue;
    const Step& s = steps[i];
    const auto from = static_cast<std::uint32_t>(blockOf[i]);
    const bool branch = s.flow == InstructionFlow::Jump || s.flow == InstructionFlow::ConditionalJump;
    if (branch && s.target != 0)
      if (auto it = stepAt.find(s.target); it != stepAt.end() && leader[it->second])
        graph.Edges.push_back(
            {from, static_cast<std::uint32_t>(blockOf[it->second]), TGraphEdgeKind::Taken});
    const bool goesOn = s.flow == InstructionFlow::Next || s.flow == InstructionFlow::Call ||
                        s.flow == InstructionFlow::ConditionalJump;
    if (goesOn && i + 1 < steps.size() && steps[i + 1].address == s.next)
      graph.Edges.push_back(
          {from, static_cast<std::uint32_t>(blockOf[i + 1]), TGraphEdgeKind::FallThrough});
  }
  return graph;
}

}  // namespace vv
