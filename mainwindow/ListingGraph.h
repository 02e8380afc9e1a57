#pragma once
// The graph of what the code view lists: its instructions cut into basic
// blocks where a branch of the listing lands, after a branch, a return or a
// trap, and where the listed code has a gap; edges for the branches that
// stay in the listing (taken) and for the way on to the next block (fall
// through). Each instruction is decoded once more to see where it goes.

#include <cstddef>

#include "mainwindow/Decoders.h"
#include "mainwindow/ListingDocument.h"
#include "platform/views/GraphView.h"

namespace vv {

class Process;

// A block shows at most this many lines and then says how many it leaves
// out: a run of data decoded as code is one block of thousands of lines.
inline constexpr std::size_t kMaxBlockLines = 300;

// With `readableTargets`, the names an instruction refers to are shown as
// readable C++ names, as in the code view.
TFlowGraph ListingGraph(const TListingDocument& listing, TDecoders& decoders,
                        const Process& process, int addressDigits, bool readableTargets);

}  // namespace vv
