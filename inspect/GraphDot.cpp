/*
 * Appends a function graph's DOT text to a string: a title (marked when the walk was truncated),
 * then either a single node naming the section of an entry that is not code, or one box per block
 * named b plus its block index and one styled edge per flow edge. Every string from the image
 * passes through AppendQuoted, so it cannot close its label.
 */
#include "inspect/GraphDot.h"

#include "platform/text/AnsiCodePage.h"
#include "platform/text/Escape.h"

namespace vv {

namespace {

// Inside a DOT string: quotes and backslashes escaped, and control
// characters (a line break would still be a break) written as C escapes
// made harmless.
void AppendQuoted(std::string_view text, std::string& out) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      out += ' ';
    } else {
      out += c;
    }
  }
}

void AppendAddress(std::uint64_t address, int digits, std::string& out) {
  // Holds 16 characters, so digits must not exceed 16.
  char text[16];
  WriteHexDigits(address, digits, text);
  out.append(text, static_cast<std::size_t>(digits));
}

std::string_view EdgeAttributes(EdgeKind kind) {
  switch (kind) {
    case EdgeKind::FallThrough:
      return "label=\"fall-through\", color=\"#c0392b\", style=dashed";
    case EdgeKind::Taken:
      return "label=\"taken\", color=\"#1e8449\"";
    case EdgeKind::Switch:
      return "label=\"switch\", color=\"#2e5cb8\"";
  }
  // A value outside the three kinds gives empty attributes, written as [].
  return {};
}

}  // namespace

void WriteFunctionDot(const FunctionGraph& graph, const DotOptions& options, std::string& out) {
  out += "digraph \"";
  AppendQuoted(options.Name, out);
  out += "\" {\n  graph [labelloc=t, label=\"";
  AppendQuoted(options.Name, out);
  if (graph.Truncated) out += " (truncated at its ceiling)";
  out += "\"];\n  node [shape=box, fontname=\"monospace\", fontsize=10];\n";
  out += "  edge [fontname=\"sans-serif\", fontsize=8];\n";
  // An entry in a section that is not code gives only this data node, and the graph closes here
  // with no blocks or edges.
  if (!graph.DataSection.empty() || (graph.Blocks.empty() && !graph.DataBytes.empty())) {
    out += "  data [label=\"data in section ";
    AppendQuoted(Utf16ToUtf8(EscapeControls(AnsiToUnicode(graph.DataSection))), out);
    out += "\"];\n}\n";
    return;
  }
  for (std::size_t b = 0; b < graph.Blocks.size(); ++b) {
    const BasicBlock& block = graph.Blocks[b];
    out += "  b" + std::to_string(b) + " [label=\"";
    for (std::uint32_t i = block.First; i < block.First + block.Count; ++i) {
      const GraphInstruction& ins = graph.Instructions[i];
      AppendAddress(ins.Address, options.AddressDigits, out);
      out += "  ";
      AppendQuoted(graph.Text(ins), out);
      // An undecodable instruction always shows its byte, since its text alone does not say which
      // byte it was.
      if (options.WithOpcode || ins.Undecodable) {
        out += ';';
        const ByteView bytes = graph.Bytes(ins);
        const std::size_t at = out.size();
        // Two hex digits per byte, written straight into the grown string.
        out.resize(at + 2 * bytes.size());
        WriteHexBytes(bytes.data(), bytes.size(), out.data() + at);
      }
      if (ins.AnnotationLength != 0) {
        out += " ; ";
        AppendQuoted(Utf16ToUtf8(AnsiToUnicode(graph.Annotation(ins))), out);
      }
      // \l ends a DOT label line left-justified, so the block's lines align on the left.
      out += "\\l";
    }
    out += "\"";
    if (block.Start == graph.Entry) out += ", penwidth=2";
    out += "];\n";
  }
  for (const FlowEdge& e : graph.Edges) {
    out += "  b" + std::to_string(e.From) + " -> b" + std::to_string(e.To) + " [";
    out += EdgeAttributes(e.Kind);
    out += "];\n";
  }
  out += "}\n";
}

}  // namespace vv
