/*
 * Maps stored colour values to Qt colours and implements the windowless control base, whose
 * BiDiMode setter repaints only on a real change.
 */
#include "platform/classes/Controls.h"

#include <QApplication>
#include <QPalette>

namespace vv {

QColor ColorToQColor(TColor color) {
  // A top byte of 0xFF marks a system colour: its low byte picks a role in the application
  // palette, read anew at each call.
  if ((color & 0xFF000000u) == 0xFF000000u) {
    const QPalette pal = QApplication::palette();
    switch (color & 0xFF) {
      case 0x10:  // COLOR_BTNSHADOW
        return pal.color(QPalette::Dark);
      case 0x14:  // COLOR_BTNHIGHLIGHT
        return pal.color(QPalette::Light);
      case 0x12:  // COLOR_BTNTEXT
        return pal.color(QPalette::ButtonText);
      case 0x05:  // COLOR_WINDOW
        return pal.color(QPalette::Base);
      case 0x08:  // COLOR_WINDOWTEXT
        return pal.color(QPalette::WindowText);
      default:  // COLOR_BTNFACE and the rest
        return pal.color(QPalette::Button);
    }
  }
  // An RGB colour keeps red in the low byte, so 0x000000FF gives QColor(255, 0, 0); any top byte
  // other than 0xFF is ignored.
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

TGraphicControl::TGraphicControl(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(false);  // transparent: the parent paints behind it
}

void TGraphicControl::SetBiDiMode(TBiDiMode mode) {
  // An equal mode returns early, so no repaint is queued for nothing.
  if (biDiMode_ == mode) return;
  biDiMode_ = mode;
  update();
}

}  // namespace vv
