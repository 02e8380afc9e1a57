#include "platform/views/AsmHighlighter.h"

namespace vv {

namespace {

QTextCharFormat Style(int r, int g, int b, bool bold) {
  QTextCharFormat f;
  f.setForeground(QColor(r, g, b));
  f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
  return f;
}

bool IsWordChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.');
}

}  // namespace

TSynAsmSyn::TSynAsmSyn(QObject* parent)
    : QSyntaxHighlighter(parent),
      CommentAttri(Style(0, 128, 255, true)),
      IdentifierAttri(Style(191, 96, 0, true)),
      KeyAttri(Style(0, 0, 128, false)),
      NumberAttri(Style(128, 0, 128, true)),
      SpaceAttri(Style(0, 0, 64, true)),
      StringAttri(Style(204, 204, 0, true)),
      SymbolAttri(Style(244, 0, 122, true)) {}

void TSynAsmSyn::highlightBlock(const QString& text) {
  const qsizetype n = text.size();
  bool first = true;  // the first word of a line is its mnemonic
  for (qsizetype i = 0; i < n;) {
    const QChar c = text[i];
    qsizetype j = i + 1;
    // A tab starts the columns after the instruction (what it names, its
    // bytes): the comment the report writes after ";".
    if (c == QLatin1Char(';') || c == QLatin1Char('#') || c == QLatin1Char('\t')) {
      setFormat(static_cast<int>(i), static_cast<int>(n - i), CommentAttri);
      return;
    }
    if (c.isSpace()) {
      while (j < n && text[j].isSpace()) ++j;
      setFormat(static_cast<int>(i), static_cast<int>(j - i), SpaceAttri);
    } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      while (j < n && text[j] != c) ++j;
      if (j < n) ++j;
      setFormat(static_cast<int>(i), static_cast<int>(j - i), StringAttri);
    } else if (c.isDigit()) {
      while (j < n && (text[j].isLetterOrNumber())) ++j;  // 0x1F, 10h
      setFormat(static_cast<int>(i), static_cast<int>(j - i), NumberAttri);
    } else if (IsWordChar(c)) {
      while (j < n && IsWordChar(text[j])) ++j;
      // Prefixes (lock, rep) and the mnemonic after them are keys.
      const QString word = text.mid(i, j - i);
      const bool prefix = word == QLatin1String("lock") || word.startsWith(QLatin1String("rep"));
      setFormat(static_cast<int>(i), static_cast<int>(j - i), first ? KeyAttri : IdentifierAttri);
      if (!prefix) first = false;
    } else {
      setFormat(static_cast<int>(i), 1, SymbolAttri);
    }
    i = j;
  }
}

}  // namespace vv
