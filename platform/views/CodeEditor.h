#pragma once
// The read-only code view: plain text with a gutter of line numbers on its
// left and the assembler highlighter.

#include <QPlainTextEdit>
#include <functional>

#include "platform/views/AsmHighlighter.h"

namespace vv {

class TSynEdit : public QPlainTextEdit {
 public:
  explicit TSynEdit(QWidget* parent);

  // Replaces the whole text with these lines.
  void SetLines(const QStringList& lines);
  void Clear() { clear(); }
  QString SelText() const { return textCursor().selectedText(); }
  int LineCount() const { return document()->blockCount(); }
  QString Line(int index) const { return document()->findBlockByNumber(index).text(); }

  // Raised with a line's number when it is double-clicked or Ctrl+clicked:
  // the window follows what the line names.
  std::function<void(int Line)> OnLineActivated;

  TSynAsmSyn* Highlighter() const { return highlighter_; }
  int GutterWidth() const;
  QWidget* Gutter() const { return gutter_; }
  void PaintGutter(QPaintEvent* event);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QWidget* gutter_;
  TSynAsmSyn* highlighter_;
};

}  // namespace vv
