/*
 * Implements the link label and the helpers both labels share: link checks, cursor mapping, the
 * Visible rule and hint state. TkvLabelLink is a QLabel whose font has every attribute resolved,
 * so its parent cannot change it. ApplyFont and ApplyPalette switch between FFontColor with
 * underline at rest and FEnterFontColor without underline while the mouse is over it. shownText_
 * records which colour is showing, so background changes keep it. LinkAccepted keeps Link
 * consistent with LinkType. A left-button release inside the label calls Click, which runs OnClick
 * and then passes FLink to ShellExecuteW according to the type.
 */
#include "kvpack/KvStdCtrls.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <cstring>
#include <iterator>

#include "platform/winapi/QtText.h"
#include "platform/winapi/Shell.h"

namespace vv {

namespace {

constexpr TColor kLinkColor = 16744448;  // 0xFF8000
constexpr TColor kEnterColor = 7605236;  // 0x740BF4

// Only ASCII a–z are upper-cased, so "http", "Http" and "HTTPS" all match; the four letters may
// appear anywhere in the value.
bool ContainsHttp(const std::u16string& value) {
  std::u16string upper = value;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return upper.find(u"HTTP") != std::u16string::npos;
}

// Everything up to and including the last "\", ":" or "/"; empty without one.
std::u16string DirectoryPart(const std::u16string& path) {
  // For "C:\tools\run.exe" the cut is at the last backslash and the result is "C:\tools\"; for
  // "C:run.exe" it is "C:".
  const std::size_t cut = path.find_last_of(u"\\:/");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

}  // namespace

// Only TyExe and TyFolder ask the file system, and an empty value fails both. TyURL and TyMail are
// plain text tests, where a single "@" is enough for mail.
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

void ApplyCursor(QWidget& Control, TCursor Cursor) {
  // crNone -1 ... crSizeAll -22; crSize (-5) shows as crSizeAll.
  static constexpr Qt::CursorShape kShapes[] = {
      Qt::BlankCursor,        Qt::ArrowCursor,     Qt::CrossCursor,   Qt::IBeamCursor,
      Qt::SizeAllCursor,      Qt::SizeBDiagCursor, Qt::SizeVerCursor, Qt::SizeFDiagCursor,
      Qt::SizeHorCursor,      Qt::UpArrowCursor,   Qt::WaitCursor,    Qt::DragCopyCursor,
      Qt::ForbiddenCursor,    Qt::SplitHCursor,    Qt::SplitVCursor,  Qt::DragCopyCursor,
      Qt::WaitCursor,         Qt::ForbiddenCursor, Qt::BusyCursor,    Qt::WhatsThisCursor,
      Qt::PointingHandCursor, Qt::SizeAllCursor};
  // A value -n picks kShapes[n-1]: crHandPoint (-21) gives entry 20, PointingHandCursor, and -22
  // is the last entry. Zero unsets the cursor so the parent's shows; positive values and values
  // below -22 fall back to the arrow.
  if (Cursor == crDefault)
    Control.unsetCursor();
  else if (Cursor < 0 && -Cursor <= static_cast<int>(std::size(kShapes)))
    Control.setCursor(kShapes[-Cursor - 1]);
  else
    Control.setCursor(Qt::ArrowCursor);  // a cursor of the program's own: none here
}

void SetControlVisible(QWidget& Control, bool& Visible, bool Value) {
  // Hiding, or any change while there is a parent, goes through setVisible, whose override keeps
  // the flag in step.
  if (Control.parentWidget() == nullptr && Value)
    Visible = true;  // a label on no window stays off the screen
  else
    Control.setVisible(Value);
}

void TControlHints::SetCursor(QWidget& Control, TCursor v) {
  Cursor = v;
  ApplyCursor(Control, v);
}

void TControlHints::SetHint(QWidget& Control, const QString& v) {
  // The tooltip carries the hint only while ShowHint is on; Hint itself is kept, so a later
  // SetShowHint(true) shows it.
  Hint = v;
  Control.setToolTip(ShowHint ? Hint : QString());
}

void TControlHints::SetShowHint(QWidget& Control, bool v) {
  ShowHint = v;
  // Writing ShowHint, even to its current value, ends ParentShowHint.
  ParentShowHint = false;
  Control.setToolTip(ShowHint ? Hint : QString());
}

void TControlHints::SetParentShowHint(QWidget& Control, bool v) {
  if (v == ParentShowHint) return;
  ParentShowHint = v;
  // Turning ParentShowHint off changes nothing else; the tooltip stays as it was.
  if (v) {
    ShowHint = false;
    Control.setToolTip(QString());
  }
}

// ---- TkvLabelLink ----

TkvLabelLink::TkvLabelLink(QWidget* AOwner) : QLabel(AOwner) {
  // Plain text, so a caption containing markup is shown exactly as typed.
  setTextFormat(Qt::PlainText);
  setAutoFillBackground(true);  // opaque until Transparent
  ApplyAlignment();
  // The label's own font: every attribute set here, so that the window it is
  // placed on cannot change its face, size, colour or style.
  QFont f = QApplication::font();
  f.setResolveMask(QFont::AllPropertiesResolved);
  setFont(f);
  FFontColor = kLinkColor;
  FEnterFontColor = kEnterColor;
  // Reads the point size of the font just set; a font sized in pixels reports -1, which
  // SetFontSize ignores, leaving FFontSize at 0.
  SetFontSize(f.pointSize());
  ApplyFont(FFontColor, true);
  FLink = kDefaultLink;  // stored as it is, without the accept rule
  FAbout = u"关于.";
}

TkvLabelLink::~TkvLabelLink() = default;

// Bold, italic and strike-out are cleared on every call, so only the underline differs between
// rest and hover. Fit runs last because the font change can alter the text's extent.
void TkvLabelLink::ApplyFont(TColor color, bool underline) {
  ApplyPalette(color);
  QFont f = font();
  f.setUnderline(underline);
  f.setBold(false);
  f.setItalic(false);
  f.setStrikeOut(false);
  f.setResolveMask(QFont::AllPropertiesResolved);
  setFont(f);
  Fit();
}

// The text colour, and the background unless it follows the parent's.
void TkvLabelLink::ApplyPalette(TColor text) {
  shownText_ = text;
  QPalette pal;  // no role set: the rest comes from the parent
  pal.setColor(QPalette::WindowText, ColorToQColor(text));
  // With ParentColor the Window role stays unset, so the background resolves from the parent.
  if (!FParentColor) pal.setColor(QPalette::Window, ColorToQColor(FColor));
  setPalette(pal);
}

void TkvLabelLink::ApplyAlignment() {
  Qt::Alignment a = FAlignment == taRightJustify ? Qt::AlignRight
                    : FAlignment == taCenter     ? Qt::AlignHCenter
                                                 : Qt::AlignLeft;
  a |= FLayout == tlBottom   ? Qt::AlignBottom
       : FLayout == tlCenter ? Qt::AlignVCenter
                             : Qt::AlignTop;
  // Right-to-left reading alone keeps left and right where they are.
  if (!UseRightToLeftAlignment(FBiDiMode)) a |= Qt::AlignAbsolute;
  setAlignment(a);
}

void TkvLabelLink::Fit() {
  // The bounds follow the text only while AutoSize is on; otherwise they stay as set.
  if (autoSize_) adjustSize();
}

void TkvLabelLink::SetLinkType(TkvLinkType Value) {
  FLinkType = Value;
  // A change of type drops a link the new type refuses: switching a web address to TyExe clears it
  // unless a file of that name exists now.
  if (!LinkAccepted(FLinkType, FLink)) FLink.clear();
}

void TkvLabelLink::SetLink(const std::u16string& Value) {
  if (LinkAccepted(FLinkType, Value)) FLink = Value;  // otherwise refused silently
}

void TkvLabelLink::SetFontSize(int Value) {
  // Zero and negative sizes are ignored, keeping the previous size and font.
  if (Value <= 0) return;
  FFontSize = Value;
  QFont f = font();
  f.setPointSize(Value);
  f.setResolveMask(QFont::AllPropertiesResolved);
  setFont(f);
  Fit();
}

void TkvLabelLink::SetFontColor(TColor Value) {
  FFontColor = Value;
  // Also changes the colour shown while hovering; the next leaveEvent applies FFontColor again
  // anyway.
  ApplyPalette(Value);
}

void TkvLabelLink::SetAutoSize(bool Value) {
  autoSize_ = Value;
  Fit();
}

void TkvLabelLink::SetCaption(const QString& Caption) {
  setText(Caption);
  Fit();
}

void TkvLabelLink::SetAlignment(TAlignment v) {
  FAlignment = v;
  ApplyAlignment();
}

void TkvLabelLink::SetLayout(TTextLayout v) {
  FLayout = v;
  ApplyAlignment();
}

void TkvLabelLink::SetBiDiMode(TBiDiMode v) {
  FBiDiMode = v;
  // Reading direction sets the layout direction; ApplyAlignment then decides whether left and
  // right are mirrored too.
  setLayoutDirection(UseRightToLeftReading(v) ? Qt::RightToLeft : Qt::LeftToRight);
  ApplyAlignment();
}

void TkvLabelLink::SetColor(TColor v) {
  FColor = v;
  FParentColor = false;
  // Reapplies the colour currently shown, at rest or hovering, over the new background.
  ApplyPalette(shownText_);
}

void TkvLabelLink::SetParentColor(bool v) {
  if (v == FParentColor) return;
  FParentColor = v;
  ApplyPalette(shownText_);
}

void TkvLabelLink::SetTransparent(bool v) {
  FTransparent = v;
  // Only stops the background fill; Color and ParentColor are kept for when Transparent is turned
  // off.
  setAutoFillBackground(!v);
  update();
}

void TkvLabelLink::SetWordWrap(bool v) {
  setWordWrap(v);
  Fit();
}

void TkvLabelLink::setVisible(bool visible) {
  FVisible = visible;
  QLabel::setVisible(visible);
}

bool TkvLabelLink::PropertyStored(const char* Name) const {
  // The colour is the parent's while it follows the parent.
  return std::strcmp(Name, "Color") != 0 || !FParentColor;
}

void TkvLabelLink::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  ApplyFont(FEnterFontColor, false);
  // SetCursor also stores the value, so Cursor reads crHandPoint while hovering and crDefault
  // after leaving.
  SetCursor(crHandPoint);
}

void TkvLabelLink::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  ApplyFont(FFontColor, true);
  SetCursor(crDefault);
}

void TkvLabelLink::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // A click needs a left-button release that ends inside the label, so dragging off the label
  // cancels it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Click();
}

void TkvLabelLink::Click() {
  // OnClick runs first for every type, and the link opens whatever OnClick did; FLink may be empty
  // if the type refused it.
  if (OnClick) OnClick(this);
  switch (FLinkType) {
    case TyURL:
      // With a Browser set, the browser is launched with the link as its parameter; otherwise the
      // link itself is opened.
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
      // The program starts in its own folder; a path without a separator gives an empty directory.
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
// Goes through SetLink, so a value read from a form must pass the accept rule, unlike the default
// set in the constructor.
void TkvLabelLink::SetLinkQ(const QString& v) { SetLink(ToU16(v)); }
QString TkvLabelLink::BrowserQ() const { return ToQString(FBrowser); }
void TkvLabelLink::SetBrowserQ(const QString& v) { FBrowser = ToU16(v); }

}  // namespace vv
