#include "platform/views/ToolBar.h"

#include <QPainter>

namespace vv {

namespace {
constexpr int kButtonSize = 38;
constexpr int kButtonTop = 3;
}  // namespace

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
  return box;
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
