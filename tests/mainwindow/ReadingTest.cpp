// Reading code in the window: addresses in the gutter, columns, following
// branches and calls, a history that restores the view, the find bar, "go
// to", zoom, and readable names.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QImage>
#include <QLabel>
#include <QTextBlock>

#include "mainwindow/ListingTargets.h"
#include "mainwindow/ReadableNames.h"
#include "platform/winapi/QtText.h"
#include "platform/winapi/FileDialogs.h"
#include "platform/winapi/MessageBox.h"
#include "tests/mainwindow/WindowFixture.h"
#include "tests/support/Dialogs.h"

namespace vv {
namespace {

using Reading = test::MainWindow;

// Puts the caret on the line, then double-clicks 4 pixels right of the caret's centre, so the
// click lands on that line's first characters.
void Activate(TSynEdit* view, int line) {
  QTextCursor cursor(view->document()->findBlockByNumber(line));
  view->setTextCursor(cursor);
  const QPoint at = view->cursorRect(cursor).center() + QPoint(4, 0);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

TEST_F(Reading, TheGutterShowsAddressesAndTheLineIsLaidOutInColumns) {
  Open("annot.dll");
  form->Ck_Annotate->click();
  form->ModuleTree->SetExpanded(Module(0), true);
  form->ModuleTree->SelectNode(Export(0, 1));  // Caller
  const std::uint64_t caller = form->ModuleTree->GetNodeData(Export(0, 1))->Address;
  EXPECT_EQ(form->AsmCodes->AddressOf(0), caller);
  EXPECT_EQ(form->AsmCodes->AddressOf(1), caller + 6);
  // LineOf is the inverse of AddressOf for the start of a listed instruction.
  EXPECT_EQ(form->AsmCodes->LineOf(caller + 6), 1);
  // Text, what it names, bytes: each in a column the view aligns.
  EXPECT_EQ(ShownLines(), (QStringList{"call [0x10004030]\tKERNEL32.dll!GetLastError\tFF1530400010",
                                       "call 0x10001000\tannot.dll!Callee\tE8F4FFFFFF",
                                       "ret\t\tC3"}));
  // Three columns need two tab stops. The "ret" line has an empty middle column, hence its two
  // tabs.
  EXPECT_EQ(form->AsmCodes->document()->defaultTextOption().tabArray().size(), 2);
  // A copy keeps the line as the report writes it.
  form->SelectALL1->trigger();
  form->Copy1->trigger();
  // A whole-listing copy turns each line back into the report form "text;bytes ; annotation",
  // joined by '\n' with no trailing newline.
  EXPECT_EQ(ClipboardText(), QStringLiteral("call [0x10004030];FF1530400010 ; KERNEL32.dll!GetLastError\n"
                                            "call 0x10001000;E8F4FFFFFF ; annot.dll!Callee\nret;C3"));
  // Part of one column is copied as it is.
  QTextCursor part(form->AsmCodes->document()->findBlockByNumber(1));
  part.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 4);
  form->AsmCodes->setTextCursor(part);
  form->Copy1->trigger();
  EXPECT_EQ(ClipboardText(), QStringLiteral("call"));
  // The window's title names the module.
  EXPECT_EQ(form->windowTitle(), QStringLiteral("annot.dll - Ve-VARezuroz 32bit."));
}

TEST_F(Reading, SwitchesRelistAtOnceWhereTheReaderWas) {
  Open("annot.dll");
  form->ModuleTree->SetExpanded(Module(0), true);
  form->ModuleTree->SelectNode(Export(0, 1));
  form->AsmCodes->GoToLine(1, false);
  form->Ck_Annotate->click();
  EXPECT_EQ(CodeLines().value(1), QStringLiteral("call 0x10001000;E8F4FFFFFF ; annot.dll!Callee"));
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 1);
  form->Ck_Opcode->click();
  EXPECT_EQ(CodeLines().value(1), QStringLiteral("call 0x10001000 ; annot.dll!Callee"));
  form->Ck_Annotate->click();
  EXPECT_EQ(CodeLines(), (QStringList{"call [0x10004030]", "call 0x10001000", "ret"}));
}

// The filter "Bra" shows that a followed step records the filter too. Branchy is still Export(0,
// 1), since indexes go by the module's export order.
TEST_F(Reading, FollowingBranchesCallsAndDataAndComingBackToTheExactPlace) {
  Open("reading.dll");
  form->ModuleTree->SetExpanded(Module(0), true);
  form->Ed_Filter->setText(QStringLiteral("Bra"));
  form->ModuleTree->SelectNode(Export(0, 1));  // Branchy (after Big)
  const std::uint64_t branchy = form->ModuleTree->GetNodeData(Export(0, 1))->Address;
  ASSERT_EQ(CodeLines().value(1).left(3), QStringLiteral("jz "));

  // A branch inside the function: the view goes to the line it lands on.
  Activate(form->AsmCodes, 1);
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 3);
  EXPECT_EQ(form->ListedNode(), Export(0, 1));
  // A call to code no export names: a listing from there, not a tree node.
  Activate(form->AsmCodes, 3);
  EXPECT_EQ(form->ListedNode(), nullptr);
  const std::uint64_t internal = form->ListedAddress();
  EXPECT_EQ(CodeLines(), (QStringList{"xor eax, eax;31C0", "ret;C3"}));
  // An unnamed target is titled "sub_" plus its address as 8 upper-case hex digits, then the
  // module and the edition.
  EXPECT_EQ(form->windowTitle(), QStringLiteral("sub_") +
                                     QStringLiteral("%1").arg(internal, 8, 16, QLatin1Char('0')).toUpper() +
                                     QStringLiteral(" - reading.dll - Ve-VARezuroz 32bit."));
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), nullptr);

  // Back: the export, the line the caret was on, the filter as it was.
  form->Ed_Filter->clear();
  QTest::keyClick(form->AsmCodes, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(form->ListedNode(), Export(0, 1));
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 3);
  EXPECT_EQ(form->Ed_Filter->text(), QStringLiteral("Bra"));
  QTest::keyClick(form->AsmCodes, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 1);
  // Forward again, with the key and with the mouse's button.
  QTest::keyClick(form->AsmCodes, Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 3);
  EXPECT_EQ(form->AsmCodes->horizontalScrollBar()->value(), 0);
  // The mouse's forward and back buttons walk the same history as Alt+Right and Alt+Left.
  QTest::mouseClick(form->AsmCodes->viewport(), Qt::ForwardButton);
  EXPECT_EQ(form->ListedAddress(), internal);
  QTest::mouseClick(form->AsmCodes->viewport(), Qt::BackButton);
  EXPECT_EQ(form->ListedNode(), Export(0, 1));

  // A read of data: listed from there too. A call of a sibling export: the
  // export.
  Activate(form->AsmCodes, 4);
  EXPECT_NE(form->ListedAddress(), branchy);
  EXPECT_EQ(form->ListedNode(), nullptr);
  QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier);
  Activate(form->AsmCodes, 5);
  EXPECT_EQ(form->ListedNode(), Export(0, 2));
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), Export(0, 2));
}

// Ctrl+G reads its text through the input-query hook. This local vector hides the fixture's
// file-dialog answers: the hook takes the first entry, or reports a cancel when the vector is
// empty.
TEST_F(Reading, GoToTakesAnAddressAnRvaOrAnOrdinal) {
  Open("reading.dll");
  form->ModuleTree->SelectNode(Module(0));
  const std::uint64_t other = form->ModuleTree->GetNodeData(Export(0, 2))->Address;
  std::vector<std::u16string> answers;
  SetInputQueryHook([&answers](const std::u16string&, const std::u16string&, std::u16string& v) {
    if (answers.empty()) return false;
    v = answers.front();
    answers.erase(answers.begin());
    return true;
  });
  answers = {u"#2"};
  QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(form->ListedNode(), Export(0, 2));
  // The test takes 0x10000000 as the image base. The RVA one byte before the export lands inside
  // unnamed code, so no node is listed and the address is other - 1.
  answers = {u"+" + ToU16(QString::number(other - 0x10000000 - 1, 16))};  // inside internal
  QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(form->ListedNode(), nullptr);
  EXPECT_EQ(form->ListedAddress(), other - 1);
  answers = {ToU16(QStringLiteral("0x%1").arg(other, 0, 16))};
  QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(form->ListedNode(), Export(0, 2));
  ASSERT_TRUE(boxes.empty());
  // Each bad entry (an unknown ordinal, text that is not a number, an address outside the module)
  // shows one box and leaves the listing on Export(0, 2).
  for (const std::u16string bad : {u"#99", u"xyz", u"7FFFFFF0"}) {
    answers = {bad};
    QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
  }
  EXPECT_EQ(boxes.size(), 3u);
  EXPECT_EQ(form->ListedNode(), Export(0, 2));
  SetInputQueryHook({});

  struct Case {
    const char16_t* text;
    std::optional<TGoTo> parsed;
  };
  // ParseGoTo accepts plain hex, a 0x prefix with surrounding spaces, a trailing h, "+" for an RVA
  // and "#" for an ordinal read as decimal ("#12" gives 12). It rejects an ordinal of 65536, an
  // RVA above 32 bits, 17 hex digits, 0, empty text, a bare "#" and inner spaces.
  const Case cases[] = {
      {u"10001A2B", TGoTo{TGoTo::Kind::Address, 0x10001A2B}},
      {u" 0x10001a2b ", TGoTo{TGoTo::Kind::Address, 0x10001A2B}},
      {u"10001A2Bh", TGoTo{TGoTo::Kind::Address, 0x10001A2B}},
      {u"+1A2B", TGoTo{TGoTo::Kind::Rva, 0x1A2B}},
      {u"#12", TGoTo{TGoTo::Kind::Ordinal, 12}},
      {u"#65536", std::nullopt},
      {u"+100000000", std::nullopt},
      {u"12345678901234567", std::nullopt},
      {u"0", std::nullopt},
      {u"", std::nullopt},
      {u"#", std::nullopt},
      {u"10 01", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseGoTo(c.text);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << ToQString(c.text).toStdString();
    if (parsed) {
      EXPECT_EQ(parsed->kind, c.parsed->kind);
      EXPECT_EQ(parsed->value, c.parsed->value);
    }
  }
}

TEST_F(Reading, TheFindBarFindsTextAndBytesAndCountsThem) {
  Open("basic.dll");
  form->ModuleTree->SelectNode(Export(0, 1));  // Alpha: push ebp / mov ebp, esp / pop ebp / ret
  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(form->FindBar->isVisible());
  EXPECT_TRUE(form->FindBar->Field()->hasFocus());
  QTest::keyClicks(form->FindBar->Field(), "EBP");
  EXPECT_EQ(form->FindBar->CountText(), QStringLiteral("1 / 3"));
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 0);
  QTest::keyClick(form.get(), Qt::Key_F3);
  EXPECT_EQ(form->FindBar->CountText(), QStringLiteral("2 / 3"));
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 1);
  QTest::keyClick(form.get(), Qt::Key_F3, Qt::ShiftModifier);
  QTest::keyClick(form.get(), Qt::Key_F3, Qt::ShiftModifier);
  // Starting from match 2 of 3, two Shift+F3 presses go to 1 and then wrap to 3.
  EXPECT_EQ(form->FindBar->CountText(), QStringLiteral("3 / 3"));  // round to the last
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 2);
  // Bytes, with or without spaces, whole bytes only.
  form->FindBar->Kind()->setCurrentIndex(1);
  form->FindBar->Field()->setText(QStringLiteral("8b ec"));
  EXPECT_EQ(form->FindBar->CountText(), QStringLiteral("1 / 1"));
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 1);
  form->FindBar->Field()->setText(QStringLiteral("BE"));  // 8BEC's middle digits
  EXPECT_EQ(form->FindBar->CountText(), QStringLiteral("0 / 0"));
  // Ctrl+F stays the export filter.
  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(form->Ed_Filter->hasFocus());
  QTest::keyClick(form->FindBar->Field(), Qt::Key_Escape);
  EXPECT_FALSE(form->FindBar->isVisible());
}

// Each Ctrl+= step adds one pixel. One wheel notch back with Ctrl held takes one step off, leaving
// Zoom() at 1. Zoom and the switches survive closing the form and building a new one, and Ctrl+0
// resets the font to 13 pixels.
TEST_F(Reading, ZoomAndSwitchesAreRemembered) {
  Open("basic.dll");
  form->ModuleTree->SelectNode(Export(0, 1));
  const int size = form->AsmCodes->font().pixelSize();
  QTest::keyClick(form.get(), Qt::Key_Equal, Qt::ControlModifier);
  QTest::keyClick(form.get(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(form->AsmCodes->font().pixelSize(), size + 2);
  QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, -120), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(form->AsmCodes->viewport(), &wheel);
  EXPECT_EQ(form->AsmCodes->Zoom(), 1);
  form->Ck_Opcode->click();
  form->Ck_Demangle->click();
  form->close();
  form = std::make_unique<TMainForm>(nullptr, Edition());
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(form->AsmCodes->Zoom(), 1);
  EXPECT_FALSE(form->Ck_Opcode->isChecked());
  EXPECT_TRUE(form->Ck_Demangle->isChecked());
  EXPECT_FALSE(form->Ck_Annotate->isChecked());
  QTest::keyClick(form.get(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(form->AsmCodes->font().pixelSize(), 13);
}

// An empty tree shows a hint naming Ctrl+O and has the focus. At 300 pixels wide the check boxes
// wrap to a second toolbar row, so each still fits and the toolbar grows past 42.
TEST_F(Reading, AnEmptyWindowSaysWhatToDoAndTheFilterLeadsIntoItsResults) {
  EXPECT_FALSE(form->ModuleTree->EmptyText().isEmpty());
  EXPECT_TRUE(form->ModuleTree->EmptyText().contains(QStringLiteral("Ctrl+O")));
  EXPECT_EQ(form->focusWidget(), form->ModuleTree);
  // A narrow window shows every check box, on a second row.
  form->resize(300, 400);
  QCoreApplication::processEvents();
  for (QCheckBox* box : {form->Ck_Opcode, form->Ck_Demangle, form->Ck_Annotate, form->Ck_Graph})
    EXPECT_TRUE(form->Toolbar->rect().contains(box->geometry())) << box->objectName().toStdString();
  EXPECT_GT(form->Toolbar->height(), 42);

  // The same path is given three times. Whatever the window keeps, Down from the filter selects
  // the first match, which lies under the first module, and lists it.
  form->OpenFiles(std::vector<std::u16string>(3, test::FixtureW("basic.dll")));
  form->Ed_Filter->setFocus();
  QTest::keyClicks(form->Ed_Filter, "Gamma");
  QTest::keyClick(form->Ed_Filter, Qt::Key_Down);
  EXPECT_TRUE(form->ModuleTree->hasFocus());
  const PVirtualNode first = form->ModuleTree->GetFirstSelected();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(form->ModuleTree->GetNodeData(first)->Text, u"Gamma");
  EXPECT_EQ(form->ModuleTree->Tree().GetParent(first), Module(0));
  EXPECT_EQ(CodeLines(), QStringList{"ret 0x08;C20800"});
}

// One dialog answer carries three paths separated by '\n'. The refused 64-bit file takes no slot,
// so the unloadable junk.dll becomes Module(1), shown with its reason, and only the refusal raises
// a box.
TEST_F(Reading, SeveralFilesAtOnceAmongThemOneRefusedAndOneThatFails) {
  test::WriteBytes(dir / "junk.dll", {'M', 'Z'});
  answers.push_back(QString::fromStdString(test::Fixture("abc.dll").string()) + '\n' +
                    QString::fromStdString(test::Fixture("win64.dll").string()) + '\n' +
                    QString::fromStdString((dir / "junk.dll").string()));
  QTest::mouseClick(form->Btn_OpenDLL, Qt::LeftButton);
  ASSERT_EQ(form->ModuleTree->Tree().ModuleCount(), 2u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"32版 无法查看 64位DLL.\n" + test::FixtureW("win64.dll"));
  EXPECT_TRUE(form->ModuleTree->Model()
                  .IndexOf(Module(1))
                  .data()
                  .toString()
                  .startsWith(QString::fromUtf16(u"junk.dll  (无法加载: ")));
}

// ShortCppName drops access, virtual, static, return type and calling convention, and keeps the
// qualified name and parameters. Template arguments of an enclosing scope shrink to "<…>", while
// those of the function itself or of a parameter stay. Malformed or empty text comes back
// unchanged.
TEST(ReadableNames, TheFunctionsNameComesFirst) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"public: __thiscall vips::VError::VError(class vips::VError const &)",
       u"vips::VError::VError(class vips::VError const &)"},
      {u"public: virtual int __thiscall ns::C::f(int) const", u"ns::C::f(int) const"},
      {u"class std::vector<int, class std::allocator<int>> __cdecl make(int)", u"make(int)"},
      {u"public: static int ns::C::count", u"ns::C::count"},
      {u"void std::foo<int, char>(int)", u"std::foo<int, char>(int)"},
      {u"bool __cdecl operator<(class A const &, class A const &)",
       u"operator<(class A const &, class A const &)"},
      {u"public: void * __thiscall A::operator new(unsigned int)", u"A::operator new(unsigned int)"},
      {u"public: int __thiscall A::operator()(int)", u"A::operator()(int)"},
      {u"public: class A & __thiscall A::operator>>(int)", u"A::operator>>(int)"},
      {u"vips::VError::what() const", u"vips::VError::what() const"},
      {u"std::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >::append("
       u"wchar_t const*)",
       u"std::basic_string<\u2026>::append(wchar_t const*)"},
      {u"a::b<int>::f<char>(std::vector<int>)", u"a::b<\u2026>::f<char>(std::vector<int>)"},
      {u"a<b::c(int)", u"a<b::c(int)"},
      {u"(", u"("},
      {u"", u""},
  };
  for (const auto& [readable, shown] : cases)
    EXPECT_EQ(ShortCppName(readable), std::u16string(shown)) << ToQString(readable).toStdString();
}

}  // namespace
}  // namespace vv

namespace vv {
namespace {

// OnLaidOut is set before the switch is clicked so the callback cannot be missed. Layout runs in
// the background: at first the view is laying out and shows a message, and the drawing appears
// when the callback fires, waited for up to 20 seconds.
TEST_F(Reading, TheGraphBesideTheListingFollowsItAndIsExported) {
  Open("reading.dll");
  form->resize(1200, 700);
  form->ModuleTree->SelectNode(Export(0, 0));  // Big: five hundred blocks and more
  bool laidOut = false;
  form->GraphView->OnLaidOut = [&laidOut] { laidOut = true; };
  form->Ck_Graph->click();
  EXPECT_TRUE(form->GraphView->isVisible());
  // At work at once, the drawing when the layout is done.
  EXPECT_TRUE(form->GraphView->LayingOut());
  EXPECT_FALSE(form->GraphView->Message().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&laidOut] { return laidOut; }, 20000));
  ASSERT_TRUE(form->GraphView->HasDrawing()) << form->GraphView->Message().toStdString();
  EXPECT_EQ(form->GraphView->BlockCount(), 501);

  // A click on a block's line selects that line in the listing, and back.
  const std::uint64_t third = form->AsmCodes->AddressOf(2);
  const auto at = form->GraphView->PointOf(third);
  ASSERT_TRUE(at.has_value());
  // The block's point is centred first so that mapFromScene gives a point inside the viewport for
  // the click.
  form->GraphView->centerOn(*at);
  QTest::mouseClick(form->GraphView->viewport(), Qt::LeftButton, {},
                    form->GraphView->mapFromScene(*at));
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 2);
  // Moving the caret selects the same address in the graph, so selection flows both ways.
  form->AsmCodes->GoToLine(7, false);
  EXPECT_EQ(form->GraphView->SelectedAddress(), form->AsmCodes->AddressOf(7));

  // Each export answers its own file dialog. The SVG must start with an XML declaration and close
  // its svg element, and the PNG must load as an image.
  answers.push_back(QString::fromStdString((dir / "g.svg").string()));
  form->ExportSvg1->trigger();
  const std::string svg = test::ReadText(dir / "g.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  answers.push_back(QString::fromStdString((dir / "g.png").string()));
  form->ExportPng1->trigger();
  EXPECT_FALSE(QImage(QString::fromStdString((dir / "g.png").string())).isNull());

  // A graph beyond the caps is not laid out: the view says why.
  TFlowGraph huge;
  // One block over kMaxGraphBlocks is refused without starting a layout, and the message quotes
  // the block count.
  huge.Blocks.resize(kMaxGraphBlocks + 1, TFlowBlock{{QStringLiteral("nop")}, {1}});
  form->GraphView->SetGraph(std::move(huge));
  EXPECT_FALSE(form->GraphView->LayingOut());
  EXPECT_TRUE(form->GraphView->Message().contains(QString::number(kMaxGraphBlocks + 1)));
  form->Ck_Graph->click();
  EXPECT_FALSE(form->GraphView->isVisible());
}

}  // namespace
}  // namespace vv

namespace vv {
namespace {

TEST_F(Reading, MessageBoxesHaveNeitherMinimiseNorMaximise) {
  // Clearing the hook brings back the real box. WhenModal reads its flags and label, then closes
  // it so that Open can return.
  SetMessageBoxHook({});  // the real box
  Qt::WindowFlags flags;
  QString text;
  test::WhenModal([&](QWidget& box) {
    flags = box.windowFlags();
    text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
    box.close();
  });
  Open("win64.dll");
  EXPECT_TRUE(text.startsWith(QString::fromUtf16(u"32版 无法查看 64位DLL.\n")));
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

}  // namespace
}  // namespace vv

namespace vv {
namespace {

TEST_F(Reading, WholeFunctionsAreListedSavedAndRememberedInTheirForm) {
  Open("reading.dll");
  form->ModuleTree->SetExpanded(Module(0), true);
  form->ModuleTree->SelectNode(Export(0, 1));  // Branchy
  const std::uint64_t branchy = form->ModuleTree->GetNodeData(Export(0, 1))->Address;
  const QString at = QStringLiteral("%1").arg(branchy, 8, 16, QLatin1Char('0')).toUpper();
  EXPECT_FALSE(form->Ck_Whole->isChecked());
  EXPECT_EQ(form->Ck_Whole->text(), QString::fromUtf16(u"整个函数"));
  form->AsmCodes->GoToLine(2, false);
  form->Ck_Whole->click();  // listed again at once
  // The report's line leads with the address; the view has it in the
  // gutter, and the label of the line a branch lands on.
  EXPECT_EQ(CodeLines().value(0), at + QStringLiteral("  test eax, eax;85C0"));
  EXPECT_EQ(ShownLines().value(0), QStringLiteral("test eax, eax\t85C0"));
  EXPECT_EQ(form->AsmCodes->AddressOf(0), branchy);
  EXPECT_TRUE(ShownLines().value(3).startsWith(QStringLiteral("loc_")));
  EXPECT_EQ(form->AsmCodes->AddressOf(3), 0u);
  EXPECT_EQ(form->AsmCodes->CurrentLine(), 2);

  // A save writes the form shown.
  answers.push_back(QString::fromStdString((dir / "w.txt").string()));
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
  EXPECT_NE(test::ReadText(dir / "w.txt").find((at + "  test eax, eax;85C0\r\n").toStdString()),
            std::string::npos);

  // Back to the Part's form in the history, then forward to the whole.
  form->ModuleTree->SelectNode(Export(0, 2));
  // Whole mode is turned off on another export, so selecting Branchy again shows the partial form.
  // Two steps back return to Branchy as it was first listed, whole, with the check box restored.
  form->Ck_Whole->click();
  form->ModuleTree->SelectNode(Export(0, 1));
  EXPECT_EQ(CodeLines().value(0), QStringLiteral("test eax, eax;85C0"));
  QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier);
  QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(form->ListedNode(), Export(0, 1));
  EXPECT_TRUE(form->Ck_Whole->isChecked());
  EXPECT_EQ(CodeLines().value(0), at + QStringLiteral("  test eax, eax;85C0"));

  form->close();
  // The new form is not shown, yet Ck_Whole is already checked, so the remembered state is applied
  // while the form is built.
  form = std::make_unique<TMainForm>(nullptr, Edition());
  EXPECT_TRUE(form->Ck_Whole->isChecked());
}

}  // namespace
}  // namespace vv
