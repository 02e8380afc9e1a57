// TkvMessageBox: the boxes it asks the system for, and real boxes pressed
// the way a user presses them.

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "kvpack/KvDialogs.h"
#include "platform/winapi/Application.h"
#include "platform/winapi/MessageBox.h"
#include "tests/support/Dialogs.h"

namespace vv {
namespace {

// Captures every box the component asks for and answers `answer`.
class Capture {
 public:
  explicit Capture(int answer = IDOK) {
    SetMessageBoxHook([this, answer](const MessageBoxCall& c) {
      calls.push_back(c);
      return answer;
    });
  }
  // Clearing the hook with an empty function sends later boxes back to the real path. Each Capture
  // is declared before the TkvMessageBox it watches, so it outlives that box.
  ~Capture() { SetMessageBoxHook({}); }
  std::vector<MessageBoxCall> calls;
};

// A new box has MbHandle 0. It takes the application handle only once it has been shown; compare
// the check at the end of ShortcutsLeaveTheirPropertiesSet.
TEST(KvMessageBox, StateAfterConstruction) {
  TkvMessageBox box;
  EXPECT_EQ(box.About(), u"关于.");
  EXPECT_EQ(box.MessageLanguage(), MlChinese);
  EXPECT_EQ(box.Handle(), Application->Handle());
  EXPECT_EQ(box.MbType(), mbtOk);
  EXPECT_EQ(box.MbIcon(), mbiNone);
  EXPECT_EQ(box.MbButton(), mdbButton1);
  EXPECT_EQ(box.MbText(), u"");
  EXPECT_FALSE(box.ShowHelpButton());
  EXPECT_EQ(box.MbHandle(), 0u);
}

TEST(KvMessageBox, StylesOwnersAndCaptions) {
  struct Case {
    const char* what;
    std::function<void(TkvMessageBox&)> act;
    std::u16string caption;
    UINT style;
    bool indirect;
  };
  // Each style is the Win32 MB_ flags added together. For example, 0x223 is yes/no/cancel (3), the
  // question icon (0x20) and the third default button (0x200). 0x315 is retry/cancel (5), the
  // error icon (0x10) and 0x300 for the fourth button.
  const Case cases[] = {
      {"warning in Chinese", [](TkvMessageBox& b) { b.MbWarningDlg(u"32版 无法查看 64位DLL."); },
       u"警告", 0x30, false},
      {"error in Chinese", [](TkvMessageBox& b) { b.MbErrorDlg(u"未选中DLL项目."); }, u"错误", 0x10,
       false},
      {"information in English",
       [](TkvMessageBox& b) {
         b.SetMessageLanguage(MlEnglish);
         b.MbInformationDlg(u"x");
       },
       u"Information", 0x40, false},
      {"question in English",
       [](TkvMessageBox& b) {
         b.SetMessageLanguage(MlEnglish);
         b.MbQuestionDlg(u"x");
       },
       u"Question", 0x24, false},
      {"question in Chinese", [](TkvMessageBox& b) { b.MbQuestionDlg(u"x"); }, u"询问", 0x24,
       false},
      {"yes/no/cancel, question icon, third button",
       [](TkvMessageBox& b) {
         b.SetMbType(mbtYesNoCancel);
         b.SetMbIcon(mbiQuestion);
         b.SetMbButton(mdbButton3);
         b.SetMbCaption(u"c");
         b.Execute();
       },
       u"c", 0x223, false},
      {"a shortcut keeps the default button",
       [](TkvMessageBox& b) {
         // The shortcut sets the information icon (0x40) but keeps the second default button
         // (0x100) that was set beforehand, which gives 0x140.
         b.SetMbButton(mdbButton2);
         b.MbInformationDlg(u"x");
       },
       u"信息", 0x140, false},
      {"custom icon",
       [](TkvMessageBox& b) {
         // A custom icon is the only case that goes through the indirect call. Its style is
         // ok/cancel (1) plus the user-icon flag 0x80, which gives 0x81.
         b.SetMbIcon(mbCustom);
         b.SetMbResIcon(u"MAINICON");
         b.SetMbType(mbtOkCancel);
         b.Execute();
       },
       u"", 0x81, true},
      {"every button set",
       [](TkvMessageBox& b) {
         b.SetMbType(mbtRetryCancel);
         b.SetMbButton(mdbButton4);
         b.SetMbIcon(mbiError);
         b.Execute();
       },
       u"", 0x315, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Capture capture;
    TkvMessageBox box;
    c.act(box);
    // Every action must ask the system for exactly one box, whatever properties were set.
    ASSERT_EQ(capture.calls.size(), 1u);
    const MessageBoxCall& call = capture.calls[0];
    EXPECT_EQ(call.Caption, c.caption);
    EXPECT_EQ(call.Style, c.style);
    EXPECT_EQ(call.Indirect, c.indirect);
    EXPECT_EQ(call.Owner, Application->Handle());
    // The parameter block is checked only on the indirect path, because the plain calls carry just
    // an owner, text, caption and style.
    if (c.indirect) {
      EXPECT_EQ(call.Params.cbSize, 40u);
      EXPECT_EQ(call.Params.hInstance, TApplication::HInstance);
      EXPECT_EQ(call.Icon, u"MAINICON");
      EXPECT_EQ(call.Params.dwContextHelpId, 0u);
      EXPECT_EQ(call.Params.lpfnMsgBoxCallback, nullptr);
      EXPECT_EQ(call.Params.dwLanguageId, 0u);
    }
  }
}

TEST(KvMessageBox, ShortcutsLeaveTheirPropertiesSet) {
  Capture capture;
  TkvMessageBox box;
  box.SetMbType(mbtYesNo);
  box.MbWarningDlg(u"32版 无法查看 64位DLL.");
  EXPECT_EQ(capture.calls[0].Text, u"32版 无法查看 64位DLL.");
  EXPECT_EQ(box.MbIcon(), mbiWarning);
  // The shortcut resets MbType to mbtOk even though mbtYesNo was set before it. Icon, text,
  // caption and handle stay as the shortcut left them.
  EXPECT_EQ(box.MbType(), mbtOk);
  EXPECT_EQ(box.MbText(), u"32版 无法查看 64位DLL.");
  EXPECT_EQ(box.MbCaption(), u"警告");
  EXPECT_EQ(box.MbHandle(), Application->Handle());
}

TEST(KvMessageBox, ExecuteConvertsTheAnswerAndRaisesAfterExecute) {
  // IDOK maps to merNone rather than to an "ok" result. A zero answer, which is not one of the
  // button ids, falls back to merCancel.
  const std::pair<int, TkvMessageExecResult> cases[] = {
      {IDOK, merNone},       {IDCANCEL, merCancel}, {IDABORT, merAbort}, {IDRETRY, merRetry},
      {IDIGNORE, merIgnore}, {IDYES, merYes},       {IDNO, merNo},       {0, merCancel},
  };
  for (const auto& [code, expected] : cases) {
    Capture capture(code);
    TkvMessageBox box;
    QObject* sender = nullptr;
    // merContinue is not an expected result in any case, so a handler that never fires shows up as
    // a mismatch.
    TkvMessageExecResult reported = merContinue;
    box.AfterExecute = [&](QObject* s, TkvMessageExecResult r) {
      sender = s;
      reported = r;
    };
    EXPECT_EQ(box.Execute(), expected) << code;
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(sender, &box);
  }
}

TEST(KvMessageBox, HelpButtonAsksForHelpAndLeavesTheBoxOpen) {
  TkvMessageBox box;
  box.SetShowHelpButton(true);
  box.SetMbText(u"help me");
  // Handle is recorded here so the check after Execute can show that pressing Help does not
  // replace the box's owner.
  const HWND before = box.Handle();
  QObject* helpSender = nullptr;
  bool openDuringHelp = false;
  box.OnHelpButtonClick = [&](QObject* sender) {
    helpSender = sender;
    // A modal widget still being active inside the handler shows that the box is still open while
    // help is being handled.
    openDuringHelp = QApplication::activeModalWidget() != nullptr;
  };
  QStringList buttons;
  test::WhenModal([&](QWidget& dialog) {
    auto& message = static_cast<QMessageBox&>(dialog);
    for (QAbstractButton* b : message.buttons()) buttons << b->text();
    QTest::mouseClick(message.button(QMessageBox::Help), Qt::LeftButton);
    // Processing events lets the Help click's handler run before the box's visibility is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(message.isVisible());  // still open after Help
    QTest::mouseClick(message.button(QMessageBox::Ok), Qt::LeftButton);
  });
  EXPECT_EQ(box.Execute(), merNone);
  EXPECT_EQ(helpSender, &box);
  EXPECT_TRUE(openDuringHelp);
  EXPECT_EQ(box.Handle(), before);
  // The box shows only two buttons, Help and Ok.
  EXPECT_EQ(buttons.size(), 2);
}

TEST(KvMessageBox, QuestionAnswersYesOrNo) {
  for (const auto& [button, expected] :
       {std::pair{QMessageBox::Yes, true}, std::pair{QMessageBox::No, false}}) {
    TkvMessageBox box;
    // A structured binding cannot be captured by a C++17 lambda, so it is copied into an
    // init-capture.
    test::WhenModal([button = button](QWidget& dialog) {
      auto& message = static_cast<QMessageBox&>(dialog);
      EXPECT_EQ(message.windowTitle(), QString::fromUtf16(u"询问"));
      EXPECT_EQ(message.icon(), QMessageBox::Question);
      QTest::mouseClick(message.button(button), Qt::LeftButton);
    });
    EXPECT_EQ(box.MbQuestionDlg(u"继续?"), expected);
    // Unlike MbWarningDlg, which left MbText set, the question shortcut leaves the box's text
    // property empty.
    EXPECT_EQ(box.MbText(), u"");  // no property changes
  }
}

TEST(KvMessageBox, RealBoxShowsTextPlainlyWithItsDefaultButton) {
  TkvMessageBox box;
  box.SetMbType(mbtYesNoCancel);
  box.SetMbButton(mdbButton2);
  box.SetMbText(u"<b>not bold</b>");
  box.SetMbCaption(u"标题");
  test::WhenModal([](QWidget& dialog) {
    auto& message = static_cast<QMessageBox&>(dialog);
    EXPECT_EQ(message.textFormat(), Qt::PlainText);
    EXPECT_EQ(message.text(), QStringLiteral("<b>not bold</b>"));
    // With mdbButton2 on a yes/no/cancel box, the default button is the second one, No.
    EXPECT_EQ(message.defaultButton(), message.button(QMessageBox::No));
    // Escape closes the box as Cancel, and Execute reports that as merCancel.
    QTest::keyClick(&message, Qt::Key_Escape);
  });
  EXPECT_EQ(box.Execute(), merCancel);
}

TEST(KvMessageBox, CustomIconComesFromTheProgramsResources) {
  TkvMessageBox box;
  box.SetMbIcon(mbCustom);
  box.SetMbResIcon(u"MAINICON");
  bool hasPixmap = false;
  test::WhenModal([&](QWidget& dialog) {
    auto& message = static_cast<QMessageBox&>(dialog);
    // The pixmap is loaded from the resource named by SetMbResIcon. A null pixmap would mean the
    // lookup found nothing.
    hasPixmap = !message.iconPixmap().isNull();
    QTest::mouseClick(message.button(QMessageBox::Ok), Qt::LeftButton);
  });
  EXPECT_EQ(box.Execute(), merNone);
  EXPECT_TRUE(hasPixmap);
}

TEST(KvMessageBox, InputDialogConfirmedAndCancelled) {
  TkvMessageBox box;
  box.SetMbCaption(u"输入");
  box.SetMbText(u"名称:");
  std::vector<std::pair<std::u16string, bool>> events;
  // The event fires on every MbInputDlg call, whether it is accepted or rejected, and passes the
  // string's value after the dialog closes.
  box.OnInputDlgExecute = [&](const std::u16string& put, bool ret) {
    events.emplace_back(put, ret);
  };

  test::WhenModal([](QWidget& dialog) {
    auto& input = static_cast<QInputDialog&>(dialog);
    EXPECT_EQ(input.windowTitle(), QString::fromUtf16(u"输入"));
    EXPECT_EQ(input.labelText(), QString::fromUtf16(u"名称:"));
    EXPECT_EQ(input.textValue(), QStringLiteral("old"));
    input.findChild<QLineEdit*>()->setText(QStringLiteral("new"));
    input.accept();
  });
  std::u16string s = u"old";
  EXPECT_TRUE(box.MbInputDlg(s));
  EXPECT_EQ(s, u"new");

  test::WhenModal([](QWidget& dialog) {
    dialog.findChild<QLineEdit*>()->setText(QStringLiteral("ignored"));
    static_cast<QDialog&>(dialog).reject();
  });
  // A rejected dialog leaves the caller's string unchanged, even though the edit field held other
  // text. The event then reports that unchanged value with false.
  EXPECT_FALSE(box.MbInputDlg(s));
  EXPECT_EQ(s, u"new");

  test::WhenModal([](QWidget& dialog) {
    dialog.findChild<QLineEdit*>()->setText(QStringLiteral("typed"));
    static_cast<QDialog&>(dialog).accept();
  });
  // The overload with no argument has no caller string, so the typed text reaches the test only
  // through OnInputDlgExecute.
  EXPECT_TRUE(box.MbInputDlg());
  EXPECT_EQ(events, (std::vector<std::pair<std::u16string, bool>>{
                        {u"new", true}, {u"new", false}, {u"typed", true}}));
}

}  // namespace
}  // namespace vv
