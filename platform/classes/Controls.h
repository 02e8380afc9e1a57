#pragma once
// What the pack's controls share with the class library's: colours, text
// alignment and layout, right-to-left modes, and a windowless control base
// painted on its parent's surface.

#include <QColor>
#include <QObject>
#include <QWidget>
#include <cstdint>

#include "platform/classes/Component.h"

namespace vv {

// 0x00BBGGRR for an RGB colour, 0xFF0000nn for system colour nn.
using TColor = std::uint32_t;
inline constexpr TColor clBtnFace = 0xFF00000F;
inline constexpr TColor clBtnShadow = 0xFF000010;
inline constexpr TColor clBtnHighlight = 0xFF000014;
QColor ColorToQColor(TColor color);

namespace ControlTypes {
Q_NAMESPACE
enum TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };
Q_ENUM_NS(TAlignment)
enum TTextLayout : std::uint8_t { tlTop, tlCenter, tlBottom };
Q_ENUM_NS(TTextLayout)
enum TBiDiMode : std::uint8_t {
  bdLeftToRight,
  bdRightToLeft,
  bdRightToLeftNoAlign,
  bdRightToLeftReadingOnly
};
Q_ENUM_NS(TBiDiMode)
}  // namespace ControlTypes
using namespace ControlTypes;

// Right-to-left as the class library decides it from BiDiMode (this system
// always offers right-to-left).
inline bool UseRightToLeftAlignment(TBiDiMode mode) { return mode == bdRightToLeft; }
inline bool UseRightToLeftReading(TBiDiMode mode) { return mode != bdLeftToRight; }

// A control without a window of its own: the parent's surface shows through
// wherever it does not paint.
class TGraphicControl : public QWidget, public IPersistent {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(vv::ControlTypes::TBiDiMode BiDiMode READ BiDiMode WRITE SetBiDiMode)
  Q_CLASSINFO("default:BiDiMode", "bdLeftToRight")

 public:
  explicit TGraphicControl(QWidget* parent = nullptr);

  int Left() const { return x(); }
  void SetLeft(int v) { move(v, y()); }
  int Top() const { return y(); }
  void SetTop(int v) { move(x(), v); }
  int Width() const { return width(); }
  void SetWidth(int v) { resize(v, height()); }
  int Height() const { return height(); }
  void SetHeight(int v) { resize(width(), v); }
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    setGeometry(ALeft, ATop, AWidth, AHeight);
  }

  TBiDiMode BiDiMode() const { return biDiMode_; }
  void SetBiDiMode(TBiDiMode mode);

 private:
  TBiDiMode biDiMode_ = bdLeftToRight;
};

}  // namespace vv
