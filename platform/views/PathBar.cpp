/*
 * Paints its captions in one row from left to right, with the separator glyph between neighbours;
 * SetItems and SetCaption only store captions and schedule a repaint, and each paint measures the
 * texts afresh.
 */
#include "platform/views/PathBar.h"

#include <QPainter>

namespace vv {

namespace {
constexpr int kItemGap = 6;
const QString kSeparator = QStringLiteral(">");
}  // namespace

TPathBar::TPathBar(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSize(8);
  setFont(f);
}

void TPathBar::SetItems(const QStringList& captions) {
  items_ = captions;
  update();
}

void TPathBar::SetCaption(int index, const QString& caption) {
  // An index out of range or an unchanged caption is ignored, sparing a repaint.
  if (index < 0 || index >= items_.size() || items_[index] == caption) return;
  items_[index] = caption;
  update();
}

void TPathBar::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics fm(font());
  // Each caption and separator is followed by a 6-pixel gap: captions 30 and 40 wide with a 5-wide
  // separator start 6 and 53 pixels in.
  int x = contentsRect().left() + kItemGap;
  const QRect area = contentsRect();
  for (int i = 0; i < items_.size(); ++i) {
    if (i > 0) {
      p.drawText(QRect(x, area.top(), fm.horizontalAdvance(kSeparator), area.height()),
                 Qt::AlignVCenter, kSeparator);
      x += fm.horizontalAdvance(kSeparator) + kItemGap;
    }
    const int w = fm.horizontalAdvance(items_[i]);
    p.drawText(QRect(x, area.top(), w, area.height()), Qt::AlignVCenter, items_[i]);
    x += w + kItemGap;
  }
}

}  // namespace vv
