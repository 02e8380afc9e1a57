#pragma once
// The graph the view draws of a function: the walker's blocks, each with
// its instructions (address, text, what they name), and its edges as the
// walk found them (fall-through, taken, jump table).

#include <cstddef>

#include "mainwindow/ListingDocument.h"
#include "platform/views/GraphView.h"

namespace vv {

struct FunctionGraph;

// A block shows at most this many lines and then says how many it leaves
// out: a run of data decoded as code is one block of thousands of lines.
inline constexpr std::size_t kMaxBlockLines = 300;

// With `readableTargets`, the names an instruction refers to are shown as
// readable C++ names, as in the code view.
TFlowGraph FunctionFlowGraph(const FunctionGraph& graph, int addressDigits, bool readableTargets);

}  // namespace vv
