/*
 * Places tool buttons at fixed spots and check boxes at their home rectangles, and lays the boxes
 * out again in Flow whenever a box is added, the bar is resized or the home height changes. Flow
 * keeps the boxes home while all fit, or else wraps them into rows under the buttons and fixes the
 * bar's height to match.
 */
#include "platform/views/ToolBar.h"

#include <QPainter>
#include <algorithm>

namespace vv {

namespace {
constexpr int kButtonSize = 38;
constexpr int kButtonTop = 3;
}  // namespace

// The image list is only pointed to; AddButton reads its size and pictures, and an index it lacks
// gives an empty icon.
TToolBar::TToolBar(QWidget* parent, const TImageList* images) : QFrame(parent), images_(images) {}

QToolButton* TToolBar::AddButton(const QString& name, int x, int imageIndex, const QString& hint) {
  auto* button = new QToolButton(this);
  button->setObjectName(name);
  button->setGeometry(x, kButtonTop, kButtonSize, kButtonSize);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setIconSize(QSize(images_->Width(), images_->Height()));
  button->setIcon(images_->Icon(imageIndex));
  button->setAutoRaise(true);  // flat until the mouse is over it
  button->setToolTip(hint);
  return button;
}

QCheckBox* TToolBar::AddCheckBox(const QString& name, const QRect& bounds, const QString& caption) {
  auto* box = new QCheckBox(caption, this);
  box->setObjectName(name);
  box->setGeometry(bounds);
  boxes_.emplace_back(box, bounds);
  Flow();
  return box;
}

void TToolBar::SetHomeHeight(int height) {
  homeHeight_ = height;
  Flow();
}

void TToolBar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  Flow();
}

void TToolBar::Flow() {
  const bool fits = std::all_of(boxes_.begin(), boxes_.end(), [this](const auto& b) {
    return b.second.right() < width();
  });
  int height = homeHeight_;
  if (fits || boxes_.empty()) {
    for (const auto& [box, home] : boxes_) box->setGeometry(home);
  } else {
    // Left to right from the first one's place, then on rows below the
    // buttons, each box at its own width.
    constexpr int kGap = 8, kRow = 20;
    int x = boxes_.front().second.left(), y = boxes_.front().second.top();
    for (const auto& [box, home] : boxes_) {
      // A box that would reach the right edge starts a new row at x 5, unless it already starts
      // one. For example, with a bar 300 wide, home height 42, and boxes 80 and 90 wide homed at x
      // 200 and 290, the first stays at x 200, the second goes to (5, 42), and the bar grows to
      // 62.
      if (x + home.width() >= width() && x > 5) {
        x = 5;
        y = y < homeHeight_ ? homeHeight_ : y + kRow;
      }
      box->setGeometry(QRect(QPoint(x, y), home.size()));
      x += home.width() + kGap;
    }
    if (y >= homeHeight_) height = y + kRow;
  }
  // A new height resizes the bar, which flows again at the same width and finds the same height.
  if (this->height() != height) setFixedHeight(height);
}

void TToolBar::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  // The groove: a dark line over a light one.
  QPainter p(this);
  p.setPen(palette().color(QPalette::Mid));
  p.drawLine(0, 0, width() - 1, 0);
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(0, 1, width() - 1, 1);
}

}  // namespace vv
