#include "kvpack/KvDialogs.h"

#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/QtText.h"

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
}

TkvMessageBox::~TkvMessageBox() = default;

TkvMessageExecResult TkvMessageBox::Execute() {
  UINT style = IconPart(FMessageBoxIcon) + static_cast<UINT>(FMessageDefButton) * MB_DEFBUTTON2 +
               TypePart(FMessageBoxType);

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

}  // namespace vv
