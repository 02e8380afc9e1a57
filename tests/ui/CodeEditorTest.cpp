// The code view's highlighter styles and its gutter.

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextLayout>

#include "platform/views/CodeEditor.h"

namespace vv {
namespace {

// The colour and weight drawn at `column` of line `line`.
std::pair<QColor, bool> StyleAt(TSynEdit& editor, int line, int column) {
  const QTextBlock block = editor.document()->findBlockByNumber(line);
  for (const QTextLayout::FormatRange& r : block.layout()->formats())
    if (column >= r.start && column < r.start + r.length)
      return {r.format.foreground().color(), r.format.fontWeight() == QFont::Bold};
  return {QColor(), false};
}

TEST(CodeEditor, HighlightsListingLines) {
  TSynEdit editor(nullptr);
  editor.SetLines({QStringLiteral("mov dword ptr [esp+0x04], eax;C7442404"),
                   QStringLiteral("# a comment"), QStringLiteral("rep movsb")});
  const QColor comment(0, 128, 255), ident(191, 96, 0), key(0, 0, 128), number(128, 0, 128),
      symbol(244, 0, 122), space(0, 0, 64);
  struct Case {
    int line, column;
    QColor colour;
    bool bold;
  };
  const Case cases[] = {
      {0, 0, key, false},      // mov
      {0, 3, space, true},     // the space after it
      {0, 4, ident, true},     // dword
      {0, 14, symbol, true},   // [
      {0, 15, ident, true},    // esp
      {0, 19, number, true},   // 0x04
      {0, 23, symbol, true},   // ]
      {0, 30, comment, true},  // ";" starts the comment
      {0, 35, comment, true},  // ... to the end of the line
      {1, 0, comment, true},   // "#" too
      {2, 0, key, false},      // a prefix
      {2, 4, key, false},      // and the mnemonic after it
  };
  for (const Case& c : cases) {
    const auto [colour, bold] = StyleAt(editor, c.line, c.column);
    EXPECT_EQ(colour, c.colour) << c.line << ":" << c.column;
    EXPECT_EQ(bold, c.bold) << c.line << ":" << c.column;
  }
  EXPECT_TRUE(editor.isReadOnly());
  EXPECT_EQ(editor.font().pixelSize(), 13);
  EXPECT_EQ(editor.Gutter()->font().pixelSize(), 11);
  EXPECT_EQ(editor.Gutter()->font().family(), QStringLiteral("Courier New"));
}

}  // namespace
}  // namespace vv
