#pragma once
// The assembler highlighter: mnemonics as keys, registers and other words as
// identifiers, numbers, strings, symbols, and ";", "#" or a tab (the
// columns after an instruction) starting a comment that runs to the end of
// the line.

#include <QSet>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace vv {

class TSynAsmSyn : public QSyntaxHighlighter {
 public:
  explicit TSynAsmSyn(QObject* parent = nullptr);

  QTextCharFormat CommentAttri;
  QTextCharFormat IdentifierAttri;
  QTextCharFormat KeyAttri;
  QTextCharFormat NumberAttri;
  QTextCharFormat SpaceAttri;
  QTextCharFormat StringAttri;
  QTextCharFormat SymbolAttri;

 protected:
  void highlightBlock(const QString& text) override;
};

}  // namespace vv
