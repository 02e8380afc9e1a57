/*
 * Keeps a font's five attributes, converts them to and from Qt fonts, and reports changes. Each
 * setter and Assign compares before writing and calls Changed, which raises OnChange, only when a
 * value really differs; AssignQFont can also stay quiet. Heights cross to Qt as pixels: a point
 * size is scaled by the screen's logical resolution on the way in, and ToQFont clamps the
 * magnitude to kMaxPixels on the way out.
 */
#include "platform/classes/Font.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vv {

namespace {

// Heights are pixels at the screen's logical resolution, as the class
// library counts them (96 per inch on most desktops).
double LogicalDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Falls back to 96 when there is no screen or it reports no positive resolution.
  return screen != nullptr && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY()
                                                                : 96.0;
}

TFontStyles StyleOf(const QFont& f) {
  TFontStyles style;
  if (f.bold()) style |= fsBold;
  if (f.italic()) style |= fsItalic;
  if (f.underline()) style |= fsUnderline;
  if (f.strikeOut()) style |= fsStrikeOut;
  return style;
}

}  // namespace

// Takes the application font without notifying; colour and character set keep their member
// defaults.
TFont::TFont() { AssignQFont(QGuiApplication::font(), false); }

// Copies the attributes only: OnChange starts empty, so the copy never calls the original's
// holder, and the new QObject has no parent.
TFont::TFont(const TFont& other)
    : TPersistent(),
      charset_(other.charset_),
      color_(other.color_),
      height_(other.height_),
      name_(other.name_),
      style_(other.style_) {}

void TFont::Changed() {
  if (OnChange) OnChange();
}

void TFont::Assign(const TFont& Source) {
  // Assigning the font itself or an equal font raises no OnChange.
  if (&Source == this || Source == *this) return;
  charset_ = Source.charset_;
  color_ = Source.color_;
  height_ = Source.height_;
  name_ = Source.name_;
  style_ = Source.style_;
  Changed();
}

void TFont::AssignQFont(const QFont& Source, bool Notify) {
  int height = 0;
  // A pixel size becomes a negative character height as it is; a point size is converted, e.g. 9
  // pt at 96 per inch gives lround(12.0), stored as -12. A font with neither gets height 0.
  if (Source.pixelSize() > 0)
    height = -Source.pixelSize();
  else if (Source.pointSizeF() > 0)
    height = -static_cast<int>(std::lround(Source.pointSizeF() * LogicalDpi() / 72.0));
  const TFontStyles style = StyleOf(Source);
  // When face, height and style all match, nothing changes and nothing is raised, even with Notify
  // true.
  if (height == height_ && Source.family() == name_ && style == style_) return;
  height_ = height;
  name_ = Source.family();
  style_ = style;
  if (Notify) Changed();
}

QFont TFont::ToQFont() const {
  // Starts from the application font, so what this class does not hold follows it.
  QFont f = QGuiApplication::font();
  f.setFamily(name_);
  // In 64 bits: the height may be INT_MIN, whose magnitude no int holds.
  // A cell height is taken as the character height, a little larger than
  // the class library draws it.
  const std::int64_t pixels = std::llabs(static_cast<std::int64_t>(height_));
  // Height 0 keeps the application font's size; -11 and 11 both give 11 pixels, -5000 gives 2048.
  if (pixels != 0) f.setPixelSize(static_cast<int>(std::min<std::int64_t>(pixels, kMaxPixels)));
  f.setBold(style_.testFlag(fsBold));
  f.setItalic(style_.testFlag(fsItalic));
  f.setUnderline(style_.testFlag(fsUnderline));
  f.setStrikeOut(style_.testFlag(fsStrikeOut));
  return f;
}

void TFont::SetCharset(TFontCharset v) {
  if (v == charset_) return;
  charset_ = v;
  Changed();
}

void TFont::SetColor(TColor v) {
  if (v == color_) return;
  color_ = v;
  Changed();
}

void TFont::SetHeight(int v) {
  if (v == height_) return;
  height_ = v;
  Changed();
}

void TFont::SetName(const QString& v) {
  if (v == name_) return;
  name_ = v;
  Changed();
}

void TFont::SetStyle(TFontStyles v) {
  if (v == style_) return;
  style_ = v;
  Changed();
}

}  // namespace vv
