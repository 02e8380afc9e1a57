// The main window, used through its real widgets as a user would: dialogs
// answered through their seams, boxes captured.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QTest>
#include <QToolButton>

#include "inspect/AsmReport.h"
#include "mainwindow/Main.h"
#include "platform/loader/Process.h"
#include "platform/winapi/Application.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/QtText.h"
#include "tests/mainwindow/WindowFixture.h"
#include "tests/support/Fixtures.h"

namespace vv {
namespace {

using test::MainWindow;

// The listing expected for Alpha while machine code is appended: each line is the instruction
// text, a semicolon, then its bytes in hex, and the lines are joined by '\n'. The code-view copy
// test below expects the same text on the clipboard.
const QString kAlphaListing = QStringLiteral("push ebp;55\nmov ebp, esp;8BEC\npop ebp;5D\nret;C3");

// Checks the window before any file is opened: title, size, an empty tree and code view, a path
// bar with labels and no values, the machine-code switch on, tooltips, fixed geometry, no
// selection and the message box component's settings.
TEST_F(MainWindow, StateAtStart) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Ve-VARezuroz 32bit."));
  EXPECT_EQ(form->size(), QSize(691, 478));
  EXPECT_EQ(form->ModuleTree->Tree().ModuleCount(), 0u);
  // Each tree node's data record must hold one TModuleNode, because the tests read Text and
  // Address through GetNodeData.
  EXPECT_EQ(form->ModuleTree->NodeDataSize, sizeof(TModuleNode));
  EXPECT_EQ(form->AsmCodes->toPlainText(), QString());
  // Four cells: a label and value for the function count, then a label and value for the file.
  // Later tests read cell 1 (the count) and cell 3 (the file name).
  EXPECT_EQ(PathBar(),
            (QStringList{QString::fromUtf16(u"函数个数:"), "", QString::fromUtf16(u"文件: "), ""}));
  EXPECT_TRUE(form->Ck_Opcode->isChecked());
  EXPECT_EQ(form->Ck_Opcode->text(), QString::fromUtf16(u"追加机器码"));
  // The hints name the shortcuts.
  EXPECT_EQ(form->Btn_OpenDLL->toolTip(), QString::fromUtf16(u"打开需要查看的DLL. (Ctrl+O)"));
  EXPECT_EQ(form->Btn_Save->toolTip(), QString::fromUtf16(u"保存查看的信息. (Ctrl+S)"));
  EXPECT_EQ(form->Btn_Save->geometry(), QRect(51, 3, 38, 38));
  EXPECT_EQ(form->Toolbar->height(), 42);
  EXPECT_EQ(form->PathBar->height(), 24);
  EXPECT_EQ(form->RzSplitter1->sizes().value(0), 245);
  EXPECT_EQ(form->RzSplitter1->handleWidth(), 7);
  // SelectNode() gives the module of the current selection, so it stays null until something is
  // selected.
  EXPECT_EQ(form->SelectNode(), nullptr);
  // The pictures are SVG: they need Qt's SVG plugin at run time.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(form->Icon_32.Icon(i).pixmap(32, 32).isNull()) << i;
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(form->Icon_16.Icon(i).pixmap(16, 16).isNull()) << i;
  // The message box component's values come from the form file.
  EXPECT_EQ(form->kvMessageBox->MbType(), mbtOk);
  EXPECT_EQ(form->kvMessageBox->MessageLanguage(), MlChinese);
  EXPECT_EQ(form->kvMessageBox->About(), u"关于.");
  form->show();  // showing again does not append again
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Ve-VARezuroz 32bit."));
}

// Opening one file answers exactly one file dialog and adds one module node. The node has its
// exports as children and starts collapsed. Nothing gets selected, so the path bar's count stays
// empty and no box is shown.
TEST_F(MainWindow, OpeningAddsACollapsedModuleAndLeavesThePathBar) {
  Open("basic.dll");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].filter,
            QString::fromUtf16(
                u"DLL|*.dll|所有 PE 模块|*.dll;*.node;*.ocx;*.cpl;*.sys;*.drv;*.ax|所有文件|*"));
  ASSERT_EQ(form->ModuleTree->Tree().ModuleCount(), 1u);
  const QModelIndex module = form->ModuleTree->Model().IndexOf(Module(0));
  EXPECT_EQ(module.data().toString(), QStringLiteral("basic.dll"));
  EXPECT_TRUE(form->ModuleTree->Model().hasChildren(module));
  // basic.dll has 15 child rows. The path bar shows the same number once one of its exports is
  // selected.
  EXPECT_EQ(form->ModuleTree->Model().rowCount(module), 15);
  EXPECT_FALSE(form->ModuleTree->Expanded(Module(0)));
  EXPECT_EQ(PathBar().value(1), QString());
  EXPECT_EQ(form->SelectNode(), nullptr);
  EXPECT_TRUE(boxes.empty());
}

// Selecting an export lists its code and fills both path-bar values. Selecting its module
// afterwards has no code of its own to list, so the previous listing stays.
TEST_F(MainWindow, SelectingAnExportListsItAndShowsItsModule) {
  Open("basic.dll");
  form->ModuleTree->SelectNode(Export(0, 1));  // Alpha
  EXPECT_EQ(CodeLines().join('\n'), kAlphaListing);
  EXPECT_EQ(PathBar().value(1), QStringLiteral("15"));
  EXPECT_EQ(PathBar().value(3), QStringLiteral("basic.dll"));
  // For an export, SelectNode reports the parent module, not the export itself.
  EXPECT_EQ(form->SelectNode(), Module(0));

  form->ModuleTree->SelectNode(Module(0));  // a module keeps the listing
  EXPECT_EQ(CodeLines().join('\n'), kAlphaListing);
}

// A right click moves focus and selection to the clicked node and lists it. Copy2 therefore copies
// the name of whatever was right-clicked, whether an export or a module.
TEST_F(MainWindow, RightClickSelectsAndCopyNameCopiesIt) {
  Open("abc.dll");
  form->ModuleTree->SetExpanded(Module(0), true);
  RightClick(Export(0, 2));
  EXPECT_EQ(form->ModuleTree->FocusedNode(), Export(0, 2));
  EXPECT_EQ(CodeLines(), QStringList{QStringLiteral("ret 0x08;C20800")});
  form->Copy2->trigger();
  EXPECT_EQ(ClipboardText(), QStringLiteral("Gamma"));
  RightClick(Module(0));
  form->Copy2->trigger();
  EXPECT_EQ(ClipboardText(), QStringLiteral("abc.dll"));
}

// Tab focus gives the tree a current node without a selection. Saving must then show the "nothing
// selected" box, which proves that the save goes by selection, not by focus.
TEST_F(MainWindow, FocusWithoutASelectionChangesNothing) {
  Open("abc.dll");
  // Tabbing into the tree makes its first node current, not selected.
  form->Ed_Filter->setFocus();
  // Pending events are delivered between the two focus changes so that the tree sees a real
  // focus-in before the checks run.
  QCoreApplication::processEvents();
  form->ModuleTree->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  ASSERT_NE(form->ModuleTree->FocusedNode(), nullptr);
  EXPECT_EQ(form->SelectNode(), nullptr);
  EXPECT_EQ(PathBar().value(3), QString());
  form->S1->trigger();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"未选中DLL项目.");
}

// A Ctrl+click on the selected node deselects it but keeps it focused. Copy2 then leaves the
// clipboard as it was, so copying a name needs a selection.
TEST_F(MainWindow, CopyNameCopiesTheSelectedNodeOnly) {
  Open("abc.dll");
  form->ModuleTree->SetExpanded(Module(0), true);
  form->ModuleTree->SelectNode(Export(0, 2));
  const QModelIndex gamma = form->ModuleTree->ViewIndex(Export(0, 2));
  QTest::mouseClick(form->ModuleTree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    form->ModuleTree->visualRect(gamma).center());
  ASSERT_EQ(form->ModuleTree->GetFirstSelected(), nullptr);
  EXPECT_EQ(form->ModuleTree->FocusedNode(), Export(0, 2));
  ClipboardSetText(QStringLiteral("before"));
  form->Copy2->trigger();
  EXPECT_EQ(ClipboardText(), QStringLiteral("before"));
}

// Unchecking Ck_Opcode relists at once without the ";bytes" part, and later selections stay that
// way. The save writes every export of the module, not just the listed one. Each export is written
// as its name line, then its code lines, then a blank line, all with CRLF endings.
TEST_F(MainWindow, MachineCodeSwitchRelistsAtOnceAndAffectsTheReport) {
  Open("abc.dll");
  form->ModuleTree->SelectNode(Export(0, 0));
  form->Ck_Opcode->click();
  EXPECT_EQ(CodeLines().join('\n'), QStringLiteral("push ebp\nmov ebp, esp\npop ebp\nret"));
  form->ModuleTree->SelectNode(Export(0, 1));
  EXPECT_EQ(CodeLines(), QStringList{QStringLiteral("ret")});

  answers.push_back(QString::fromStdString((dir / "r.txt").string()));
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
  EXPECT_EQ(test::ReadText(dir / "r.txt"),
            "Alpha\r\npush ebp\r\nmov ebp, esp\r\npop ebp\r\nret\r\n\r\nBeta\r\nret\r\n\r\n"
            "Gamma\r\nret 0x08\r\n\r\n");
  // The save dialog is the last one recorded, after the open dialog.
  EXPECT_EQ(dialogs.back().filter, QStringLiteral("( TEXT FILE )|*.txt"));
  EXPECT_EQ(dialogs.back().defaultExt, QStringLiteral("*.txt"));
}

// Saving with nothing selected shows one error box owned by the application window, and no save
// dialog follows.
TEST_F(MainWindow, SavingWithoutASelectionShowsTheErrorBox) {
  Open("abc.dll");
  form->S1->trigger();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, u"错误");
  EXPECT_EQ(boxes[0].Text, u"未选中DLL项目.");
  EXPECT_EQ(boxes[0].Style, 0x10u);
  EXPECT_EQ(boxes[0].Owner, Application->Handle());
  EXPECT_EQ(dialogs.size(), 1u);  // only the open dialog: no save dialog
}

// With two modules open, a selection in the second module (abc.dll) saves only that module. The
// report starts with abc's first export and lacks JumpFirst, a name the test expects only from
// basic.dll.
TEST_F(MainWindow, SavesOnlyTheModuleOfTheSelection) {
  Open("basic.dll");
  Open("abc.dll");
  form->ModuleTree->SelectNode(Export(1, 1));
  answers.push_back(QString::fromStdString((dir / "second.txt").string()));
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
  EXPECT_EQ(test::ReadText(dir / "second.txt").substr(0, 7), "Alpha\r\n");
  EXPECT_EQ(test::ReadText(dir / "second.txt").find("JumpFirst"), std::string::npos);
}

// Copy1 with no text selected leaves the clipboard alone, while Select All then Copy gives the
// whole listing. Clear empties the view but keeps the tree selection and the path bar.
TEST_F(MainWindow, CodeViewMenu) {
  Open("abc.dll");
  form->ModuleTree->SelectNode(Export(0, 0));
  ClipboardSetText(QStringLiteral("before"));
  form->Copy1->trigger();  // nothing selected
  EXPECT_EQ(ClipboardText(), QStringLiteral("before"));
  form->SelectALL1->trigger();
  form->Copy1->trigger();
  EXPECT_EQ(ClipboardText(), kAlphaListing);
  form->Clear1->trigger();
  EXPECT_EQ(form->AsmCodes->toPlainText(), QString());
  EXPECT_EQ(form->SelectNode(), Module(0));
  EXPECT_EQ(PathBar().value(3), QStringLiteral("abc.dll"));
}

// In the 32-bit edition a 64-bit library gets one warning box that names the file on a second
// line. No module is added.
TEST_F(MainWindow, A64BitLibraryIsRefusedWithAWarning) {
  Open("win64.dll");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, u"警告");
  // The file on a second line: one of several opened at once.
  EXPECT_EQ(boxes[0].Text, u"32版 无法查看 64位DLL.\n" + test::FixtureW("win64.dll"));
  EXPECT_EQ(boxes[0].Style, 0x30u);
  EXPECT_EQ(form->ModuleTree->Tree().ModuleCount(), 0u);
}

// ARM64 gets its own wording, distinct from the x64 refusal above.
TEST_F(MainWindow, AnArm64LibraryIsRefusedWithAWarningOfItsOwn) {
  Open("arm64.dll");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, u"警告");
  EXPECT_EQ(boxes[0].Text, u"32版 无法查看 ARM64 DLL.\n" + test::FixtureW("arm64.dll"));
  EXPECT_EQ(form->ModuleTree->Tree().ModuleCount(), 0u);
}

// The 64-bit edition: the same window over a 64-bit process.
class MainWindow64 : public MainWindow {
 protected:
  // The form the fixture builds uses the 64-bit edition's settings, which the title check below
  // reflects.
  const TEdition& Edition() const override { return kEdition64; }
  // Held for each test of this fixture, constructed with kPe32Plus.
  ScopedProcess process_{kPe32Plus};
};

// The 64-bit edition names itself in the title and lists a 64-bit library with 64-bit registers.
// It refuses a 32-bit one with a warning, and the module count stays at one.
TEST_F(MainWindow64, NamesItselfListsA64BitLibraryAndRefusesA32BitOne) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Ve-VARezuroz 64bit."));
  Open("basic64.dll");
  ASSERT_EQ(form->ModuleTree->Tree().ModuleCount(), 1u);
  EXPECT_EQ(form->ModuleTree->Tree().ChildCount(Module(0)), 10u);
  form->ModuleTree->SelectNode(Export(0, 1));  // Alpha
  EXPECT_EQ(CodeLines(),
            (QStringList{"push rbp;55", "mov rbp, rsp;4889E5", "pop rbp;5D", "ret;C3"}));
  EXPECT_EQ(PathBar().value(3), QStringLiteral("basic64.dll"));

  Open("abc.dll");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, u"警告");
  EXPECT_EQ(boxes[0].Text, u"64版 无法查看 32位DLL.\n" + test::FixtureW("abc.dll"));
  EXPECT_EQ(form->ModuleTree->Tree().ModuleCount(), 1u);
}

// The x64 and ARM64 libraries sit side by side without a box. Each module keeps its own decoder,
// so going back to the x64 export still shows x64 code.
TEST_F(MainWindow64, ListsAnArm64LibraryBesideAnX64One) {
  Open("basic64.dll");
  Open("arm64.dll");
  ASSERT_EQ(form->ModuleTree->Tree().ModuleCount(), 2u);
  EXPECT_TRUE(boxes.empty());
  form->ModuleTree->SelectNode(Export(1, 1));  // Answer
  EXPECT_EQ(CodeLines(), (QStringList{"mov w0, #0x2A;40058052", "ret;C0035FD6"}));
  EXPECT_EQ(PathBar().value(3), QStringLiteral("arm64.dll"));
  form->ModuleTree->SelectNode(Export(0, 1));  // Alpha, x64, still decoded as x64
  EXPECT_EQ(CodeLines(),
            (QStringList{"push rbp;55", "mov rbp, rsp;4889E5", "pop rbp;5D", "ret;C3"}));
}

// With no queued answer the open dialog returns nothing, as for Cancel. A two-byte file is still
// added as a module whose record stays empty. Its row shows the failure, its count is 0, and
// saving it is refused with a box and no save dialog.
TEST_F(MainWindow, CancelledDialogsDoNothingAndAFileThatCannotLoadSaysWhy) {
  QTest::mouseClick(form->Btn_OpenDLL, Qt::LeftButton);  // cancelled
  EXPECT_EQ(form->ModuleTree->Tree().ModuleCount(), 0u);
  test::WriteBytes(dir / "text.dll", {'n', 'o'});
  answers.push_back(QString::fromStdString((dir / "text.dll").string()));
  QTest::mouseClick(form->Btn_OpenDLL, Qt::LeftButton);
  ASSERT_EQ(form->ModuleTree->Tree().ModuleCount(), 1u);
  // The node's record stays empty; the row shows the file, greyed, and why.
  EXPECT_EQ(form->ModuleTree->GetNodeData(Module(0))->Text, u"");
  const QModelIndex row = form->ModuleTree->Model().IndexOf(Module(0));
  EXPECT_EQ(row.data().toString(),
            QString::fromUtf16(u"text.dll  (无法加载: 文件太短, 容不下 DOS 头 (0x2))"));
  EXPECT_EQ(row.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
  form->ModuleTree->SelectNode(Module(0));
  EXPECT_EQ(PathBar().value(1), QStringLiteral("0"));
  EXPECT_EQ(PathBar().value(3), QStringLiteral("text.dll"));
  // Nothing to save, said rather than written as an empty file.
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"没有可保存的内容: 此模块未能加载.\n" + test::Widen(dir / "text.dll"));
  EXPECT_EQ(dialogs.size(), 2u);  // the two open dialogs, no save dialog
  // The temporary directory holds only text.dll, written above, so no report file was created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The save dialog answers a path inside a directory that does not exist. The failure reaches a box
// captioned with the application title, and opening another file afterwards still works.
TEST_F(MainWindow, ASaveThatFailsReachesTheErrorReportAndTheWindowGoesOn) {
  Open("abc.dll");
  form->ModuleTree->SelectNode(Module(0));
  answers.push_back(QString::fromStdString((dir / "missing" / "r.txt").string()));
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, Application->Title);
  EXPECT_NE(boxes[0].Text.find(u"无法创建文件"), std::u16string::npos);
  Open("basic.dll");  // still working
  EXPECT_EQ(form->ModuleTree->Tree().ModuleCount(), 2u);
}

// Widening the window gives the extra width to the code view, not the tree. The hot spot folds the
// tree to zero, and toggling again restores the width it had before folding.
TEST_F(MainWindow, SplitterHotSpotFoldsTheTreeAndBringsItBack) {
  form->resize(900, 478);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->RzSplitter1->sizes().value(0), 245);  // the tree keeps its width
  form->RzSplitter1->ToggleHotSpot();
  EXPECT_EQ(form->RzSplitter1->sizes().value(0), 0);
  form->RzSplitter1->ToggleHotSpot();
  EXPECT_EQ(form->RzSplitter1->sizes().value(0), 245);
}

}  // namespace
}  // namespace vv
