#pragma once
// The pack's label controls: a label that opens a link when clicked, and a
// multi-line text label that sizes itself to its text.

#include <QFont>
#include <QLabel>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/classes/Controls.h"
#include "platform/winapi/DrawText.h"
#include "platform/classes/Font.h"
#include "platform/classes/Strings.h"

namespace vv {

namespace KvStdCtrlsTypes {
Q_NAMESPACE
enum TkvLinkType : std::uint8_t { TyURL, TyMail, TyExe, TyFolder };
Q_ENUM_NS(TkvLinkType)
}  // namespace KvStdCtrlsTypes
using namespace KvStdCtrlsTypes;

// Whether `value` suits a link type, the file system asked now.
bool LinkAccepted(TkvLinkType type, const std::u16string& value);

// Where the link label points when nothing else was chosen.
inline constexpr char16_t kDefaultLink[] = u"https://vevarezuroz.example/";

// Cursor values as the class library numbers them (crDefault 0, crHandPoint
// -21, ...); crDefault leaves the cursor to the parent.
using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crHandPoint = -21;
void ApplyCursor(QWidget& Control, TCursor Cursor);

// Writing Visible, as both labels do it: shown or hidden on its window, and
// only marked visible while it has none, so a label read from a form never
// opens as a window of its own. `Visible` is the control's flag, which its
// setVisible keeps.
void SetControlVisible(QWidget& Control, bool& Visible, bool Value);

// The cursor and hint properties both labels have, applied to the control
// that carries them. Writing ShowHint ends following the parent; following
// it again means no hint (the windows that hold these labels show none).
struct TControlHints {
  TCursor Cursor = crDefault;
  QString Hint;
  bool ShowHint = false;
  bool ParentShowHint = true;

  void SetCursor(QWidget& Control, TCursor v);
  void SetHint(QWidget& Control, const QString& v);
  void SetShowHint(QWidget& Control, bool v);
  void SetParentShowHint(QWidget& Control, bool v);
};

class TkvLabelLink : public QLabel, public IPersistent {
  Q_OBJECT
  Q_PROPERTY(int Tag READ Tag WRITE SetTag)
  Q_PROPERTY(int Left READ x WRITE SetLeft)
  Q_PROPERTY(int Top READ y WRITE SetTop)
  Q_PROPERTY(int Width READ width WRITE SetWidth)
  Q_PROPERTY(int Height READ height WRITE SetHeight)
  Q_PROPERTY(int Cursor READ Cursor WRITE SetCursor)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
  Q_PROPERTY(vv::ControlTypes::TAlignment Alignment READ Alignment WRITE SetAlignment)
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
  Q_PROPERTY(vv::ControlTypes::TBiDiMode BiDiMode READ BiDiMode WRITE SetBiDiMode)
  Q_PROPERTY(QString Caption READ text WRITE SetCaption)
  Q_PROPERTY(uint Color READ Color WRITE SetColor)
  Q_PROPERTY(bool ParentColor READ ParentColor WRITE SetParentColor)
  Q_PROPERTY(bool ParentShowHint READ ParentShowHint WRITE SetParentShowHint)
  Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)
  Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
  Q_PROPERTY(vv::ControlTypes::TTextLayout Layout READ Layout WRITE SetLayout)
  Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
  Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
  Q_PROPERTY(QString About READ AboutQ WRITE SetAboutQ)
  Q_PROPERTY(vv::KvStdCtrlsTypes::TkvLinkType LinkType READ LinkType WRITE SetLinkType)
  Q_PROPERTY(QString Link READ LinkQ WRITE SetLinkQ)
  Q_PROPERTY(int FontSize READ FontSize WRITE SetFontSize)
  Q_PROPERTY(uint FontColor READ FontColor WRITE SetFontColor)
  Q_PROPERTY(uint EnterFontColor READ EnterFontColor WRITE SetEnterFontColor)
  Q_PROPERTY(QString Browser READ BrowserQ WRITE SetBrowserQ)
  Q_CLASSINFO("default:Tag", "0")
  Q_CLASSINFO("default:Cursor", "0")
  Q_CLASSINFO("default:Alignment", "taLeftJustify")
  Q_CLASSINFO("default:AutoSize", "True")
  Q_CLASSINFO("default:BiDiMode", "bdLeftToRight")
  Q_CLASSINFO("default:ParentColor", "True")
  Q_CLASSINFO("default:ParentShowHint", "True")
  Q_CLASSINFO("default:ShowHint", "False")
  Q_CLASSINFO("default:Transparent", "False")
  Q_CLASSINFO("default:Layout", "tlTop")
  Q_CLASSINFO("default:Visible", "True")
  Q_CLASSINFO("default:WordWrap", "False")

 public:
  explicit TkvLabelLink(QWidget* AOwner = nullptr);
  ~TkvLabelLink() override;

  // Opens the link as its type says.
  void Click();

  TkvLinkType LinkType() const { return FLinkType; }
  void SetLinkType(TkvLinkType Value);
  const std::u16string& Link() const { return FLink; }
  void SetLink(const std::u16string& Value);
  int FontSize() const { return FFontSize; }
  void SetFontSize(int Value);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor Value);
  TColor EnterFontColor() const { return FEnterFontColor; }
  void SetEnterFontColor(TColor Value) { FEnterFontColor = Value; }
  const std::u16string& Browser() const { return FBrowser; }
  void SetBrowser(const std::u16string& Value) { FBrowser = Value; }
  const std::u16string& About() const { return FAbout; }
  void SetAbout(const std::u16string& Value) { FAbout = Value; }

  // The label control's own properties.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool Value);
  void SetCaption(const QString& Caption);
  void SetLeft(int v) { move(v, y()); }
  void SetTop(int v) { move(x(), v); }
  void SetWidth(int v) { resize(v, height()); }
  void SetHeight(int v) { resize(width(), v); }
  int Tag() const { return FTag; }
  void SetTag(int v) { FTag = v; }
  TCursor Cursor() const { return FHints.Cursor; }
  void SetCursor(TCursor v) { FHints.SetCursor(*this, v); }
  const QString& Hint() const { return FHints.Hint; }
  void SetHint(const QString& v) { FHints.SetHint(*this, v); }
  bool ShowHint() const { return FHints.ShowHint; }
  void SetShowHint(bool v) { FHints.SetShowHint(*this, v); }
  bool ParentShowHint() const { return FHints.ParentShowHint; }
  void SetParentShowHint(bool v) { FHints.SetParentShowHint(*this, v); }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout v);
  TBiDiMode BiDiMode() const { return FBiDiMode; }
  void SetBiDiMode(TBiDiMode v);
  // The background: the parent's colour while ParentColor, else Color;
  // none at all while Transparent. Writing Color ends ParentColor.
  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool v);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v);
  bool WordWrap() const { return wordWrap(); }
  void SetWordWrap(bool v);
  // Visible unless hidden; a label without a parent is only marked.
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { SetControlVisible(*this, FVisible, v); }
  void setVisible(bool visible) override;

  bool PropertyStored(const char* Name) const override;

  std::function<void(QObject* Sender)> OnClick;  // for derived controls

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString AboutQ() const;
  void SetAboutQ(const QString& v);
  QString LinkQ() const;
  void SetLinkQ(const QString& v);
  QString BrowserQ() const;
  void SetBrowserQ(const QString& v);
  void ApplyFont(TColor color, bool underline);
  void ApplyPalette(TColor text);
  void ApplyAlignment();
  void Fit();

  std::u16string FAbout;
  TkvLinkType FLinkType = TyURL;
  std::u16string FLink;
  int FFontSize = 0;
  TColor FFontColor = 0;
  TColor FEnterFontColor = 0;
  std::u16string FBrowser;
  bool autoSize_ = true;
  int FTag = 0;
  TControlHints FHints;
  TAlignment FAlignment = taLeftJustify;
  TTextLayout FLayout = tlTop;
  TBiDiMode FBiDiMode = bdLeftToRight;
  TColor FColor = clBtnFace;
  bool FParentColor = true;
  bool FTransparent = false;
  bool FVisible = true;
  TColor shownText_ = 0;  // the text colour now: at rest or under the mouse
};

class TkvLabelText : public TGraphicControl {
  Q_OBJECT
  Q_PROPERTY(int Tag READ Tag WRITE SetTag)
  Q_PROPERTY(int Cursor READ Cursor WRITE SetCursor)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QStringList Lines READ LinesQ WRITE SetLines)
  Q_PROPERTY(vv::TFont* DefaultFont READ DefaultFontObject)
  Q_PROPERTY(vv::TFont* Font READ FontObject)
  Q_PROPERTY(vv::ControlTypes::TAlignment Alignment READ Alignment WRITE SetAlignment)
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
  Q_PROPERTY(vv::ControlTypes::TTextLayout Layout READ Layout WRITE SetLayout)
  Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(bool ParentFont READ ParentFont WRITE SetParentFont)
  Q_PROPERTY(bool ParentShowHint READ ParentShowHint WRITE SetParentShowHint)
  Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)
  Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
  Q_PROPERTY(QString About READ AboutQ WRITE SetAboutQ)
  Q_CLASSINFO("default:Tag", "0")
  Q_CLASSINFO("default:Cursor", "0")
  Q_CLASSINFO("default:Alignment", "taLeftJustify")
  Q_CLASSINFO("default:AutoSize", "True")
  Q_CLASSINFO("default:Layout", "tlTop")
  Q_CLASSINFO("default:WordWrap", "False")
  Q_CLASSINFO("default:Enabled", "True")
  Q_CLASSINFO("default:ParentFont", "True")
  Q_CLASSINFO("default:ParentShowHint", "True")
  Q_CLASSINFO("default:ShowHint", "False")
  Q_CLASSINFO("default:Visible", "True")

 public:
  explicit TkvLabelText(QWidget* AOwner = nullptr);
  ~TkvLabelText() override;

  // Fits the bounds to the text when AutoSize is on (not while reading a form).
  virtual void FitToText();

  // The lines, changed in place by whoever holds them: every change refits
  // the label (while AutoSize) and repaints it.
  TStringList& Lines() { return FLines; }
  const TStringList& Lines() const { return FLines; }
  // Copies the lines, then repaints at once.
  void SetLines(const QStringList& Value);
  // Every line followed by CR LF.
  QString Text() const { return FLines.Text(); }

  // The font the text is drawn in; any change of it refits and repaints.
  // Writing it (or drawing with setFont) ends ParentFont.
  TFont& Font() { return FFont; }
  bool ParentFont() const { return !testAttribute(Qt::WA_SetFont); }
  void SetParentFont(bool Value);
  TFont& DefaultFont() { return FDefaultFont; }
  void SetDefaultFont(const TFont& Value) { FDefaultFont.Assign(Value); }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value) { FAutoSize = Value; }
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  const std::u16string& About() const { return FAbout; }
  void SetAbout(const std::u16string& Value) { FAbout = Value; }

  // The control's own properties.
  int Tag() const { return FTag; }
  void SetTag(int v) { FTag = v; }
  TCursor Cursor() const { return FHints.Cursor; }
  void SetCursor(TCursor v) { FHints.SetCursor(*this, v); }
  const QString& Hint() const { return FHints.Hint; }
  void SetHint(const QString& v) { FHints.SetHint(*this, v); }
  bool ShowHint() const { return FHints.ShowHint; }
  void SetShowHint(bool v) { FHints.SetShowHint(*this, v); }
  bool ParentShowHint() const { return FHints.ParentShowHint; }
  void SetParentShowHint(bool v) { FHints.SetParentShowHint(*this, v); }
  // Disabled by itself, not by a disabled parent.
  bool Enabled() const { return !testAttribute(Qt::WA_ForceDisabled); }
  void SetEnabled(bool v) { setEnabled(v); }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { SetControlVisible(*this, FVisible, v); }
  void setVisible(bool visible) override;

  void Loaded() override;
  bool PropertyStored(const char* Name) const override;

  // How many times the label was invalidated (for tests of what changes
  // repaint it).
  int InvalidateCount() const { return invalidated_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  virtual void Paint(QPainter& painter);

 private:
  void DrawLines(HDC DC, TRect& Rect, UINT Flags);
  void LinesChanged();
  void FontChanged();
  void Invalidate();
  QStringList LinesQ() const { return FLines.List(); }
  TFont* FontObject() { return &FFont; }
  TFont* DefaultFontObject() { return &FDefaultFont; }
  QString AboutQ() const;
  void SetAboutQ(const QString& v);

  std::u16string FAbout;
  TFont FDefaultFont;
  TStringList FLines;
  TFont FFont;
  TAlignment FAlignment = taLeftJustify;
  bool FAutoSize = true;
  TTextLayout FLayout = tlTop;
  bool FWordWrap = false;
  int FTag = 0;
  TControlHints FHints;
  bool FVisible = true;
  bool syncingFont_ = false;
  int invalidated_ = 0;
};

}  // namespace vv
