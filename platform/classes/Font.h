#pragma once
// A font as the class library describes one: face name, height, colour,
// style and character set. A form stores it as one property with five
// parts (TextFont.Charset = DEFAULT_CHARSET, TextFont.Color = 0,
// TextFont.Height = -11, TextFont.Name = 'Tahoma', TextFont.Style = []);
// controls draw with the Qt font it stands for.

#include <QFont>
#include <QString>
#include <cstdint>
#include <functional>

#include "platform/classes/Component.h"
#include "platform/classes/Controls.h"

namespace vv {

namespace FontTypes {
Q_NAMESPACE
enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
Q_FLAG_NS(TFontStyles)

// The character sets a font can name; Qt chooses glyphs by the text itself,
// so the set is kept and stored but does not change what is drawn.
enum TFontCharset : std::uint8_t {
  ANSI_CHARSET = 0,
  DEFAULT_CHARSET = 1,
  SYMBOL_CHARSET = 2,
  MAC_CHARSET = 77,
  SHIFTJIS_CHARSET = 128,
  HANGEUL_CHARSET = 129,
  JOHAB_CHARSET = 130,
  GB2312_CHARSET = 134,
  CHINESEBIG5_CHARSET = 136,
  GREEK_CHARSET = 161,
  TURKISH_CHARSET = 162,
  VIETNAMESE_CHARSET = 163,
  HEBREW_CHARSET = 177,
  ARABIC_CHARSET = 178,
  BALTIC_CHARSET = 186,
  RUSSIAN_CHARSET = 204,
  THAI_CHARSET = 222,
  EASTEUROPE_CHARSET = 238,
  OEM_CHARSET = 255,
};
Q_ENUM_NS(TFontCharset)
}  // namespace FontTypes
Q_DECLARE_OPERATORS_FOR_FLAGS(FontTypes::TFontStyles)
using namespace FontTypes;

inline constexpr TColor clWindowText = 0xFF000008;

class TFont : public TPersistent {
  Q_OBJECT
  Q_PROPERTY(vv::FontTypes::TFontCharset Charset READ Charset WRITE SetCharset)
  Q_PROPERTY(uint Color READ Color WRITE SetColor)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QString Name READ Name WRITE SetName)
  Q_PROPERTY(vv::FontTypes::TFontStyles Style READ Style WRITE SetStyle)

 public:
  // The library's default font: the application's face and size, the
  // window-text colour, the default character set.
  TFont();
  TFont(const TFont& other);
  TFont& operator=(const TFont& other) {
    Assign(other);
    return *this;
  }

  // Raised after any attribute changed (not for a write of the same value).
  std::function<void()> OnChange;

  // Takes every attribute of Source, with one change notification.
  void Assign(const TFont& Source);
  // Takes face, height and style of a Qt font; colour and character set
  // stay. `Notify` false keeps OnChange quiet (the holder already knows).
  void AssignQFont(const QFont& Source, bool Notify = true);
  // The Qt font for drawing. A height is applied within 1 .. kMaxPixels:
  // a form may hold any 32-bit height, no screen needs a bigger glyph.
  QFont ToQFont() const;
  static constexpr int kMaxPixels = 2048;

  TFontCharset Charset() const { return charset_; }
  void SetCharset(TFontCharset v);
  TColor Color() const { return color_; }
  void SetColor(TColor v);
  // Negative: the character height in pixels; positive: the cell height
  // (character and internal leading); 0: the default size.
  int Height() const { return height_; }
  void SetHeight(int v);
  const QString& Name() const { return name_; }
  void SetName(const QString& v);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles v);

  bool operator==(const TFont& other) const {
    return charset_ == other.charset_ && color_ == other.color_ && height_ == other.height_ &&
           name_ == other.name_ && style_ == other.style_;
  }

 private:
  void Changed();

  TFontCharset charset_ = DEFAULT_CHARSET;
  TColor color_ = clWindowText;
  int height_ = 0;
  QString name_;
  TFontStyles style_;
};

}  // namespace vv
