#include "kvpack/KvDialogs.h"

#include <QBuffer>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdint>

#include "kvpack/KvStdCtrls.h"
#include "platform/winapi/Application.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/QtText.h"

namespace vv {

namespace {

UINT IconPart(TkvMessageBoxIcon icon) {
  switch (icon) {
    case mbiInformation:
      return MB_ICONINFORMATION;
    case mbiQuestion:
      return MB_ICONQUESTION;
    case mbiWarning:
      return MB_ICONWARNING;
    case mbiError:
      return MB_ICONERROR;
    default:
      return 0;  // none, or the custom icon that comes from a resource
  }
}

UINT TypePart(TkvMessageBoxType type) {
  switch (type) {
    case mbtYesNo:
      return MB_YESNO;
    case mbtOkCancel:
      return MB_OKCANCEL;
    case mbtAbortRetryIgnore:
      return MB_ABORTRETRYIGNORE;
    case mbtYesNoCancel:
      return MB_YESNOCANCEL;
    case mbtRetryCancel:
      return MB_RETRYCANCEL;
    default:
      return MB_OK;
  }
}

}  // namespace

TkvMessageExecResult ExecResultOf(int ButtonCode) {
  switch (ButtonCode) {
    case IDOK:
      return merNone;  // acknowledged: nothing more to do
    case IDCANCEL:
      return merCancel;
    case IDABORT:
      return merAbort;
    case IDRETRY:
      return merRetry;
    case IDIGNORE:
      return merIgnore;
    case IDYES:
      return merYes;
    case IDNO:
      return merNo;
    case 8:  // IDCLOSE
      return merClose;
    case 10:  // IDTRYAGAIN
      return merTryAgain;
    case 11:  // IDCONTINUE
      return merContinue;
    default:
      // 0: the box could not be shown, so nothing was confirmed.
      return merCancel;
  }
}

TkvMessageBox::TkvMessageBox(TComponent* AOwner) : TComponent(AOwner) {
  FAbout = u"关于.";
  FMessageLanguage = MlChinese;
  FHandle = Application != nullptr ? Application->Handle() : 0;
  FWave = std::make_unique<TkvWave>();
}

TkvMessageBox::~TkvMessageBox() = default;

TkvMessageExecResult TkvMessageBox::Execute() {
  UINT style = IconPart(FMessageBoxIcon) + static_cast<UINT>(FMessageDefButton) * MB_DEFBUTTON2 +
               TypePart(FMessageBoxType);
  // The custom icon's box plays its sound while it is open.
  if (FMessageBoxIcon == mbCustom && FWave->FileSize() > 0) FWave->Play();

  // With a Help button the box is owned by a hidden window of ours, which
  // the system asks for help; the usual owner comes back afterwards, also
  // when showing the box fails with an exception.
  struct HelpWindow {
    TkvMessageBox& box;
    HWND saved = 0;
    HWND window = 0;
    ~HelpWindow() { Restore(); }
    void Restore() {
      if (window == 0) return;
      DeallocateHWnd(window);
      window = 0;
      box.FHandle = saved;
    }
  } help{*this};
  if (FShowHelpButton) {
    help.saved = FHandle;
    help.window = AllocateHWnd([this](TMessage& m) { HelpWndProc(m); });
    FHandle = help.window;
    style += MB_HELP;
  }

  int code = 0;
  if (FMessageBoxIcon == mbCustom) {
    MSGBOXPARAMSW params;
    params.cbSize = kMsgBoxParamsSize32;
    params.hwndOwner = FHandle;
    params.hInstance = TApplication::HInstance;
    params.lpszText = FMessageText.c_str();
    params.lpszCaption = FMessageCaption.c_str();
    params.dwStyle = style + MB_USERICON;
    params.lpszIcon = FResIcon.c_str();
    params.dwContextHelpId = 0;
    params.lpfnMsgBoxCallback = nullptr;  // help requests reach the owner window
    params.dwLanguageId = 0;
    code = MessageBoxIndirectW(&params);
  } else {
    code = MessageBoxW(FHandle, FMessageText.c_str(), FMessageCaption.c_str(), style);
  }
  help.Restore();
  if (FMessageBoxIcon == mbCustom && FWave->FileSize() > 0) FWave->Stop();

  const TkvMessageExecResult result = ExecResultOf(code);
  if (AfterExecute) AfterExecute(this, result);
  return result;
}

void TkvMessageBox::HelpWndProc(TMessage& Message) {
  if (Message.Msg == WM_HELP && OnHelpButtonClick) OnHelpButtonClick(this);
}

const char16_t* TkvMessageBox::Caption(const char16_t* English, const char16_t* Chinese) const {
  return FMessageLanguage == MlEnglish ? English : Chinese;
}

void TkvMessageBox::ShortcutDlg(TkvMessageBoxIcon Icon, const char16_t* English,
                                const char16_t* Chinese, const std::u16string& MText) {
  FMessageBoxIcon = Icon;
  FMessageBoxType = mbtOk;
  FMessageHandle = FHandle;
  FMessageText = MText;
  FMessageCaption = Caption(English, Chinese);
  Execute();
}

void TkvMessageBox::MbInformationDlg(const std::u16string& MText) {
  ShortcutDlg(mbiInformation, u"Information", u"信息", MText);
}

void TkvMessageBox::MbErrorDlg(const std::u16string& MText) {
  ShortcutDlg(mbiError, u"Error", u"错误", MText);
}

void TkvMessageBox::MbWarningDlg(const std::u16string& MText) {
  ShortcutDlg(mbiWarning, u"Warning", u"警告", MText);
}

bool TkvMessageBox::MbQuestionDlg(const std::u16string& MText) {
  return MessageBoxW(FHandle, MText.c_str(), Caption(u"Question", u"询问"),
                     MB_YESNO + MB_ICONQUESTION) == IDYES;
}

bool TkvMessageBox::MbInputDlg(std::u16string& S) {
  const bool confirmed = InputQuery(FMessageCaption, FMessageText, S);
  if (OnInputDlgExecute) OnInputDlgExecute(S, confirmed);
  return confirmed;
}

bool TkvMessageBox::MbInputDlg() {
  std::u16string text;
  return MbInputDlg(text);
}

QString TkvMessageBox::MbTextQ() const { return ToQString(FMessageText); }
void TkvMessageBox::SetMbTextQ(const QString& v) { FMessageText = ToU16(v); }
QString TkvMessageBox::MbCaptionQ() const { return ToQString(FMessageCaption); }
void TkvMessageBox::SetMbCaptionQ(const QString& v) { FMessageCaption = ToU16(v); }
QString TkvMessageBox::MbResIconQ() const { return ToQString(FResIcon); }
void TkvMessageBox::SetMbResIconQ(const QString& v) { FResIcon = ToU16(v); }
QString TkvMessageBox::AboutQ() const { return ToQString(FAbout); }
void TkvMessageBox::SetAboutQ(const QString& v) { FAbout = ToU16(v); }

// ---- TkvAboutDialog ----

namespace {
constexpr TColor kLinkFontColor = 16749092;      // 0xFF9224
constexpr TColor kLinkEnterFontColor = 9181951;  // 0x8C1AFF
}  // namespace

TkvAboutDialog::TkvAboutDialog(TComponent* AOwner) : TComponent(AOwner) {
  FAbout = u"关于.";
  FWidth = 318;
  FLinkEnterFontColor = kLinkEnterFontColor;
  FLinkFontColor = kLinkFontColor;
  FColor = clBtnFace;
  FLinkTitle = u"Ve-VARezuroz";
  FLinkWeb = kDefaultLink;
  FCaption = FAbout;
  FText = {QString::fromUtf16(u"软件: "), QString::fromUtf16(u"版本: "),
           QString::fromUtf16(u"作者: "), QString::fromUtf16(u"版权所有(C): "),
           QStringLiteral("QQ: "),        QStringLiteral("E-Mail: "),
           QString::fromUtf16(u"网站: ")};
  FWave = std::make_unique<TkvWave>();
}

TkvAboutDialog::~TkvAboutDialog() {
  if (AboutDlg != nullptr) {
    QDialog* dialog = AboutDlg;
    AboutDlg = nullptr;
    delete dialog;  // with its three controls and the movie
  }
  FWave.reset();
}

void TkvAboutDialog::SetGifImage(bool g) {
  // The picture the window shows decides, not Image, which may have been
  // written since.
  if (AboutImage != nullptr && g && aboutMovie_ != nullptr && GetGraphicKind(shownImage_) == gkGif)
    aboutMovie_->start();
  FGifImage = g;
}

bool TkvAboutDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == AboutImage && AboutImage != nullptr &&
      event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        AboutImage->rect().contains(mouse->position().toPoint()) && OnImageClick)
      OnImageClick(this);
  }
  return TComponent::eventFilter(watched, event);
}

// Puts a copy of Image on the image control, as a movie for a GIF, and
// gives the size of its graphic. The movie of a former Show goes first: its
// timer must not go on running for a picture nobody sees.
QSize TkvAboutDialog::ShowPicture() {
  shownImage_.Assign(FImage);
  AboutImage->setMovie(nullptr);
  delete aboutMovie_;
  delete movieBuffer_;
  aboutMovie_ = nullptr;
  movieBuffer_ = nullptr;
  // A missing graphic counts as 0 x 0: the window keeps its own size.
  const QPixmap pixmap = shownImage_.Pixmap();
  if (GetGraphicKind(shownImage_) == gkGif) {
    movieBuffer_ = new QBuffer(AboutImage);
    movieBuffer_->setData(shownImage_.Data());
    aboutMovie_ = new QMovie(movieBuffer_, QByteArray(), AboutImage);
    AboutImage->setMovie(aboutMovie_);
    aboutMovie_->jumpToFrame(0);
  } else {
    AboutImage->setPixmap(pixmap);
  }
  return pixmap.size();
}

void TkvAboutDialog::DefineProperties(TFiler& Filer) {
  Filer.DefineBinaryProperty(
      "Data",
      [this](const QByteArray& bytes) {
        TMemoryStream stream;
        stream.Write(bytes.constData(), bytes.size());
        FWave->LoadFromStream(stream);
      },
      [this] {
        const auto& bytes = FWave->Stream().Bytes();
        return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<qsizetype>(bytes.size()));
      },
      FWave->Stream().Size() != 0);
}

void TkvAboutDialog::Show() {
  if (AboutDlg == nullptr) AboutDlg = new QDialog(nullptr);
  QDialog& dlg = *AboutDlg;

  dlg.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                     Qt::MSWindowsFixedSizeDialogHint);
  const QPixmap icon = FIcon.Pixmap();
  dlg.setWindowIcon(icon.isNull() ? QIcon() : QIcon(icon));
  dlg.setResult(0);
  dlg.setWindowTitle(ToQString(FCaption));
  dlg.setAutoFillBackground(true);
  QPalette pal = dlg.palette();
  pal.setColor(QPalette::Window, ColorToQColor(FColor));
  dlg.setPalette(pal);

  const bool withImage = FOptions.testFlag(aoImage);
  QSize graphic;
  if (withImage) {
    if (AboutImage == nullptr) {
      AboutImage = new QLabel;
      AboutImage->installEventFilter(this);  // its clicks raise OnImageClick
    }
    AboutImage->setParent(&dlg);
    graphic = ShowPicture();
    AboutImage->resize(graphic);
    AboutImage->move(8, 8);
    AboutImage->show();
    SetGifImage(FGifImage);
  }

  if (AboutText == nullptr) AboutText = new TkvLabelText(&dlg);
  AboutText->setParent(&dlg);
  AboutText->SetLeft(withImage ? AboutImage->width() + 20 : 8);
  AboutText->SetTop(8);
  AboutText->Font().Assign(FTextFont);
  AboutText->SetLines(FText);
  AboutText->show();

  if (FOptions.testFlag(aoWebLink)) {
    if (AboutLinkLab == nullptr) AboutLinkLab = new TkvLabelLink(&dlg);
    AboutLinkLab->setParent(&dlg);
    AboutLinkLab->SetCaption(ToQString(FLinkTitle));
    AboutLinkLab->SetLink(FLinkWeb);
    AboutLinkLab->SetEnterFontColor(FLinkEnterFontColor);
    AboutLinkLab->SetFontColor(FLinkFontColor);
    AboutLinkLab->SetColor(FColor);
    AboutLinkLab->show();
  }

  // The outer size is Width by Height (plus the picture): the window's frame
  // comes off, as far as it is known now, and again once the window is up,
  // when the platform knows its frame for sure. The link label is placed
  // from the outer size.
  const bool withLink = FOptions.testFlag(aoWebLink);
  auto applyGeometry = [this, &dlg, withImage, withLink, graphic] {
    QSize frame = dlg.frameGeometry().size() - dlg.size();
    if (!dlg.isVisible()) {
      dlg.winId();
      const QMargins m =
          dlg.windowHandle() != nullptr ? dlg.windowHandle()->frameMargins() : QMargins();
      frame = QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    // In 64 bits: a form may hold any 32-bit Width and Height.
    std::int64_t width = std::int64_t{FWidth} - frame.width();
    std::int64_t height = std::int64_t{FHeight} - frame.height();
    // With the picture the client area grows by it and a margin of 16.
    if (withImage) {
      width = std::int64_t{graphic.width()} + FWidth + 16;
      height = std::int64_t{graphic.height()} + FHeight + 16;
    }
    // Never smaller than its text: a window of height 0 (Height never
    // written) would be modal yet invisible, and nobody could close it.
    // Never larger than the desktop, as the system keeps a window within
    // the screen's size (and a huge one would cost its pixels in memory).
    const QRect text = AboutText->geometry();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize most =
        screen != nullptr ? screen->availableVirtualGeometry().size() : QSize(4096, 4096);
    auto fit = [](std::int64_t wanted, int least, int limit) {
      return static_cast<int>(
          std::clamp<std::int64_t>(std::max<std::int64_t>(wanted, least), 0, limit));
    };
    dlg.setFixedSize(fit(width, text.right() + 9, most.width()),
                     fit(height, text.bottom() + 9, most.height()));
    if (withLink && AboutLinkLab != nullptr) {
      const QSize outer = dlg.size() + frame;
      AboutLinkLab->move(outer.width() - (AboutLinkLab->width() + 15), outer.height() - 50);
    }
  };
  applyGeometry();
  QTimer::singleShot(0, &dlg, applyGeometry);
  // Centred on the desktop.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    dlg.move(screen->availableGeometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));

  if (OnShow) OnShow(&dlg);
  if (FWavePlay && FWave->FileSize() != 0) FWave->Play();
  dlg.exec();
  if (FWavePlay && FWave->FileSize() != 0) FWave->Stop();
  if (OnHide) OnHide(&dlg);
}

QString TkvAboutDialog::AboutQ() const { return ToQString(FAbout); }
void TkvAboutDialog::SetAboutQ(const QString& v) { FAbout = ToU16(v); }
QString TkvAboutDialog::CaptionQ() const { return ToQString(FCaption); }
void TkvAboutDialog::SetCaptionQ(const QString& v) { FCaption = ToU16(v); }
QString TkvAboutDialog::LinkTitleQ() const { return ToQString(FLinkTitle); }
void TkvAboutDialog::SetLinkTitleQ(const QString& v) { FLinkTitle = ToU16(v); }
QString TkvAboutDialog::LinkWebQ() const { return ToQString(FLinkWeb); }
void TkvAboutDialog::SetLinkWebQ(const QString& v) { FLinkWeb = ToU16(v); }

}  // namespace vv
