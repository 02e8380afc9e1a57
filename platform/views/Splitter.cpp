/*
 * Replaces the splitter's bar with a handle that paints a hot spot and an arrow, and turns a left
 * click on that spot into ToggleHotSpot instead of a drag. The handle asks the splitter for the
 * spot's rectangle and for closed_ each time it paints.
 */
#include "platform/views/Splitter.h"

#include <QMouseEvent>
#include <QPainter>

namespace vv {

namespace {

constexpr int kHotSpotLength = 60;

class HotSpotHandle : public QSplitterHandle {
 public:
  HotSpotHandle(Qt::Orientation o, TSplitter* parent)
      : QSplitterHandle(o, parent), owner_(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    const QRect spot = owner_->HotSpotRect();
    p.fillRect(spot, palette().color(QPalette::Mid));
    // A small arrow that points where a click moves the bar.
    p.setPen(palette().color(QPalette::ButtonText));
    const int cx = spot.center().x();
    const int cy = spot.center().y();
    const int dir = owner_->HotSpotClosed() ? 1 : -1;
    // Three vertical strokes of height 1, 3 and 5 form the arrow; closed, they widen leftwards so
    // it points right, and open, rightwards so it points left.
    for (int i = 0; i < 3; ++i) p.drawLine(cx - dir * i, cy - i, cx - dir * i, cy + i);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && owner_->HotSpotRect().contains(e->position().toPoint())) {
      owner_->ToggleHotSpot();
      update();
      // Returning without the base handler keeps the click from starting a drag.
      return;
    }
    QSplitterHandle::mousePressEvent(e);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    setCursor(owner_->HotSpotRect().contains(e->position().toPoint()) ? Qt::PointingHandCursor
                                                                      : Qt::SplitHCursor);
    QSplitterHandle::mouseMoveEvent(e);
  }

 private:
  TSplitter* owner_;
};

}  // namespace

TSplitter::TSplitter(QWidget* parent, QWidget* left, QWidget* right, int position, int barWidth)
    : QSplitter(Qt::Horizontal, parent) {
  setHandleWidth(barWidth);
  setChildrenCollapsible(true);
  addWidget(left);
  addWidget(right);
  setStretchFactor(0, 0);  // the tree pane keeps its width
  setStretchFactor(1, 1);
  setSizes({position, 1000});
  // Tracking on the one bar between the panes lets mouseMoveEvent change the cursor over the hot
  // spot with no button held.
  handle(1)->setMouseTracking(true);
}

QSplitterHandle* TSplitter::createHandle() { return new HotSpotHandle(orientation(), this); }

QRect TSplitter::HotSpotRect() const {
  const QSplitterHandle* bar = handle(1);
  const int h = bar != nullptr ? bar->height() : 0;
  // Centred along the bar: a bar 400 high gives a spot from y 170 to 229, and a bar shorter than
  // 60 puts its top above 0.
  return QRect(0, (h - kHotSpotLength) / 2, handleWidth(), kHotSpotLength);
}

void TSplitter::ToggleHotSpot() {
  QList<int> s = sizes();
  const int total = s.value(0) + s.value(1);
  if (!closed_) {
    // The left width is saved before folding and given back on opening, while the right pane takes
    // the rest of the current total.
    restoreWidth_ = s.value(0);
    setSizes({0, total});
  } else {
    setSizes({restoreWidth_, total - restoreWidth_});
  }
  closed_ = !closed_;
  if (QSplitterHandle* bar = handle(1)) bar->update();
}

}  // namespace vv
