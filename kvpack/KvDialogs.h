#pragma once
// The pack's dialog components. TkvMessageBox shows the system's message box
// configured through its published properties, with shortcuts for the usual
// boxes and a one-line text input.

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/Component.h"
#include "platform/ui/Handles.h"
#include "platform/ui/WinTypes.h"

namespace vv {

namespace KvDialogsTypes {
Q_NAMESPACE

enum TkvMessageBoxType : std::uint8_t {
  mbtOk,
  mbtYesNo,
  mbtOkCancel,
  mbtAbortRetryIgnore,
  mbtYesNoCancel,
  mbtRetryCancel,
};
Q_ENUM_NS(TkvMessageBoxType)

enum TkvMessageBoxIcon : std::uint8_t {
  mbiNone,
  mbiInformation,
  mbiQuestion,
  mbiWarning,
  mbiError,
  mbCustom,
};
Q_ENUM_NS(TkvMessageBoxIcon)

enum TkvMessageDefButton : std::uint8_t { mdbButton1, mdbButton2, mdbButton3, mdbButton4 };
Q_ENUM_NS(TkvMessageDefButton)

enum TkvMessageExecResult : std::uint8_t {
  merNone,
  merCancel,
  merAbort,
  merRetry,
  merIgnore,
  merYes,
  merNo,
  merClose,
  merTryAgain,
  merContinue,
};
Q_ENUM_NS(TkvMessageExecResult)

enum TkvMessageLanguage : std::uint8_t { MlEnglish, MlChinese };
Q_ENUM_NS(TkvMessageLanguage)

}  // namespace KvDialogsTypes

using namespace KvDialogsTypes;

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TAfterExecuteEvent =
    std::function<void(QObject* Sender, TkvMessageExecResult ExecutionResult)>;
using TOnInputDlgExecute = std::function<void(const std::u16string& put, bool Return)>;

// What a box's answer (IDOK ... IDNO, or 0 when it could not be shown)
// means as an execution result.
TkvMessageExecResult ExecResultOf(int ButtonCode);

class TkvWave;

class TkvMessageBox : public TComponent {
  Q_OBJECT
  Q_PROPERTY(vv::KvDialogsTypes::TkvMessageBoxType MbType READ MbType WRITE SetMbType)
  Q_PROPERTY(vv::KvDialogsTypes::TkvMessageBoxIcon MbIcon READ MbIcon WRITE SetMbIcon)
  Q_PROPERTY(vv::KvDialogsTypes::TkvMessageDefButton MbButton READ MbButton WRITE SetMbButton)
  Q_PROPERTY(QString MbText READ MbTextQ WRITE SetMbTextQ)
  Q_PROPERTY(QString MbCaption READ MbCaptionQ WRITE SetMbCaptionQ)
  Q_PROPERTY(QString MbResIcon READ MbResIconQ WRITE SetMbResIconQ)
  Q_PROPERTY(bool ShowHelpButton READ ShowHelpButton WRITE SetShowHelpButton)
  Q_PROPERTY(uint MbHandle READ MbHandle WRITE SetMbHandle)
  Q_PROPERTY(vv::KvDialogsTypes::TkvMessageLanguage MessageLanguage READ MessageLanguage WRITE
                 SetMessageLanguage)
  Q_PROPERTY(QString About READ AboutQ WRITE SetAboutQ)
  Q_CLASSINFO("default:MbIcon", "mbiNone")
  Q_CLASSINFO("default:MbButton", "mdbButton1")

 public:
  explicit TkvMessageBox(TComponent* AOwner = nullptr);
  ~TkvMessageBox() override;

  TkvMessageExecResult Execute();
  void MbInformationDlg(const std::u16string& MText);
  void MbErrorDlg(const std::u16string& MText);
  void MbWarningDlg(const std::u16string& MText);
  bool MbQuestionDlg(const std::u16string& MText);
  bool MbInputDlg(std::u16string& S);
  bool MbInputDlg();

  // Published properties.
  TkvMessageBoxType MbType() const { return FMessageBoxType; }
  void SetMbType(TkvMessageBoxType v) { FMessageBoxType = v; }
  TkvMessageBoxIcon MbIcon() const { return FMessageBoxIcon; }
  void SetMbIcon(TkvMessageBoxIcon v) { FMessageBoxIcon = v; }
  TkvMessageDefButton MbButton() const { return FMessageDefButton; }
  void SetMbButton(TkvMessageDefButton v) { FMessageDefButton = v; }
  const std::u16string& MbText() const { return FMessageText; }
  void SetMbText(const std::u16string& v) { FMessageText = v; }
  const std::u16string& MbCaption() const { return FMessageCaption; }
  void SetMbCaption(const std::u16string& v) { FMessageCaption = v; }
  const std::u16string& MbResIcon() const { return FResIcon; }
  void SetMbResIcon(const std::u16string& v) { FResIcon = v; }
  bool ShowHelpButton() const { return FShowHelpButton; }
  void SetShowHelpButton(bool v) { FShowHelpButton = v; }
  HWND MbHandle() const { return FMessageHandle; }
  void SetMbHandle(HWND v) { FMessageHandle = v; }
  TkvMessageLanguage MessageLanguage() const { return FMessageLanguage; }
  void SetMessageLanguage(TkvMessageLanguage v) { FMessageLanguage = v; }
  const std::u16string& About() const { return FAbout; }
  void SetAbout(const std::u16string& v) { FAbout = v; }

  TAfterExecuteEvent AfterExecute;
  TNotifyEvent OnHelpButtonClick;
  TOnInputDlgExecute OnInputDlgExecute;

  HWND Handle() const { return FHandle; }

 private:
  // The same properties as Qt strings, for forms.
  QString MbTextQ() const;
  void SetMbTextQ(const QString& v);
  QString MbCaptionQ() const;
  void SetMbCaptionQ(const QString& v);
  QString MbResIconQ() const;
  void SetMbResIconQ(const QString& v);
  QString AboutQ() const;
  void SetAboutQ(const QString& v);

  void HelpWndProc(TMessage& Message);
  void ShortcutDlg(TkvMessageBoxIcon Icon, const char16_t* English, const char16_t* Chinese,
                   const std::u16string& MText);
  const char16_t* Caption(const char16_t* English, const char16_t* Chinese) const;

  TkvMessageBoxIcon FMessageBoxIcon = mbiNone;
  std::u16string FResIcon;
  std::u16string FAbout;
  std::u16string FMessageCaption;
  std::u16string FMessageText;
  TkvMessageDefButton FMessageDefButton = mdbButton1;
  TkvMessageBoxType FMessageBoxType = mbtOk;
  HWND FMessageHandle = 0;
  bool FShowHelpButton = false;
  TkvMessageLanguage FMessageLanguage = MlEnglish;
  // The owned sound of boxes with the custom icon takes its place here.
  TkvWave* FWave = nullptr;

 protected:
  HWND FHandle = 0;  // owner window of every box the component shows
};

}  // namespace vv
