// Annotated listings in the window: what a line names, and following it.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>

#include "tests/mainwindow/WindowFixture.h"

namespace vv {
namespace {

using Follow = test::MainWindow;

void Activate(TSynEdit* view, int line, Qt::KeyboardModifiers modifiers, bool twice) {
  const QTextBlock block = view->document()->findBlockByNumber(line);
  QTextCursor cursor(block);
  const QPoint at = view->cursorRect(cursor).center() + QPoint(4, 0);
  if (twice)
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, modifiers, at);
  else
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, at);
}

TEST_F(Follow, AnnotatedLinesNameTheirTargetsAndLeadThere) {
  Open("annot.dll");
  form->ModuleTree->SetExpanded(Module(0), true);
  EXPECT_FALSE(form->Ck_Annotate->isChecked());  // off at start: the plain listing
  form->ModuleTree->SelectNode(Export(0, 1));    // Caller
  EXPECT_EQ(CodeLines().value(1), QStringLiteral("call 0x10001000;E8F4FFFFFF"));

  form->Ck_Annotate->click();
  form->ModuleTree->SelectNode(Export(0, 0));
  form->ModuleTree->SelectNode(Export(0, 1));
  EXPECT_EQ(CodeLines(), (QStringList{"call [0x10004030];FF1530400010 ; KERNEL32.dll!GetLastError",
                                      "call 0x10001000;E8F4FFFFFF ; annot.dll!Callee", "ret;C3"}));

  // A double-click on the call follows it; so does a Ctrl+click. Alt+Left
  // goes back as far as the user went.
  Activate(form->AsmCodes, 1, Qt::NoModifier, true);
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 0));  // Callee
  EXPECT_EQ(CodeLines(), QStringList{"ret;C3"});
  QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 1));
  Activate(form->AsmCodes, 1, Qt::ControlModifier, false);
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 0));
  QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 1));
  // Selections in the tree are steps too: before Caller, Callee was
  // listed, and before it Caller, the first listing.
  QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 0));
  for (int i = 0; i < 3; ++i) QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 1));  // nothing further back
  QTest::keyClick(form.get(), Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 0));
  QTest::keyClick(form.get(), Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 1));

  // A target the filter hides: the filter goes, the target is selected.
  form->Ed_Filter->setText(QStringLiteral("Caller"));
  form->ModuleTree->SelectNode(Export(0, 1));
  Activate(form->AsmCodes, 1, Qt::NoModifier, true);
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 0));
  EXPECT_EQ(form->Ed_Filter->text(), QString());
  QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier);
  // Back where the reader was: the filter as it was.
  EXPECT_EQ(form->Ed_Filter->text(), QStringLiteral("Caller"));
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 1));
  form->Ed_Filter->clear();

  // An import of a library that is not open, and a string, lead nowhere.
  Activate(form->AsmCodes, 0, Qt::NoModifier, true);
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 1));

  // The save writes what the view shows.
  answers.push_back(QString::fromStdString((dir / "r.txt").string()));
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
  EXPECT_NE(test::ReadText(dir / "r.txt").find("E8F4FFFFFF ; annot.dll!Callee\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vv
