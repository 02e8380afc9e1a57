/*
 * Declares the pack's two dialog components and the Qt-registered enums and flags their published
 * properties use. TkvMessageBox combines its icon, type and default-button properties into one
 * system message box style each time Execute runs, and turns the pressed button into a
 * TkvMessageExecResult through ExecResultOf. TkvAboutDialog keeps its controls between calls to
 * Show and deletes the window and its children in its destructor. Both own a TkvWave, which they
 * play only while their window is open and only when a sound is loaded.
 */
#pragma once
// The pack's dialog components. TkvMessageBox shows the system's message box
// configured through its published properties, with shortcuts for the usual
// boxes and a one-line text input.

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kvpack/KvClassesUnits.h"
#include "kvpack/KvGraphicsUnits.h"
#include "kvpack/KvPictureData.h"
#include "platform/classes/Component.h"
#include "platform/classes/Controls.h"
#include "platform/classes/Font.h"
#include "platform/winapi/Handles.h"
#include "platform/winapi/WinTypes.h"

class QBuffer;
class QDialog;
class QLabel;
class QMovie;

namespace vv {

namespace KvDialogsTypes {
// Registers the namespace's meta-object, which Q_ENUM_NS and Q_FLAG_NS below need so that the
// enums can serve as Q_PROPERTY types and be stored by name.
Q_NAMESPACE

enum TkvMessageBoxType : std::uint8_t {
  // TypePart maps each value to its MB_ constant; mbtOk and any value not listed give MB_OK.
  mbtOk,
  mbtYesNo,
  mbtOkCancel,
  mbtAbortRetryIgnore,
  mbtYesNoCancel,
  mbtRetryCancel,
};
Q_ENUM_NS(TkvMessageBoxType)

enum TkvMessageBoxIcon : std::uint8_t {
  // IconPart gives no icon flag for mbiNone and mbCustom; mbCustom instead shows MbResIcon as a
  // resource icon and plays Wave while the box is open.
  mbiNone,
  mbiInformation,
  mbiQuestion,
  mbiWarning,
  mbiError,
  mbCustom,
};
Q_ENUM_NS(TkvMessageBoxIcon)

enum TkvMessageDefButton : std::uint8_t { mdbButton1, mdbButton2, mdbButton3, mdbButton4 };
// Execute adds value times MB_DEFBUTTON2 to the style, so mdbButton1 adds 0 and mdbButton3 adds 2
// x 0x100 = 0x200, the system's MB_DEFBUTTON3; the values must keep this order.
Q_ENUM_NS(TkvMessageDefButton)

enum TkvMessageExecResult : std::uint8_t {
  // IDOK gives merNone; a code of 0, or any code not listed in ExecResultOf, gives merCancel.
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

enum TAboutOption { aoImage = 1, aoWebLink = 2 };  // bit 0, bit 1
// Show tests each bit on its own, so 3 shows both the picture and the link, and 0 only the text.
Q_DECLARE_FLAGS(TAboutOptions, TAboutOption)
Q_FLAG_NS(TAboutOptions)

}  // namespace KvDialogsTypes
Q_DECLARE_OPERATORS_FOR_FLAGS(KvDialogsTypes::TAboutOptions)

using namespace KvDialogsTypes;

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TAfterExecuteEvent =
    std::function<void(QObject* Sender, TkvMessageExecResult ExecutionResult)>;
using TOnInputDlgExecute = std::function<void(const std::u16string& put, bool Return)>;

// What a box's answer (IDOK ... IDNO, or 0 when it could not be shown)
// means as an execution result.
TkvMessageExecResult ExecResultOf(int ButtonCode);

// Each box is owned by Handle, which is taken from the application at construction and replaced by
// a hidden window only while a box with a Help button is open.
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

  // For mbiWarning, mdbButton2 and mbtYesNo the style is MB_ICONWARNING + MB_DEFBUTTON2 +
  // MB_YESNO. mbCustom goes through MessageBoxIndirectW with the application's instance; other
  // icons use MessageBoxW. AfterExecute receives the same result that Execute returns.
  TkvMessageExecResult Execute();
  // The shortcuts overwrite MbIcon, MbType, MbText, MbCaption and MbHandle before they call
  // Execute, so a later Execute sees these values.
  void MbInformationDlg(const std::u16string& MText);
  void MbErrorDlg(const std::u16string& MText);
  void MbWarningDlg(const std::u16string& MText);
  // Does not go through Execute: it shows a fixed Yes/No question box with no sound and no
  // AfterExecute, and returns true only for Yes.
  bool MbQuestionDlg(const std::u16string& MText);
  // MbCaption and MbText become the input box's caption and prompt. S holds the starting text and
  // receives the edited text, and OnInputDlgExecute gets that text and whether the box was
  // confirmed.
  bool MbInputDlg(std::u16string& S);
  // Starts from empty text; the entered text reaches the caller only through OnInputDlgExecute.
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

  // Raised at the end of every Execute, also when a shortcut dialog calls it.
  TAfterExecuteEvent AfterExecute;
  // Raised when the hidden owner window gets WM_HELP; that window exists only while a box with
  // ShowHelpButton is open.
  TNotifyEvent OnHelpButtonClick;
  TOnInputDlgExecute OnInputDlgExecute;

  HWND Handle() const { return FHandle; }
  // The sound played while a box with the custom icon is open.
  TkvWave& Wave() { return *FWave; }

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

  // Acts on WM_HELP only; every other message is ignored.
  void HelpWndProc(TMessage& Message);
  void ShortcutDlg(TkvMessageBoxIcon Icon, const char16_t* English, const char16_t* Chinese,
                   const std::u16string& MText);
  // Only MlEnglish picks English; any other value picks Chinese. The result points into the
  // caller's literal.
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
  // The constructor replaces this default with MlChinese.
  TkvMessageLanguage FMessageLanguage = MlEnglish;
  // The sound of boxes with the custom icon, owned.
  std::unique_ptr<TkvWave> FWave;

 protected:
  HWND FHandle = 0;  // owner window of every box the component shows
};

class TkvLabelText;
class TkvLabelLink;

// The about window's component: caption, text lines, an optional picture
// and web link, colours, icon, text font and a sound, all stored with the
// form; Show builds the window (once) and shows it modally while the sound
// plays.
class TkvAboutDialog : public TComponent {
  Q_OBJECT
  Q_PROPERTY(QString About READ AboutQ WRITE SetAboutQ)
  Q_PROPERTY(QString Caption READ CaptionQ WRITE SetCaptionQ)
  Q_PROPERTY(QStringList Text READ Text WRITE SetText)
  Q_PROPERTY(vv::TPictureProperty* Image READ ImageProperty)
  Q_PROPERTY(vv::KvDialogsTypes::TAboutOptions Options READ Options WRITE SetOptions)
  Q_PROPERTY(QString LinkTitle READ LinkTitleQ WRITE SetLinkTitleQ)
  Q_PROPERTY(QString LinkWeb READ LinkWebQ WRITE SetLinkWebQ)
  Q_PROPERTY(uint Color READ Color WRITE SetColor)
  Q_PROPERTY(uint LinkFontColor READ LinkFontColor WRITE SetLinkFontColor)
  Q_PROPERTY(uint LinkEnterFontColor READ LinkEnterFontColor WRITE SetLinkEnterFontColor)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(vv::TPictureProperty* Icon READ IconProperty)
  Q_PROPERTY(vv::TFont* TextFont READ TextFontObject)
  Q_PROPERTY(bool WavePlay READ WavePlay WRITE SetWavePlay)
  Q_PROPERTY(bool GifImage READ GifImage WRITE SetGifImage)
  Q_CLASSINFO("default:Color", "4278190095")

 public:
  explicit TkvAboutDialog(TComponent* AOwner = nullptr);
  ~TkvAboutDialog() override;

  // With aoImage the client area is the graphic plus Width and Height plus 16. For example, Width
  // 318, Height 0 and a 100 x 80 picture give 434 x 96. The size is then raised to the text's
  // right and bottom edges plus 9, capped at the virtual desktop, and applied again once the event
  // loop has run.
  void Show();
  // Null until the first Show; the same dialog is reused on later calls.
  QDialog* Form() const { return AboutDlg; }

  // The sound is stored as the binary property "Data", written only when the Wave's stream is not
  // empty, and read back through LoadFromStream.
  void DefineProperties(TFiler& Filer) override;

  const std::u16string& About() const { return FAbout; }
  void SetAbout(const std::u16string& v) { FAbout = v; }
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& v) { FCaption = v; }
  QStringList Text() const { return FText; }
  void SetText(const QStringList& v) { FText = v; }
  TPicture& Image() { return FImage; }
  void SetImage(const TPicture& v) { FImage.Assign(v); }
  TAboutOptions Options() const { return FOptions; }
  void SetOptions(TAboutOptions v) { FOptions = v; }
  const std::u16string& LinkTitle() const { return FLinkTitle; }
  void SetLinkTitle(const std::u16string& v) { FLinkTitle = v; }
  const std::u16string& LinkWeb() const { return FLinkWeb; }
  void SetLinkWeb(const std::u16string& v) { FLinkWeb = v; }
  TColor Color() const { return FColor; }
  void SetColor(TColor v) { FColor = v; }
  TColor LinkFontColor() const { return FLinkFontColor; }
  void SetLinkFontColor(TColor v) { FLinkFontColor = v; }
  TColor LinkEnterFontColor() const { return FLinkEnterFontColor; }
  void SetLinkEnterFontColor(TColor v) { FLinkEnterFontColor = v; }
  int Height() const { return FHeight; }
  void SetHeight(int v) { FHeight = v; }
  int Width() const { return FWidth; }
  void SetWidth(int v) { FWidth = v; }
  // The window's icon: the bytes of an icon file (or of any picture).
  TPicture& Icon() { return FIcon; }
  void SetIcon(const TPicture& v) { FIcon.Assign(v); }
  TFont& TextFont() { return FTextFont; }
  void SetTextFont(const TFont& v) { FTextFont.Assign(v); }
  TkvWave& Wave() { return *FWave; }
  bool WavePlay() const { return FWavePlay; }
  void SetWavePlay(bool v) { FWavePlay = v; }
  bool GifImage() const { return FGifImage; }
  // Starts the movie at once only when a GIF is the picture currently shown; otherwise it only
  // stores the flag, which the next Show applies.
  void SetGifImage(bool g);

  // Raised with this component as sender when the picture is clicked.
  TNotifyEvent OnImageClick;
  // OnShow gets the dialog as sender before the sound starts and the modal loop runs; OnHide gets
  // it after exec returns and the sound has stopped.
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;

  // The controls a Show built (null before).
  QLabel* AboutImage = nullptr;
  // Created on the first Show whatever the options. With aoImage it is placed 20 pixels right of
  // the picture, otherwise at 8.
  TkvLabelText* AboutText = nullptr;
  TkvLabelLink* AboutLinkLab = nullptr;

 protected:
  // Installed only on AboutImage. A left-button release inside the label raises OnImageClick, and
  // the event is still passed on to TComponent.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString AboutQ() const;
  void SetAboutQ(const QString& v);
  QString CaptionQ() const;
  void SetCaptionQ(const QString& v);
  QString LinkTitleQ() const;
  void SetLinkTitleQ(const QString& v);
  QString LinkWebQ() const;
  void SetLinkWebQ(const QString& v);
  TPictureProperty* ImageProperty() { return &imageProperty_; }
  TPictureProperty* IconProperty() { return &iconProperty_; }
  TFont* TextFontObject() { return &FTextFont; }
  QSize ShowPicture();

  std::u16string FAbout;
  std::u16string FLinkTitle;
  std::u16string FLinkWeb;
  std::u16string FCaption;
  TPicture FImage;
  // The constructor sets Width to 318 but leaves Height at 0, so the window's height then comes
  // from the text minimum in Show.
  int FHeight = 0;
  int FWidth = 0;
  QStringList FText;
  TColor FColor = 0;
  TColor FLinkFontColor = 0;
  TColor FLinkEnterFontColor = 0;
  TPicture FIcon;
  TFont FTextFont;
  std::unique_ptr<TkvWave> FWave;
  bool FGifImage = false;
  bool FWavePlay = false;
  TAboutOptions FOptions;
  // Created without a parent, so only the destructor deletes it, and its child controls go with
  // it.
  QDialog* AboutDlg = nullptr;
  // What the image control shows: a copy of Image made by Show, and, for a
  // GIF, the one movie that plays it (with the buffer it reads).
  TPicture shownImage_;
  QMovie* aboutMovie_ = nullptr;
  QBuffer* movieBuffer_ = nullptr;
  // These bind references to FImage and FIcon, so they must stay declared after those members.
  TPictureProperty imageProperty_{FImage};
  TPictureProperty iconProperty_{FIcon};
};

}  // namespace vv
