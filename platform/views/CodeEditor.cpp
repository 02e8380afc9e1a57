#include "platform/views/CodeEditor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>

namespace vv {

namespace {

constexpr int kGutterLeftOffset = 8;
constexpr int kGutterRightGap = 4;

class GutterArea : public QWidget {
 public:
  explicit GutterArea(TSynEdit* editor) : QWidget(editor), editor_(editor) {
    QFont f(QStringLiteral("Courier New"));
    f.setPixelSize(11);
    f.setStyleHint(QFont::Monospace);
    setFont(f);
  }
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
  QFont f(QStringLiteral("宋体"));
  f.setPixelSize(13);
  f.setStyleHint(QFont::TypeWriter);
  setFont(f);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::white);
  setPalette(pal);

  connect(this, &QPlainTextEdit::blockCountChanged, this,
          [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    if (dy != 0) {
      gutter_->scroll(0, dy);
    } else {
      gutter_->update(0, rect.y(), gutter_->width(), rect.height());
    }
  });
  setViewportMargins(GutterWidth(), 0, 0, 0);
}

void TSynEdit::SetLines(const QStringList& lines) { setPlainText(lines.join(QLatin1Char('\n'))); }

int TSynEdit::GutterWidth() const {
  int digits = 1;
  for (int max = qMax(1, document()->blockCount()); max >= 10; max /= 10) ++digits;
  return kGutterLeftOffset +
         gutter_->fontMetrics().horizontalAdvance(QLatin1Char('9')) * qMax(digits, 2) +
         kGutterRightGap + 1;
}

void TSynEdit::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect cr = contentsRect();
  gutter_->setGeometry(QRect(cr.left(), cr.top(), GutterWidth(), cr.height()));
}

void TSynEdit::PaintGutter(QPaintEvent* event) {
  QPainter p(gutter_);
  p.fillRect(event->rect(), Qt::white);
  p.setPen(QColor(192, 192, 192));  // the silver border line
  p.drawLine(gutter_->width() - 1, event->rect().top(), gutter_->width() - 1,
             event->rect().bottom());
  p.setPen(Qt::black);
  // Only the visible blocks are painted.
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  int bottom = top + qRound(blockBoundingRect(block).height());
  const int numberWidth = gutter_->width() - kGutterLeftOffset - kGutterRightGap - 1;
  while (block.isValid() && top <= event->rect().bottom()) {
    if (block.isVisible() && bottom >= event->rect().top())
      p.drawText(kGutterLeftOffset, top, numberWidth, bottom - top,
                 Qt::AlignRight | Qt::AlignVCenter, QString::number(block.blockNumber() + 1));
    block = block.next();
    top = bottom;
    bottom = top + qRound(blockBoundingRect(block).height());
  }
}

void TSynEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseDoubleClickEvent(event);
  if (OnLineActivated && event->button() == Qt::LeftButton)
    OnLineActivated(cursorForPosition(event->position().toPoint()).blockNumber());
}

void TSynEdit::mousePressEvent(QMouseEvent* event) {
  QPlainTextEdit::mousePressEvent(event);
  if (OnLineActivated && event->button() == Qt::LeftButton &&
      (event->modifiers() & Qt::ControlModifier) != 0)
    OnLineActivated(cursorForPosition(event->position().toPoint()).blockNumber());
}

}  // namespace vv
