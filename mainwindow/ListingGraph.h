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

TFlowGraph ListingGraph(const TListingDocument& listing, TDecoders& decoders,
                        const Process& process, int addressDigits);

}  // namespace vv
