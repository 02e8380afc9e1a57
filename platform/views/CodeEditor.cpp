/*
 * Shows a read-only text, either numbered lines or a listing whose lines carry addresses. Beside
 * the text it keeps a gutter, tab-aligned columns, highlights for the caret line, a marked jump
 * target and search matches, and zoom. SetLines and SetListing both go through ShowText, which
 * drops old marks, measures the tab columns into tab stops, loads the text and resizes the gutter.
 * The gutter widget paints through PaintGutter and follows scrolling via updateRequest. Extra
 * selections are rebuilt when the caret, the scroll position or the match list changes. Mouse and
 * key handlers leave history navigation to the window and report activated lines through
 * callbacks.
 */
#include "platform/views/CodeEditor.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>

namespace vv {

namespace {

// This offset, the right gap and a 1-pixel border make up the gutter's width besides its digits.
constexpr int kGutterLeftOffset = 8;
constexpr int kGutterRightGap = 4;
constexpr int kTextPixels = 13;    // the code's font at zoom 0
constexpr int kGutterPixels = 11;  // the gutter's
// A column no wider than this many average characters: a long annotation
// does not push the bytes out of reach.
constexpr int kMaxColumnChars = 72;

// Used for the caret line in both the text and the gutter. kMarkedLine replaces it on a line a
// jump marked.
const QColor kCurrentLine(255, 255, 215);
const QColor kMarkedLine(200, 225, 255);
const QColor kMatch(255, 240, 120);
const QColor kCurrentMatch(255, 165, 60);

// The editor places this widget in its left viewport margin, and the widget hands its sizing and
// painting back to the editor.
class GutterArea : public QWidget {
 public:
  explicit GutterArea(TSynEdit* editor) : QWidget(editor), editor_(editor) {}
  QSize sizeHint() const override { return QSize(editor_->GutterWidth(), 0); }

 protected:
  void paintEvent(QPaintEvent* event) override { editor_->PaintGutter(event); }

 private:
  TSynEdit* editor_;
};

}  // namespace

TSynEdit::TSynEdit(QWidget* parent)
    : QPlainTextEdit(parent),
      gutter_(new GutterArea(this)),
      highlighter_(new TSynAsmSyn(document())) {
  highlighter_->setDocument(document());
  setReadOnly(true);
  // Read-only for the user, yet the caret shows and keys move and select.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setCursorWidth(1);  // the caret is a vertical line
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setFrameStyle(QFrame::Box | QFrame::Plain);  // flat border
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::white);
  setPalette(pal);
  // Fonts come before UpdateGutterWidth, because the gutter's width is measured in its own font.
  ApplyFonts();

  // In numbered mode, more lines can need more digits.
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { UpdateGutterWidth(); });
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    // A scroll moves the gutter by the same amount. Any other update repaints the matching band of
    // the gutter.
    if (dy != 0) {
      gutter_->scroll(0, dy);
    } else {
      gutter_->update(0, rect.y(), gutter_->width(), rect.height());
    }
  });
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    UpdateExtraSelections();
    gutter_->update();
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!matches_.empty()) UpdateExtraSelections();  // matches that came into sight
  });
  UpdateGutterWidth();
  UpdateExtraSelections();
}

void TSynEdit::ApplyFonts() {
  QFont f(QStringLiteral("宋体"));
  f.setPixelSize(std::max(4, kTextPixels + zoom_));
  f.setStyleHint(QFont::TypeWriter);
  setFont(f);
  QFont g(QStringLiteral("Courier New"));
  // The gutter grows with the text, in proportion.
  g.setPixelSize(std::max(4, kGutterPixels + zoom_ * kGutterPixels / kTextPixels));
  g.setStyleHint(QFont::Monospace);
  gutter_->setFont(g);
}

void TSynEdit::SetLines(const QStringList& lines) {
  addresses_.clear();
  numbered_ = true;
  ShowText(lines);
}

void TSynEdit::SetListing(const QStringList& lines, std::vector<std::uint64_t> addresses,
                          int digits) {
  addresses_ = std::move(addresses);
  // The addresses are padded with 0 or cut to the line count. A line with 0 gets no label in the
  // gutter, and LineOf never finds it.
  addresses_.resize(static_cast<std::size_t>(lines.size()));
  numbered_ = false;
  // Up to 16 hex digits, enough for a 64-bit address.
  digits_ = std::clamp(digits, 1, 16);
  ShowText(lines);
}

void TSynEdit::Clear() {
  addresses_.clear();
  numbered_ = false;
  ForgetMarks();
  clear();
  UpdateGutterWidth();
}

void TSynEdit::ForgetMarks() {
  marked_ = -1;
  matches_.clear();
  currentMatch_ = -1;
}

void TSynEdit::ShowText(const QStringList& lines) {
  // Marks and matches are line numbers in the old text.
  ForgetMarks();
  // Tab stops are set before the text is loaded, so the first layout already uses them.
  LayOutColumns(lines);
  setPlainText(lines.join(QLatin1Char('\n')));
  UpdateGutterWidth();
}

void TSynEdit::LayOutColumns(const QStringList& lines) {
  // Each column as wide as its widest part (up to a limit), with a gap.
  const QFontMetricsF metrics(font());
  const qreal gap = metrics.horizontalAdvance(QStringLiteral("   "));
  const qreal widest = metrics.averageCharWidth() * kMaxColumnChars;
  std::vector<qreal> widths;
  for (const QString& line : lines) {
    qsizetype from = 0;
    // Text before a line's n-th tab counts toward column n. Text after the last tab is not
    // measured, since it has no stop to its right.
    for (std::size_t column = 0;; ++column) {
      const qsizetype tab = line.indexOf(QLatin1Char('\t'), from);
      if (tab < 0) break;
      if (widths.size() <= column) widths.resize(column + 1, 0);
      // A column that has reached the cap is no longer measured.
      if (widths[column] < widest)
        widths[column] = std::max(widths[column], metrics.horizontalAdvance(line.mid(from, tab - from)));
      from = tab + 1;
    }
  }
  QList<qreal> stops;
  qreal at = 0;
  for (const qreal width : widths) {
    // Stops add up: widths 50 and 120 with a gap of 10 give stops at 60 and 190.
    at += std::min(width, widest) + gap;
    stops << at;
  }
  QTextOption option = document()->defaultTextOption();
  option.setTabArray(stops);
  // When no line has a tab, a stop every eight spaces applies.
  if (stops.isEmpty()) option.setTabStopDistance(metrics.horizontalAdvance(QLatin1Char(' ')) * 8);
  document()->setDefaultTextOption(option);
}

std::uint64_t TSynEdit::AddressOf(int line) const {
  if (line < 0 || static_cast<std::size_t>(line) >= addresses_.size()) return 0;
  return addresses_[static_cast<std::size_t>(line)];
}

int TSynEdit::LineOf(std::uint64_t address) const {
  // 0 means no address, so it is never searched for. The search is linear and returns the first
  // line carrying the address.
  if (address == 0) return -1;
  const auto it = std::find(addresses_.begin(), addresses_.end(), address);
  return it == addresses_.end() ? -1 : static_cast<int>(it - addresses_.begin());
}

void TSynEdit::GoToLine(int line, bool mark) {
  const QTextBlock block = document()->findBlockByNumber(line);
  // A line number outside the document does nothing.
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  setTextCursor(cursor);
  // In the middle of the view when it was out of sight, as a reader expects
  // of a jump.
  const QRect caret = cursorRect();
  if (!viewport()->rect().contains(caret)) centerCursor();
  horizontalScrollBar()->setValue(0);
  // The mark lasts only while the caret stays on this line. UpdateExtraSelections drops it once
  // the caret's line differs.
  marked_ = mark ? line : -1;
  UpdateExtraSelections();
}

void TSynEdit::SetZoom(int zoom) {
  zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  // An unchanged zoom returns before any relayout or callback.
  if (zoom == zoom_) return;
  zoom_ = zoom;
  // The top line is noted before the font changes and restored afterwards. QPlainTextEdit's
  // vertical scroll bar counts lines, so its value is a line number here.
  const int first = firstVisibleBlock().blockNumber();
  ApplyFonts();
  // The columns are measured in the new size.
  QStringList lines;
  // The columns are measured again from the document's own text, since the lines passed in earlier
  // are not kept.
  for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next()) lines << b.text();
  LayOutColumns(lines);
  UpdateGutterWidth();
  verticalScrollBar()->setValue(first);
  if (OnZoomChanged) OnZoomChanged(zoom_);
}

void TSynEdit::SetMatches(std::vector<Match> matches, int current) {
  matches_ = std::move(matches);
  // The current match is drawn even when it lies outside the visible lines.
  currentMatch_ = current;
  UpdateExtraSelections();
}

void TSynEdit::UpdateExtraSelections() {
  QList<QTextEdit::ExtraSelection> all;
  auto wholeLine = [this](const QTextCursor& at, const QColor& colour) {
    QTextEdit::ExtraSelection s;
    s.format.setBackground(colour);
    s.format.setProperty(QTextFormat::FullWidthSelection, true);
    s.cursor = at;
    s.cursor.clearSelection();
    return s;
  };
  const int current = textCursor().blockNumber();
  if (marked_ >= 0 && marked_ != current) marked_ = -1;  // the caret moved on
  // A single full-width highlight for the caret line: the mark colour while a jump mark stands,
  // the current-line colour otherwise.
  all << wholeLine(textCursor(), marked_ >= 0 ? kMarkedLine : kCurrentLine);
  // Matches in sight only: a search may find thousands.
  const int first = firstVisibleBlock().blockNumber();
  // The last visible line is estimated with two lines to spare: a 600-pixel viewport with 15-pixel
  // lines gives first + 42.
  const int last = first + viewport()->height() / std::max(1, fontMetrics().height()) + 2;
  for (std::size_t i = 0; i < matches_.size(); ++i) {
    const Match& m = matches_[i];
    const bool isCurrent = static_cast<int>(i) == currentMatch_;
    if (!isCurrent && (m.line < first || m.line > last)) continue;
    const QTextBlock block = document()->findBlockByNumber(m.line);
    if (!block.isValid()) continue;
    QTextEdit::ExtraSelection s;
    s.format.setBackground(isCurrent ? kCurrentMatch : kMatch);
    s.cursor = QTextCursor(block);
    s.cursor.setPosition(block.position() + m.start);
    // The end is kept below block.length() - 1, which stops the highlight at the end of the line's
    // text.
    s.cursor.setPosition(block.position() + std::min(m.start + m.length, block.length() - 1),
                         QTextCursor::KeepAnchor);
    all << s;
  }
  setExtraSelections(all);
}

int TSynEdit::GutterWidth() const {
  int digits = digits_;
  if (numbered_) {
    digits = 2;
    // Starts at 2, adds one per power of ten and then drops one, never going below 2. 9 lines give
    // 2 digits, 150 give 3 and 1000 give 4.
    for (int max = qMax(1, document()->blockCount()); max >= 10; max /= 10) ++digits;
    digits = qMax(digits - 1, 2);
  }
  return kGutterLeftOffset + gutter_->fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits +
         kGutterRightGap + 1;
}

void TSynEdit::UpdateGutterWidth() {
  // The left margin is reserved first, then the gutter is placed inside it.
  setViewportMargins(GutterWidth(), 0, 0, 0);
  const QRect cr = contentsRect();
  gutter_->setGeometry(QRect(cr.left(), cr.top(), GutterWidth(), cr.height()));
  gutter_->update();
}

void TSynEdit::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect cr = contentsRect();
  // Keeps the gutter as tall as the contents after a resize.
  gutter_->setGeometry(QRect(cr.left(), cr.top(), GutterWidth(), cr.height()));
}

void TSynEdit::PaintGutter(QPaintEvent* event) {
  QPainter p(gutter_);
  p.fillRect(event->rect(), Qt::white);
  p.setPen(QColor(192, 192, 192));  // the silver border line
  p.drawLine(gutter_->width() - 1, event->rect().top(), gutter_->width() - 1,
             event->rect().bottom());
  // Only the visible blocks are painted.
  QTextBlock block = firstVisibleBlock();
  // Block geometry is taken in viewport coordinates, so gutter rows line up with text rows.
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  int bottom = top + qRound(blockBoundingRect(block).height());
  const int numberWidth = gutter_->width() - kGutterLeftOffset - kGutterRightGap - 1;
  const int current = textCursor().blockNumber();
  const QFont normal = gutter_->font();
  QFont bold = normal;
  bold.setBold(true);
  while (block.isValid() && top <= event->rect().bottom()) {
    const int n = block.blockNumber();
    // Hidden blocks and blocks above the area to repaint are not drawn, but they still move top
    // down.
    if (block.isVisible() && bottom >= event->rect().top()) {
      QString label;
      if (numbered_) {
        label = QString::number(n + 1);
      } else if (const std::uint64_t address = AddressOf(n); address != 0) {
        // Zero-padded uppercase hex: 0x401000 with 8 digits shows as 00401000.
        label = QStringLiteral("%1").arg(address, digits_, 16, QLatin1Char('0')).toUpper();
      }
      if (n == current) {
        p.fillRect(0, top, gutter_->width() - 1, bottom - top, kCurrentLine);
        p.setFont(bold);
        p.setPen(QColor(0, 0, 128));
      } else {
        p.setFont(normal);
        p.setPen(Qt::black);
      }
      // A line without an address still gets the current-line background.
      if (!label.isEmpty())
        p.drawText(kGutterLeftOffset, top, numberWidth, bottom - top,
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    block = block.next();
    top = bottom;
    bottom = top + qRound(blockBoundingRect(block).height());
  }
}

void TSynEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseDoubleClickEvent(event);
  // The base handler runs first. The line reported is the one under the mouse.
  if (OnLineActivated && event->button() == Qt::LeftButton)
    OnLineActivated(cursorForPosition(event->position().toPoint()).blockNumber());
}

void TSynEdit::mousePressEvent(QMouseEvent* event) {
  // The mouse's back and forward buttons belong to the window.
  if (event->button() == Qt::BackButton || event->button() == Qt::ForwardButton) {
    // Ignored, so the press goes on to the parent widgets.
    event->ignore();
    return;
  }
  QPlainTextEdit::mousePressEvent(event);
  // Ctrl+click activates a line as a double click does.
  if (OnLineActivated && event->button() == Qt::LeftButton &&
      (event->modifiers() & Qt::ControlModifier) != 0)
    OnLineActivated(cursorForPosition(event->position().toPoint()).blockNumber());
}

namespace {
// Alt+Left and Alt+Right walk the window's history: the view neither moves
// its caret nor scrolls sideways for them.
bool IsHistoryKey(const QKeyEvent* key) {
  return (key->modifiers() & Qt::AltModifier) != 0 &&
         (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right);
}
}  // namespace

bool TSynEdit::event(QEvent* event) {
  // Ignoring the override lets the window's shortcuts for these keys fire instead of the editor
  // claiming them.
  if (event->type() == QEvent::ShortcutOverride && IsHistoryKey(static_cast<QKeyEvent*>(event))) {
    event->ignore();
    return false;
  }
  return QPlainTextEdit::event(event);
}

void TSynEdit::keyPressEvent(QKeyEvent* event) {
  // Should the key still arrive as a key press, it is ignored so it reaches the parent.
  if (IsHistoryKey(event)) {
    event->ignore();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TSynEdit::wheelEvent(QWheelEvent* event) {
  if ((event->modifiers() & Qt::ControlModifier) != 0) {
    // One wheel notch is 120 units, so smaller deltas round to no steps. The event is accepted
    // either way, and Ctrl+wheel never scrolls the text.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0) SetZoom(zoom_ + steps);
    event->accept();
    return;
  }
  QPlainTextEdit::wheelEvent(event);
}

QMimeData* TSynEdit::createMimeDataFromSelection() const {
  // OnCopyText supplies the text put into the mime data, instead of the selected text.
  if (!OnCopyText) return QPlainTextEdit::createMimeDataFromSelection();
  auto* data = new QMimeData;
  data->setText(OnCopyText());
  return data;
}

}  // namespace vv
