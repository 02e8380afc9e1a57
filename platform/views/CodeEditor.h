#pragma once
// The read-only code view: plain text with a gutter on its left and the
// assembler highlighter. A listing's lines carry their addresses, which the
// gutter shows in place of line numbers, and their parts (text, annotation,
// bytes) separated by tabs, which the view aligns in columns. The current
// line is highlighted; the view zooms by steps.

#include <QPlainTextEdit>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/views/AsmHighlighter.h"

namespace vv {

class TSynEdit : public QPlainTextEdit {
 public:
  explicit TSynEdit(QWidget* parent);

  // Replaces the whole text with these lines; the gutter numbers them.
  void SetLines(const QStringList& lines);
  // Replaces the whole text with a listing: one address per line (0: a line
  // without one), shown in the gutter with `digits` hexadecimal digits.
  // Tabs separate a line's columns.
  void SetListing(const QStringList& lines, std::vector<std::uint64_t> addresses, int digits);
  void Clear();
  QString SelText() const { return textCursor().selectedText(); }
  int LineCount() const { return document()->blockCount(); }
  QString Line(int index) const { return document()->findBlockByNumber(index).text(); }
  // The address the gutter shows for a line; 0 when it shows none.
  std::uint64_t AddressOf(int line) const;
  // The first line showing `address`; -1 when none does.
  int LineOf(std::uint64_t address) const;
  int CurrentLine() const { return textCursor().blockNumber(); }
  // Puts the caret at the start of `line`, scrolls it into the middle of the
  // view when it is not in sight, and marks it for a moment.
  void GoToLine(int line, bool mark);

  // Zoom, in steps of one pixel of the font's height from the standard size.
  static constexpr int kMinZoom = -6;
  static constexpr int kMaxZoom = 24;
  int Zoom() const { return zoom_; }
  void SetZoom(int zoom);
  std::function<void(int Zoom)> OnZoomChanged;

  // Matches drawn over the text (a search's), and the one the search stands
  // on in a stronger colour; -1 for none.
  struct Match {
    int line, start, length;
  };
  void SetMatches(std::vector<Match> matches, int current);

  // Raised with a line's number when it is double-clicked or Ctrl+clicked:
  // the window follows what the line names.
  std::function<void(int Line)> OnLineActivated;
  // What a copy of the selection puts on the clipboard; the selected text
  // as shown when not assigned.
  std::function<QString()> OnCopyText;

  TSynAsmSyn* Highlighter() const { return highlighter_; }
  int GutterWidth() const;
  QWidget* Gutter() const { return gutter_; }
  void PaintGutter(QPaintEvent* event);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  void ApplyFonts();
  // A new text: no line marked, no match found yet.
  void ForgetMarks();
  // Lays out and shows a new text.
  void ShowText(const QStringList& lines);
  void LayOutColumns(const QStringList& lines);
  void UpdateGutterWidth();
  void UpdateExtraSelections();

  QWidget* gutter_;
  TSynAsmSyn* highlighter_;
  std::vector<std::uint64_t> addresses_;
  bool numbered_ = false;  // plain lines: the gutter numbers them
  int digits_ = 8;
  int zoom_ = 0;
  std::vector<Match> matches_;
  int currentMatch_ = -1;
  int marked_ = -1;  // the line a jump landed on
};

}  // namespace vv
