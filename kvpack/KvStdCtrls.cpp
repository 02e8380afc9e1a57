#include "kvpack/KvStdCtrls.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>

#include "platform/ui/QtText.h"
#include "platform/ui/Shell.h"

namespace vv {

namespace {

constexpr TColor kLinkColor = 16744448;  // 0xFF8000
constexpr TColor kEnterColor = 7605236;  // 0x740BF4

bool ContainsHttp(const std::u16string& value) {
  std::u16string upper = value;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return upper.find(u"HTTP") != std::u16string::npos;
}

// Everything up to and including the last "\", ":" or "/"; empty without one.
std::u16string DirectoryPart(const std::u16string& path) {
  const std::size_t cut = path.find_last_of(u"\\:/");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

}  // namespace

bool LinkAccepted(TkvLinkType type, const std::u16string& value) {
  switch (type) {
    case TyURL:
      return ContainsHttp(value);
    case TyMail:
      return value.find(u'@') != std::u16string::npos;
    case TyExe: {
      const QFileInfo info(ToQString(value));  // follows symbolic links
      return !value.empty() && info.exists() && info.isFile();
    }
    case TyFolder: {
      const QFileInfo info(ToQString(value));
      return !value.empty() && info.exists() && info.isDir();
    }
  }
  return false;
}

// ---- TkvLabelLink ----

TkvLabelLink::TkvLabelLink(QWidget* AOwner) : QLabel(AOwner) {
  setTextFormat(Qt::PlainText);
  // The label's own font: every attribute set here, so that the window it is
  // placed on cannot change its face, size, colour or style.
  QFont f = QApplication::font();
  f.setResolveMask(QFont::AllPropertiesResolved);
  setFont(f);
  FFontColor = kLinkColor;
  FEnterFontColor = kEnterColor;
  SetFontSize(f.pointSize());
  ApplyFont(FFontColor, true);
  FLink = kDefaultLink;  // stored as it is, without the accept rule
  FAbout = u"关于.";
}

TkvLabelLink::~TkvLabelLink() = default;

void TkvLabelLink::ApplyFont(TColor color, bool underline) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, ColorToQColor(color));
  setPalette(pal);
  QFont f = font();
  f.setUnderline(underline);
  f.setBold(false);
  f.setItalic(false);
  f.setStrikeOut(false);
  f.setResolveMask(QFont::AllPropertiesResolved);
  setFont(f);
  if (autoSize_) adjustSize();
}

void TkvLabelLink::SetLinkType(TkvLinkType Value) {
  FLinkType = Value;
  if (!LinkAccepted(FLinkType, FLink)) FLink.clear();
}

void TkvLabelLink::SetLink(const std::u16string& Value) {
  if (LinkAccepted(FLinkType, Value)) FLink = Value;  // otherwise refused silently
}

void TkvLabelLink::SetFontSize(int Value) {
  if (Value <= 0) return;
  FFontSize = Value;
  QFont f = font();
  f.setPointSize(Value);
  f.setResolveMask(QFont::AllPropertiesResolved);
  setFont(f);
  if (autoSize_) adjustSize();
}

void TkvLabelLink::SetFontColor(TColor Value) {
  FFontColor = Value;
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, ColorToQColor(Value));
  setPalette(pal);
}

void TkvLabelLink::SetAutoSize(bool Value) {
  autoSize_ = Value;
  if (autoSize_) adjustSize();
}

void TkvLabelLink::SetCaption(const QString& Caption) {
  setText(Caption);
  if (autoSize_) adjustSize();
}

void TkvLabelLink::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  ApplyFont(FEnterFontColor, false);
  setCursor(Qt::PointingHandCursor);  // crHandPoint
}

void TkvLabelLink::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  ApplyFont(FFontColor, true);
  setCursor(Qt::ArrowCursor);  // crDefault
}

void TkvLabelLink::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Click();
}

void TkvLabelLink::Click() {
  if (OnClick) OnClick(this);
  switch (FLinkType) {
    case TyURL:
      if (!FBrowser.empty()) {
        ShellExecuteW(0, u"open", FBrowser.c_str(), FLink.c_str(), nullptr, SW_SHOWMAXIMIZED);
      } else {
        ShellExecuteW(0, u"open", FLink.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
      }
      break;
    case TyMail: {
      const std::u16string params = u"mailto:" + FLink;
      ShellExecuteW(0, u"open", u"iexplore.exe", params.c_str(), u"", SW_HIDE);
      break;
    }
    case TyExe: {
      const std::u16string dir = DirectoryPart(FLink);
      ShellExecuteW(0, u"open", FLink.c_str(), nullptr, dir.c_str(), SW_SHOW);
      break;
    }
    case TyFolder:
      ShellExecuteW(0, u"open", FLink.c_str(), nullptr, nullptr, SW_SHOW);
      break;
  }
}

QString TkvLabelLink::AboutQ() const { return ToQString(FAbout); }
void TkvLabelLink::SetAboutQ(const QString& v) { FAbout = ToU16(v); }
QString TkvLabelLink::LinkQ() const { return ToQString(FLink); }
void TkvLabelLink::SetLinkQ(const QString& v) { SetLink(ToU16(v)); }
QString TkvLabelLink::BrowserQ() const { return ToQString(FBrowser); }
void TkvLabelLink::SetBrowserQ(const QString& v) { FBrowser = ToU16(v); }

// ---- TkvLabelText ----

TkvLabelText::TkvLabelText(QWidget* AOwner) : TGraphicControl(AOwner) {
  resize(65, 65);
  FAutoSize = true;
  FDefaultFont = QFont();
  FAbout = u"关于.";
}

TkvLabelText::~TkvLabelText() = default;

QString TkvLabelText::Text() const {
  QString text;
  for (const QString& line : FLines) text += line + QStringLiteral("\r\n");
  return text;
}

void TkvLabelText::LinesChanged() {
  if (FAutoSize) FitToText();
  Invalidate();
}

void TkvLabelText::SetLines(const QStringList& Value) {
  FLines = Value;
  LinesChanged();
  repaint();
}

void TkvLabelText::AddLine(const QString& Line) {
  FLines << Line;
  LinesChanged();
}

void TkvLabelText::ClearLines() {
  FLines.clear();
  LinesChanged();
}

void TkvLabelText::SetText(const QString& Text) {
  FLines = Text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
  if (!FLines.isEmpty() && FLines.back().isEmpty())
    FLines.removeLast();  // a final break ends the last line
  LinesChanged();
}

void TkvLabelText::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  Invalidate();
}

void TkvLabelText::SetLayout(TTextLayout Value) {
  if (FLayout == Value) return;
  FLayout = Value;
  Invalidate();
}

void TkvLabelText::SetWordWrap(bool Value) {
  if (FWordWrap == Value) return;
  FWordWrap = Value;
  FitToText();
  Invalidate();
}

void TkvLabelText::Invalidate() {
  ++invalidated_;
  update();
}

void TkvLabelText::Loaded() { FitToText(); }

void TkvLabelText::changeEvent(QEvent* event) {
  TGraphicControl::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    FitToText();
    Invalidate();
  }
}

void TkvLabelText::DrawLines(HDC DC, TRect& Rect, UINT Flags) {
  const QString text = Text();
  if (UseRightToLeftAlignment(BiDiMode())) {
    if ((Flags & DT_RIGHT) != 0)
      Flags &= ~DT_RIGHT;
    else if ((Flags & DT_CENTER) == 0)
      Flags |= DT_RIGHT;
  }
  if (UseRightToLeftReading(BiDiMode())) Flags |= DT_RTLREADING;
  // The font's character set would come from DefaultFont; Qt fonts carry
  // none, so the label's font is used as it is.
  DC->Font = font();
  const auto* chars = reinterpret_cast<const char16_t*>(text.utf16());
  if (isEnabled()) {
    DC->TextColor = palette().color(QPalette::WindowText);
    DrawTextW(DC, chars, static_cast<int>(text.size()), &Rect, Flags);
    return;
  }
  OffsetRect(&Rect, 1, 1);
  DC->TextColor = ColorToQColor(clBtnHighlight);
  DrawTextW(DC, chars, static_cast<int>(text.size()), &Rect, Flags);
  OffsetRect(&Rect, -1, -1);
  DC->TextColor = ColorToQColor(clBtnShadow);
  DrawTextW(DC, chars, static_cast<int>(text.size()), &Rect, Flags);
}

void TkvLabelText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Paint(painter);
}

void TkvLabelText::Paint(QPainter& painter) {
  TDeviceContext dc;
  dc.Painter = &painter;  // no brush: nothing is filled behind the text
  TRect r{0, 0, width(), height()};
  UINT flags = DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : 0u);
  if (FAlignment == taRightJustify) flags |= DT_RIGHT;
  if (FAlignment == taCenter) flags |= DT_CENTER;
  if (FLayout != tlTop) {
    TRect c = r;
    DrawLines(&dc, c, flags | DT_CALCRECT);
    c.Bottom -= QFontMetrics(dc.Font).height();  // the height of "A"
    const int spare = height() - c.Bottom;
    OffsetRect(&r, 0, FLayout == tlBottom ? spare : spare / 2);  // truncating, may be negative
  }
  DrawLines(&dc, r, flags);
}

void TkvLabelText::FitToText() {
  if ((ComponentState() & csReading) != 0 || !FAutoSize) return;
  TRect r{0, 0, width(), height()};
  HDC dc = GetDC(0);
  DrawLines(dc, r, DT_EXPANDTABS | DT_CALCRECT | (FWordWrap ? DT_WORDBREAK : 0u));
  int x = Left();
  TAlignment a = FAlignment;
  if (UseRightToLeftAlignment(BiDiMode())) {
    if (a == taLeftJustify)
      a = taRightJustify;
    else if (a == taRightJustify)
      a = taLeftJustify;
  }
  if (a == taRightJustify) x = x + width() - r.Right;
  r.Bottom -= QFontMetrics(dc->Font).height();  // the height of "A", while the context is ours
  ReleaseDC(0, dc);
  SetBounds(x, Top(), r.Right, r.Bottom);
}

QString TkvLabelText::AboutQ() const { return ToQString(FAbout); }
void TkvLabelText::SetAboutQ(const QString& v) { FAbout = ToU16(v); }

}  // namespace vv
