#pragma once
// Drawing and measuring text the way DrawTextW does, on a Qt painter and its
// font metrics: alignment, word breaks at the rectangle's width, tab
// expansion, the ampersand prefix, right-to-left reading, and measuring
// without drawing. Measuring and drawing share one layout, so the measured
// extent is the painted one.

#include <QColor>
#include <QFont>

#include "platform/winapi/WinTypes.h"

class QPainter;

namespace vv {

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

inline constexpr UINT DT_LEFT = 0x0;
inline constexpr UINT DT_CENTER = 0x1;
inline constexpr UINT DT_RIGHT = 0x2;
inline constexpr UINT DT_WORDBREAK = 0x10;
inline constexpr UINT DT_EXPANDTABS = 0x40;
inline constexpr UINT DT_CALCRECT = 0x400;
inline constexpr UINT DT_NOPREFIX = 0x800;
inline constexpr UINT DT_RTLREADING = 0x20000;

// A device context: the font and text colour text is drawn with, and the
// painter it is drawn on (none for the screen context, which only measures).
struct TDeviceContext {
  QPainter* Painter = nullptr;
  QFont Font;
  QColor TextColor = Qt::black;
};
using HDC = TDeviceContext*;

// Draws (or with DT_CALCRECT measures, writing the extent into *Rect) the
// first Count UTF-16 units of Text (all of it for -1). Returns the height of
// the text.
int DrawTextW(HDC DC, const char16_t* Text, int Count, TRect* Rect, UINT Format);
bool OffsetRect(TRect* Rect, int DX, int DY);

// The screen's context (window 0): it measures text in the default font.
HDC GetDC(HWND Wnd);
int ReleaseDC(HWND Wnd, HDC DC);

}  // namespace vv
