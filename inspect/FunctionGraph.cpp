#include "inspect/FunctionGraph.h"

#include <algorithm>
#include <tuple>

namespace vv {

namespace {

// Whether a block ends after the instruction: a branch, a return or a trap
// (one bit a flow), or bytes that are no instruction.
bool EndsBlock(const GraphInstruction& i) {
  constexpr unsigned kEnding = 1u << static_cast<unsigned>(InstructionFlow::Return) |
                               1u << static_cast<unsigned>(InstructionFlow::Jump) |
                               1u << static_cast<unsigned>(InstructionFlow::ConditionalJump) |
                               1u << static_cast<unsigned>(InstructionFlow::Trap);
  return i.Undecodable || ((kEnding >> static_cast<unsigned>(i.Flow)) & 1u) != 0;
}

}  // namespace

void FunctionGraph::CutIntoBlocks(std::vector<std::uint64_t>& leaders,
                                  std::vector<std::pair<std::uint64_t, std::uint64_t>>& switches,
                                  bool withEdges) {
  // Blocks: the instructions in address order, cut after every branch,
  // return or trap, before every place a branch lands, and wherever the
  // code is not contiguous.
  auto& ins = Instructions;
  auto byAddress = [](const GraphInstruction& a, const GraphInstruction& b) {
    return a.Address < b.Address;
  };
  if (!std::is_sorted(ins.begin(), ins.end(), byAddress))
    std::sort(ins.begin(), ins.end(), byAddress);
  std::sort(leaders.begin(), leaders.end());
  leaders.erase(std::unique(leaders.begin(), leaders.end()), leaders.end());
  // Both in address order: the leaders are met walking along. A block's
  // count and end are set when the next one starts, and for the last one
  // after the loop.
  auto lead = leaders.cbegin();
  const auto leadEnd = leaders.cend();
  std::uint64_t prevEnd = 0;
  bool prevEnds = true;
  auto close = [&](std::size_t next) {
    if (Blocks.empty()) return;
    BasicBlock& last = Blocks.back();
    last.Count = static_cast<std::uint32_t>(next - last.First);
    last.End = prevEnd;
  };
  for (std::size_t i = 0; i < ins.size(); ++i) {
    const GraphInstruction& cur = ins[i];
    const std::uint64_t at = cur.Address;
    while (lead != leadEnd && *lead < at) ++lead;
    const bool leader = lead != leadEnd && *lead == at;
    if (i > 0 && prevEnd > at)
      Notes.push_back({ins[i - 1].Address, WalkNoteKind::IntoInstruction, at, 0});
    if (leader || prevEnds || prevEnd != at) {
      close(i);
      BasicBlock& b = Blocks.emplace_back();
      b.Start = at;
      b.First = static_cast<std::uint32_t>(i);
      b.Targeted = leader;
    }
    prevEnd = at + cur.Length;
    prevEnds = EndsBlock(cur);
  }
  close(ins.size());
  // Notes come in the order the walk met them, which is address order for
  // most functions: sorted only when they are not.
  auto byPlace = [](const WalkNote& a, const WalkNote& b) { return a.At < b.At; };
  if (!std::is_sorted(Notes.begin(), Notes.end(), byPlace))
    std::stable_sort(Notes.begin(), Notes.end(), byPlace);
  if (!withEdges) return;
  std::sort(switches.begin(), switches.end());
  for (std::size_t b = 0; b < Blocks.size(); ++b) {
    const BasicBlock& block = Blocks[b];
    const GraphInstruction& last = ins[block.First + block.Count - 1];
    const auto from = static_cast<std::uint32_t>(b);
    auto edge = [&](std::uint64_t to, EdgeKind kind) {
      const std::size_t t = BlockAt(to);
      if (t < Blocks.size()) Edges.push_back({from, static_cast<std::uint32_t>(t), kind});
    };
    const bool fallsOn = !last.Undecodable && (last.Flow == InstructionFlow::Next ||
                                               last.Flow == InstructionFlow::Call ||
                                               last.Flow == InstructionFlow::ConditionalJump);
    if (fallsOn) {
      // Most often the next block; not where two decodings overlap.
      const std::uint64_t next = last.Address + last.Length;
      if (b + 1 < Blocks.size() && Blocks[b + 1].Start == next)
        Edges.push_back({from, from + 1, EdgeKind::FallThrough});
      else
        edge(next, EdgeKind::FallThrough);
    }
    if (last.FollowedTarget) edge(last.Target, EdgeKind::Taken);
    auto it = std::lower_bound(switches.begin(), switches.end(),
                               std::make_pair(last.Address, std::uint64_t{0}));
    for (; it != switches.end() && it->first == last.Address; ++it)
      edge(it->second, EdgeKind::Switch);
  }
  auto byEnds = [](const FlowEdge& a, const FlowEdge& b) {
    return std::tie(a.From, a.To, a.Kind) < std::tie(b.From, b.To, b.Kind);
  };
  if (!std::is_sorted(Edges.begin(), Edges.end(), byEnds))
    std::sort(Edges.begin(), Edges.end(), byEnds);
}

std::size_t FunctionGraph::BlockAt(std::uint64_t start) const {
  auto it = std::lower_bound(Blocks.begin(), Blocks.end(), start,
                             [](const BasicBlock& b, std::uint64_t s) { return b.Start < s; });
  return it != Blocks.end() && it->Start == start ? static_cast<std::size_t>(it - Blocks.begin())
                                                  : Blocks.size();
}

std::size_t FunctionGraph::BlockOf(std::size_t instruction) const {
  auto it = std::upper_bound(Blocks.begin(), Blocks.end(), instruction,
                             [](std::size_t i, const BasicBlock& b) { return i < b.First; });
  return it == Blocks.begin() ? Blocks.size() : static_cast<std::size_t>(it - Blocks.begin() - 1);
}

void FunctionGraph::Clear() {
  Entry = 0;
  Instructions.clear();
  Blocks.clear();
  Edges.clear();
  Notes.clear();
  Truncated = false;
  DataSection.clear();
  DataBytes.clear();
  Strings.clear();
}

}  // namespace vv
