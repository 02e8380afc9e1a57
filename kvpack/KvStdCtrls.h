#pragma once
// The pack's label controls: a label that opens a link when clicked, and a
// multi-line text label that sizes itself to its text.

#include <QFont>
#include <QLabel>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/DrawText.h"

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

class TkvLabelLink : public QLabel, public IPersistent {
  Q_OBJECT
  Q_PROPERTY(int Left READ x WRITE SetLeft)
  Q_PROPERTY(int Top READ y WRITE SetTop)
  Q_PROPERTY(int Width READ width WRITE SetWidth)
  Q_PROPERTY(int Height READ height WRITE SetHeight)
  Q_PROPERTY(QString Caption READ text WRITE SetCaption)
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
  Q_PROPERTY(QString About READ AboutQ WRITE SetAboutQ)
  Q_PROPERTY(vv::KvStdCtrlsTypes::TkvLinkType LinkType READ LinkType WRITE SetLinkType)
  Q_PROPERTY(QString Link READ LinkQ WRITE SetLinkQ)
  Q_PROPERTY(int FontSize READ FontSize WRITE SetFontSize)
  Q_PROPERTY(uint FontColor READ FontColor WRITE SetFontColor)
  Q_PROPERTY(uint EnterFontColor READ EnterFontColor WRITE SetEnterFontColor)
  Q_PROPERTY(QString Browser READ BrowserQ WRITE SetBrowserQ)
  Q_CLASSINFO("default:AutoSize", "True")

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

  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool Value);
  void SetCaption(const QString& Caption);
  void SetLeft(int v) { move(v, y()); }
  void SetTop(int v) { move(x(), v); }
  void SetWidth(int v) { resize(v, height()); }
  void SetHeight(int v) { resize(width(), v); }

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

  std::u16string FAbout;
  TkvLinkType FLinkType = TyURL;
  std::u16string FLink;
  int FFontSize = 0;
  TColor FFontColor = 0;
  TColor FEnterFontColor = 0;
  std::u16string FBrowser;
  bool autoSize_ = true;
};

class TkvLabelText : public TGraphicControl {
  Q_OBJECT
  Q_PROPERTY(QStringList Lines READ Lines WRITE SetLines)
  Q_PROPERTY(vv::ControlTypes::TAlignment Alignment READ Alignment WRITE SetAlignment)
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
  Q_PROPERTY(vv::ControlTypes::TTextLayout Layout READ Layout WRITE SetLayout)
  Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
  Q_PROPERTY(QString About READ AboutQ WRITE SetAboutQ)
  Q_CLASSINFO("default:Alignment", "taLeftJustify")
  Q_CLASSINFO("default:AutoSize", "True")
  Q_CLASSINFO("default:Layout", "tlTop")
  Q_CLASSINFO("default:WordWrap", "False")

 public:
  explicit TkvLabelText(QWidget* AOwner = nullptr);
  ~TkvLabelText() override;

  // Fits the bounds to the text when AutoSize is on (not while reading a form).
  virtual void FitToText();

  QStringList Lines() const { return FLines; }
  // Copies the lines, then repaints at once.
  void SetLines(const QStringList& Value);
  // Changes of the list itself, each a change notification.
  void AddLine(const QString& Line);
  void ClearLines();
  void SetText(const QString& Text);
  // Every line followed by CR LF.
  QString Text() const;

  const QFont& DefaultFont() const { return FDefaultFont; }
  void SetDefaultFont(const QFont& Value) { FDefaultFont = Value; }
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

  void Loaded() override;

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
  void Invalidate();
  QString AboutQ() const;
  void SetAboutQ(const QString& v);

  std::u16string FAbout;
  QFont FDefaultFont;
  QStringList FLines;
  TAlignment FAlignment = taLeftJustify;
  bool FAutoSize = true;
  TTextLayout FLayout = tlTop;
  bool FWordWrap = false;
  int invalidated_ = 0;
};

}  // namespace vv
