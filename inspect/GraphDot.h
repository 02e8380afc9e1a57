#pragma once
// A function's control-flow graph in Graphviz's DOT language: one box per
// basic block holding its instruction lines (address, text, bytes when
// asked, annotation), one edge per flow edge, marked and coloured by kind
// (fall-through, taken, switch). `dot -Tsvg` lays it out. The text is UTF-8,
// as DOT reads it; nothing from the image can end a quoted string.

#include <string>
#include <string_view>

#include "inspect/FunctionGraph.h"

namespace vv {

struct DotOptions {
  std::string_view Name;  // the graph's title: the export's name, UTF-8
  bool WithOpcode = true;
  int AddressDigits = 8;
};

// Appends the graph's DOT text to `out`.
void WriteFunctionDot(const FunctionGraph& graph, const DotOptions& options, std::string& out);

}  // namespace vv
