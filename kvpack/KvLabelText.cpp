// TkvLabelText, the multi-line text label of unit KvStdCtrls.
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScopedValueRollback>
#include <cstring>

#include "kvpack/KvStdCtrls.h"
#include "platform/winapi/QtText.h"

namespace vv {

TkvLabelText::TkvLabelText(QWidget* AOwner) : TGraphicControl(AOwner) {
  resize(65, 65);
  FAutoSize = true;
  FLines.OnChange = [this] { LinesChanged(); };
  FAbout = u"关于.";
  // The font is the parent's until the label is given one of its own.
  FFont.AssignQFont(font(), false);
  FFont.OnChange = [this] { FontChanged(); };
}

TkvLabelText::~TkvLabelText() {
  FLines.OnChange = nullptr;
  FFont.OnChange = nullptr;
}

void TkvLabelText::LinesChanged() {
  if (FAutoSize) FitToText();
  Invalidate();
}

void TkvLabelText::SetLines(const QStringList& Value) {
  FLines.Assign(Value);
  repaint();
}

// Font was changed through the label's TFont: the widget draws with it
// from now on, whatever its parent's font.
void TkvLabelText::FontChanged() {
  {
    const QScopedValueRollback<bool> guard(syncingFont_, true);
    QFont f = FFont.ToQFont();
    f.setResolveMask(QFont::AllPropertiesResolved);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, ColorToQColor(FFont.Color()));
    setPalette(pal);
  }
  FitToText();  // a colour alone changes the font too
  Invalidate();
}

void TkvLabelText::SetParentFont(bool Value) {
  if (Value == ParentFont()) return;
  if (Value)
    setFont(QFont());  // nothing of its own: the parent's font again
  else
    FontChanged();
}

void TkvLabelText::setVisible(bool visible) {
  FVisible = visible;
  TGraphicControl::setVisible(visible);
}

bool TkvLabelText::PropertyStored(const char* Name) const {
  // A font that follows the parent's is the parent's to store.
  return std::strcmp(Name, "Font") != 0 || !ParentFont();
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
  if (event->type() == QEvent::FontChange && !syncingFont_) {
    // From the parent, or set on the widget: Font tells what is drawn.
    FFont.AssignQFont(font(), false);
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
