// Finding one's way in big libraries: the filter, readable C++ names, the
// tool tips, files from the command line and from drops, what the window
// remembers, and a save the user cancels.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMimeData>
#include <QProgressDialog>
#include <QScreen>
#include <QSplitter>
#include <QToolTip>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "inspect/AsmReport.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/views/TreeFilterModel.h"
#include "platform/winapi/QtText.h"
#include "tests/mainwindow/WindowFixture.h"
#include "tests/support/Dialogs.h"
#include "tests/support/MiniPe.h"

namespace vv {
namespace {

using test::MainWindow;

// Plain names, mangled ones of both schemes and one no viewer should read
// as markup.
const std::vector<std::string> kNames = {
    "CreateFileW",    "createObject",    "_ZNKSt5ctypeIwE8do_widenEc", "?Func@@YAHH@Z", "_Z3fooi",
    "GetProcAddress", "<b>bold</b>\x01x"};

// Adds helpers to the main-window fixture: building a DLL that exports kNames, opening a path
// through the open button, typing into the filter, and reading exports either as the filtered view
// shows them or from the tree itself.
class Finding : public MainWindow {
 protected:
  // Builds a one-ret DLL exporting the seven kNames in order and writes it into the fixture's
  // temporary folder.
  std::filesystem::path MangledDll() {
    test::MiniPe pe;
    pe.code = {0xC3};
    for (const std::string& name : kNames) pe.exports.push_back({name, 0});
    const auto path = dir / "mangled.dll";
    test::WriteBytes(path, test::BuildMiniPe(pe));
    return path;
  }
  void OpenPath(const std::filesystem::path& path) {
    // The path is queued in answers before the click, for the file dialog opened by Btn_OpenDLL to
    // take as the user's choice.
    answers.push_back(QString::fromStdString(path.string()));
    QTest::mouseClick(form->Btn_OpenDLL, Qt::LeftButton);
  }
  void Type(const QString& text) {
    // Cleared first and typed key by key, so the filter sees each keystroke as a user's would.
    form->Ed_Filter->clear();
    QTest::keyClicks(form->Ed_Filter, text);
  }
  // The exports the tree shows, by their names in the table.
  std::vector<std::string> ShownExports() {
    std::vector<std::string> names;
    // Reads through the view's model, so rows the filter hides are absent; top-level rows are
    // modules, their children are exports, and NodeAt maps each index back to its tree node.
    QAbstractItemModel* shown = form->ModuleTree->model();
    for (int m = 0; m < shown->rowCount(); ++m) {
      const QModelIndex module = shown->index(m, 0);
      for (int e = 0; e < shown->rowCount(module); ++e) {
        const auto node =
            static_cast<PVirtualNode>(TVirtualTreeModel::NodeAt(shown->index(e, 0, module)));
        names.push_back(Utf16ToUtf8(form->ModuleTree->GetNodeData(node)->Text));
      }
    }
    return names;
  }
  PVirtualNode Named(int module, const std::u16string& name) {
    // Searches the module's own child list, not the view, so a node the filter hides is still
    // found; returns nullptr when no child has that text.
    for (PVirtualNode node : Module(module)->Children)
      if (form->ModuleTree->GetNodeData(node)->Text == name) return node;
    return nullptr;
  }
};

// One filter input: the text typed, the exports expected in order, and the count label as shown /
// total.
struct Query {
  const char* text;
  std::vector<std::string> shown;
  const char* count;
};

TEST_F(Finding, FilterKeepsTheExportsWhoseNameOrCppNameHoldsTheText) {
  OpenPath(MangledDll());
  // Matching ignores case (CREATEFILE) and also searches the C++ name: wchar_t, __cdecl and
  // foo(int occur only in the demangled forms, and <b> must match as literal text.
  const std::vector<Query> queries = {
      {"create", {"CreateFileW", "createObject"}, "2 / 7"},
      {"CREATEFILE", {"CreateFileW"}, "1 / 7"},
      {"wchar_t", {"_ZNKSt5ctypeIwE8do_widenEc"}, "1 / 7"},  // by its C++ name only
      {"__cdecl", {"?Func@@YAHH@Z"}, "1 / 7"},
      {"foo(int", {"_Z3fooi"}, "1 / 7"},
      {"<b>", {"<b>bold</b>\x01x"}, "1 / 7"},
      {"zzz", {}, "0 / 7"},
  };
  for (const Query& q : queries) {
    Type(QString::fromUtf8(q.text));
    EXPECT_EQ(ShownExports(), q.shown) << q.text;
    EXPECT_EQ(form->Ed_Filter->CountText(), QString::fromUtf8(q.count)) << q.text;
    // A module with a match is expanded; one without is gone.
    EXPECT_EQ(form->ModuleTree->model()->rowCount(), q.shown.empty() ? 0 : 1) << q.text;
    if (!q.shown.empty()) {
      EXPECT_TRUE(form->ModuleTree->Expanded(Module(0))) << q.text;
    }
  }
  form->Ed_Filter->setFocus();
  // Escape in the focused filter empties it, brings back all seven exports and clears the count.
  QTest::keyClick(form->Ed_Filter, Qt::Key_Escape);
  EXPECT_EQ(form->Ed_Filter->text(), QString());
  EXPECT_EQ(ShownExports().size(), kNames.size());
  EXPECT_EQ(form->Ed_Filter->CountText(), QString());
}

TEST_F(Finding, ClearingTheFilterRestoresExpansionAndSelection) {
  OpenPath(MangledDll());
  // abc.dll becomes module 1, next to the mangled DLL at module 0, which is left collapsed.
  Open("abc.dll");
  form->ModuleTree->SetExpanded(Module(1), true);
  const PVirtualNode beta = Named(1, u"Beta");
  form->ModuleTree->SelectNode(beta);
  form->Clear1->trigger();  // so a fresh listing would show
  // The path bar before filtering, to show that filtering leaves the form's current node alone.
  const QStringList pathBar = PathBar();

  form->RzSplitter1->ToggleHotSpot();  // the tree pane folded away
  // Ctrl+F focuses the filter and opens the folded pane again to 245 pixels.
  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(form->Ed_Filter->hasFocus());
  EXPECT_EQ(form->RzSplitter1->sizes().value(0), 245);
  QTest::keyClicks(form->Ed_Filter, "create");
  EXPECT_EQ(ShownExports(), (std::vector<std::string>{"CreateFileW", "createObject"}));
  EXPECT_TRUE(form->ModuleTree->Expanded(Module(0)));
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), nullptr);  // hidden with its module
  // The form keeps module 1 as its current node even though the view has no selection.
  EXPECT_EQ(form->SelectNode(), Module(1));
  EXPECT_EQ(PathBar(), pathBar);

  Type(QStringLiteral("e"));  // both modules have a match
  EXPECT_TRUE(form->ModuleTree->Expanded(Module(0)));
  EXPECT_TRUE(form->ModuleTree->Expanded(Module(1)));
  // Beta matches e, so it is visible again and selected again.
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), beta);

  form->Ed_Filter->clear();
  // Clearing restores the expansion from before the filter: module 0 collapsed, module 1 expanded.
  EXPECT_FALSE(form->ModuleTree->Expanded(Module(0)));
  EXPECT_TRUE(form->ModuleTree->Expanded(Module(1)));
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), beta);
  EXPECT_EQ(form->AsmCodes->toPlainText(), QString());  // selected again, not listed again
  EXPECT_EQ(form->SelectNode(), Module(1));
}

TEST_F(Finding, ReadableCppNamesAreShownAndCopiedButNeverSaved) {
  OpenPath(MangledDll());
  // Looked up by raw names, which the node text keeps whatever the display shows.
  const PVirtualNode func = Named(0, u"?Func@@YAHH@Z");
  const PVirtualNode plain = Named(0, u"CreateFileW");
  auto shown = [&](PVirtualNode node) {
    return form->ModuleTree->ViewIndex(node).data().toString();
  };
  // Off by default; the check box's label reads restore C++ names.
  EXPECT_FALSE(form->Ck_Demangle->isChecked());
  EXPECT_EQ(form->Ck_Demangle->text(), QString::fromUtf16(u"还原C++名称"));
  EXPECT_EQ(shown(func), QStringLiteral("?Func@@YAHH@Z"));
  form->Ck_Demangle->click();
  // The function's name first; the whole text in the tip and with Shift.
  EXPECT_EQ(shown(func), QStringLiteral("Func(int)"));
  EXPECT_EQ(shown(plain), QStringLiteral("CreateFileW"));
  form->ModuleTree->SelectNode(func);
  // Copy takes the displayed text, so it gets the short form.
  form->Copy2->trigger();
  EXPECT_EQ(ClipboardText(), QStringLiteral("Func(int)"));
  // The hint carries the full signature, with return type and calling convention.
  EXPECT_NE(form->ModuleTreeGetHint(func, false).find(u"int __cdecl Func(int)"), std::u16string::npos);

  // Saved while the filter shows one export: the whole module, by the
  // names of the name table.
  Type(QStringLiteral("__cdecl"));
  // The report's file is chosen through a queued answer, as opening is.
  answers.push_back(QString::fromStdString((dir / "r.txt").string()));
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
  const std::string report = test::ReadText(dir / "r.txt");
  // Each export appears by its raw name, followed by the disassembly of its single ret, both the
  // one the filter shows and one it hides; no demangled text reaches the report.
  EXPECT_NE(report.find("?Func@@YAHH@Z\r\nret"), std::string::npos);
  EXPECT_NE(report.find("CreateFileW\r\nret"), std::string::npos);
  EXPECT_EQ(report.find("__cdecl"), std::string::npos);
  form->Ed_Filter->clear();

  // A second click returns to raw names.
  form->Ck_Demangle->click();
  EXPECT_EQ(shown(func), QStringLiteral("?Func@@YAHH@Z"));
}

TEST_F(Finding, HostileMangledNamesOpenQuicklyAndStayAsTheyAre) {
  // A name whose back-references would print a terabyte, one nested as
  // deep as a name may be, one too long to demangle at all.
  std::string exploding = "_Z1fPFvvE";
  // previous names the substitution for the last type added; each round adds a function type
  // naming it twice, so the printed text doubles with every one of the 40 rounds.
  std::string previous = "S0_";
  for (int i = 1; i <= 40; ++i) {
    exploding += "PFv" + previous + previous + "E";
    std::string id;
    // Substitution ids are written in base 36 with upper-case digits: i = 1 gives 2, so S2_; i =
    // 18 gives 36, written 10, so S10_.
    for (int n = 2 * i; n != 0; n /= 36)
      id.insert(id.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36]);
    previous = "S" + id + "_";
  }
  std::string deep = "_Z1f";
  for (int i = 0; i < 4000; ++i) deep += "PFv";
  deep += "v" + std::string(4000, 'E');
  const std::string tooLong = "_Z1f" + std::string(20000, 'P') + "i";
  test::MiniPe pe;
  pe.code = {0xC3};
  // The index suffix makes each of the 200 names distinct.
  for (int i = 0; i < 200; ++i) pe.exports.push_back({exploding + std::to_string(i), 0});
  pe.exports.push_back({deep, 0});
  pe.exports.push_back({tooLong, 0});
  test::WriteBytes(dir / "hostile.dll", test::BuildMiniPe(pe));
  OpenPath(dir / "hostile.dll");
  ASSERT_EQ(form->ModuleTree->Tree().ChildCount(Module(0)), 202u);
  // Demangled is indexed like the exports; an empty entry means no C++ name was made.
  const std::vector<std::u16string>& demangled = form->Modules().Find(Module(0))->Demangled;
  EXPECT_EQ(demangled[0], u"");
  // The deep name is still demangled, starting with f(void (, while the exploding and the too-long
  // ones get none.
  EXPECT_EQ(demangled[200].substr(0, 8), u"f(void (");
  EXPECT_EQ(demangled[201], u"");
  form->Ck_Demangle->click();
  // With demangling on, a name without a C++ form shows as it is.
  EXPECT_EQ(form->ModuleTreeGetText(Export(0, 0)), Utf8ToUtf16(exploding + "0"));
}

TEST_F(Finding, ToolTipsTellWhatTheNodeIs) {
  Open("basic.dll");
  Open("fwd.dll");
  // A two-byte file, not a PE, to get a module that fails to load.
  test::WriteBytes(dir / "text.dll", {'n', 'o'});
  OpenPath(dir / "text.dll");
  OpenPath(MangledDll());
  // The function count is read from the process's own details, so the hint is checked against the
  // same number.
  const auto module = *form->Process().DetailsOfModule(form->Modules().Find(Module(0))->Module);
  // The labels are path, machine, image base, number of names and number of functions, one per
  // line.
  EXPECT_EQ(form->ModuleTreeGetHint(Module(0), false),
            u"路径: " + test::Widen(test::Fixture("basic.dll")) +
                u"\n机器: x86 (0x014C)\n映像基址: 0x10000000\n名称数: 15\n函数数: " +
                Utf8ToUtf16(std::to_string(module.functionCount)));
  // A failed module's hint gives its path and, after the cannot-load label, the failure text.
  EXPECT_EQ(form->ModuleTreeGetHint(Module(2), false),
            u"路径: " + test::Widen(dir / "text.dll") + u"\n无法加载: " +
                FailureText(form->Modules().Find(Module(2))->Failure));
  EXPECT_FALSE(form->Modules().Find(Module(2))->Failure.empty());

  // What the loader skipped as malformed, and where.
  test::MiniPe skips;
  skips.code = {0xC3};
  skips.exports = {{"Run", 0}};
  // A relocation directory far outside the image: the module still loads, and its hint ends with
  // the skipped note.
  skips.relocationRva = 0x7FFFFFF0;
  skips.relocationSize = 8;
  test::WriteBytes(dir / "skips.dll", test::BuildMiniPe(skips));
  OpenPath(dir / "skips.dll");
  EXPECT_TRUE(
      form->ModuleTreeGetHint(Module(4), false)
          .ends_with(u"\n已跳过: base relocation table lies outside the image (0x7FFFFFF0)"))
      << Utf16ToUtf8(form->ModuleTreeGetHint(Module(4), false));

  const PVirtualNode alpha = Named(0, u"Alpha");
  const std::u16string alphaHint = form->ModuleTreeGetHint(alpha, false);
  // Ordinal 1, the RVA and the address in the loaded image; a plain export has no forwarder line.
  EXPECT_TRUE(alphaHint.starts_with(u"序号: 1\nRVA: 0x0000")) << Utf16ToUtf8(alphaHint);
  EXPECT_NE(alphaHint.find(u"\n地址: 0x1000"), std::u16string::npos) << Utf16ToUtf8(alphaHint);
  EXPECT_EQ(alphaHint.find(u"转发"), std::u16string::npos);
  // Forwarded: the forwarder's text, and the address it leads to.
  const std::u16string forwarded = form->ModuleTreeGetHint(Named(1, u"FwdAlpha"), false);
  // The forwarder string, and the address it resolves to, which has the same 0x1000 prefix as
  // Alpha's.
  EXPECT_NE(forwarded.find(u"\n转发: basic.Alpha"), std::u16string::npos);
  EXPECT_NE(forwarded.find(u"\n地址: 0x1000"), std::u16string::npos);
  // The C++ name always; the whole name when the view cuts it off, with
  // control characters escaped.
  EXPECT_EQ(form->ModuleTreeGetHint(Named(3, u"?Func@@YAHH@Z"), false).substr(0, 29),
            u"C++ 名称: int __cdecl Func(int)");
  const PVirtualNode markup = Named(3, u"<b>bold</b>\x01x");
  // With true, the hint opens with the whole name, and the 0x01 control byte is written as \x01.
  EXPECT_EQ(form->ModuleTreeGetHint(markup, true).substr(0, 25),
            u"名称: <b>bold</b>\\x01x\n序号: ");

  // Through the view: a tip over a node too wide for the pane, read as
  // plain text.
  form->RzSplitter1->setSizes({40, 600});
  form->ModuleTree->SetExpanded(Module(3), true);
  const QModelIndex at = form->ModuleTree->ViewIndex(markup);
  form->ModuleTree->scrollTo(at);
  const QPoint point = form->ModuleTree->visualRect(at).center();
  // A tool-tip event at the node's centre, in viewport and global coordinates.
  QHelpEvent help(QEvent::ToolTip, point, form->ModuleTree->viewport()->mapToGlobal(point));
  QCoreApplication::sendEvent(form->ModuleTree->viewport(), &help);
  // The tip shows the name as text: the angle brackets come out HTML-escaped instead of making it
  // bold.
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;\\x01x")))
      << QToolTip::text().toStdString();
  QToolTip::hideText();
}

TEST_F(Finding, Shortcuts) {
  // Ctrl+O goes through the same queued answer as the open button.
  answers.push_back(QString::fromStdString(test::Fixture("abc.dll").string()));
  QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(form->ModuleTree->Tree().ModuleCount(), 1u);
  QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);  // nothing selected
  ASSERT_EQ(boxes.size(), 1u);
  // The message reads no DLL item selected.
  EXPECT_EQ(boxes[0].Text, u"未选中DLL项目.");
  QString about;
  // Registered before F1, because the about dialog is modal and would block the key press until
  // closed.
  test::WhenModal([&](QWidget& dialog) {
    about = dialog.windowTitle();
    dialog.close();
  });
  QTest::keyClick(form.get(), Qt::Key_F1);
  EXPECT_EQ(about, QString::fromUtf16(u"关于..."));
}

TEST_F(Finding, FilesFromTheCommandLineOpenAsTheOpenCommandOpensThem) {
  // Four paths: one loads, the 64-bit one is refused with a message, one loads, and one does not
  // exist.
  form->OpenFiles({test::FixtureW("abc.dll"), test::FixtureW("win64.dll"),
                   test::FixtureW("basic.dll"), test::Widen(dir / "missing.dll")});
  // The refused 64-bit library gets no node, so basic.dll is module 1 and the missing file is
  // module 2.
  ASSERT_EQ(form->ModuleTree->Tree().ModuleCount(), 3u);
  EXPECT_EQ(form->ModuleTree->GetNodeData(Module(1))->Text, u"basic.dll");
  ASSERT_EQ(boxes.size(), 1u);
  // The 32-bit edition's refusal names the file on a second line.
  EXPECT_EQ(boxes[0].Text, u"32版 无法查看 64位DLL.\n" + test::FixtureW("win64.dll"));
  EXPECT_EQ(form->ModuleTree->GetNodeData(Module(2))->Text,
            u"");  // the failed library's node stays empty
  // The system's reason, in the locale's language.
  EXPECT_EQ(form->Modules().Find(Module(2))->Failure,
            std::string("cannot open the file: ") + std::strerror(ENOENT));
  // Opening from the command line neither expands a module nor makes one current.
  EXPECT_FALSE(form->ModuleTree->Expanded(Module(0)));
  EXPECT_EQ(form->SelectNode(), nullptr);

  // Each new module is scrolled into view, unselected.
  form->OpenFiles(std::vector<std::u16string>(40, test::FixtureW("abc.dll")));
  // 3 modules plus 40 gives indices 0 to 42.
  const PVirtualNode last = Module(42);
  EXPECT_TRUE(form->ModuleTree->viewport()->rect().contains(
      form->ModuleTree->visualRect(form->ModuleTree->ViewIndex(last)).center()));
  EXPECT_EQ(form->ModuleTree->GetFirstSelected(), nullptr);
}

TEST_F(Finding, DroppedFilesOpenTheSameWay) {
  // A folder and a FIFO, both named like DLLs; opening a FIFO for reading would block until a
  // writer came.
  std::filesystem::create_directory(dir / "folder.dll");
  ASSERT_EQ(::mkfifo((dir / "pipe.dll").c_str(), 0600), 0);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(test::Fixture("abc.dll").string())),
                QUrl(QStringLiteral("https://example.com/remote.dll")),
                QUrl::fromLocalFile(QString::fromStdString((dir / "folder.dll").string())),
                QUrl::fromLocalFile(QString::fromStdString((dir / "pipe.dll").string()))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(form.get(), &enter);
  // The drag is accepted as a whole even though one URL is remote.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(form.get(), &drop);
  ASSERT_EQ(form->ModuleTree->Tree().ModuleCount(), 3u);  // the remote one is not a file here
  EXPECT_EQ(form->ModuleTree->GetNodeData(Module(0))->Text, u"abc.dll");
  // The folder and the pipe each get a node with the same failure, and neither shows a message
  // box.
  EXPECT_EQ(form->Modules().Find(Module(1))->Failure, "not a regular file");
  EXPECT_EQ(form->Modules().Find(Module(2))->Failure, "not a regular file");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Finding, DialogsStartWhereTheUserLastWasAndTheWindowComesBackAsItWas) {
  Open("abc.dll");
  EXPECT_EQ(dialogs.back().initialDir, QDir::homePath());  // nothing remembered yet
  form->ModuleTree->SelectNode(Module(0));
  std::filesystem::create_directory(dir / "reports");
  answers.push_back(QString::fromStdString((dir / "reports" / "r.txt").string()));
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
  Open("basic.dll");
  // The open dialog starts in the folder of the last file opened, the fixture folder of abc.dll.
  EXPECT_EQ(dialogs.back().initialDir, QString::fromStdString(test::FixtureDir().string()));
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);  // cancelled
  // A cancelled save still starts from the last folder saved into.
  EXPECT_EQ(dialogs.back().initialDir, QString::fromStdString((dir / "reports").string()));
  EXPECT_TRUE(form->ModuleTree->hasFocus());  // after the open dialog

  // Size, splitter and place set before close, for the next window to read back.
  form->resize(700, 500);
  form->move(40, 30);
  form->RzSplitter1->setSizes({300, 500});
  form->close();
  // A fresh window reads what the closed one stored.
  form = std::make_unique<TMainForm>(nullptr, Edition());
  form->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->size(), QSize(700, 500));
  EXPECT_EQ(form->RzSplitter1->sizes().value(0), 300);

  // A folder that has gone: its nearest parent.
  std::filesystem::remove_all(dir / "reports");
  // An added, empty node is selected so Save has something to save and opens its dialog.
  form->ModuleTree->SelectNode(form->ModuleTree->AddChild(nullptr));
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
  // The nearest existing parent of the removed reports folder is the temporary folder itself.
  EXPECT_EQ(dialogs.back().initialDir, QString::fromStdString(dir.path().string()));
}

TEST_F(Finding, ASettingsFileFullOfGarbageGivesTheDefaults) {
  struct Case {
    std::string file;
    QSize size;
    bool centred;
  };
  // The first file has every value unreadable and gives the default 691 × 478; the second has a
  // usable size at 20000, 20000, where no screen shows it, so the size stays and the window is
  // centred.
  const std::vector<Case> cases = {
      {"[General]\nOpenFolder=@Variant(\\0\\0\\0\\x7f)\nSaveFolder=\"\\0\\0\\0\"\n"
       "[Window]\nRect=@Rect(10 10 -5 99999999999)\nMaximized=@ByteArray(\\xff)\n"
       "TreeWidth=-77777777777\n\xff\xfe\x01garbage=\n",
       QSize(691, 478), true},
      // A size it can have, at a place no screen shows.
      {"[Window]\nRect=@Rect(20000 20000 700 500)\nTreeWidth=99999\n", QSize(700, 500), true},
  };
  std::filesystem::create_directories(config / "Ve-VARezuroz");
  for (const Case& c : cases) {
    // The old window goes before the file is written, so nothing it stores on its way out can
    // replace the case's content.
    form.reset();
    test::WriteBytes(config / "Ve-VARezuroz" / "vevarezuroz.ini",
                     std::vector<std::uint8_t>(c.file.begin(), c.file.end()));
    form = std::make_unique<TMainForm>(nullptr, Edition());
    form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), c.size) << c.file;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred, give or take the frame.
    EXPECT_LE((form->geometry().center() - screen.center()).manhattanLength(), 8) << c.file;
    // Tree widths of -77777777777 and 99999 both give the default 245.
    EXPECT_EQ(form->RzSplitter1->sizes().value(0), 245) << c.file;
    QTest::mouseClick(form->Btn_OpenDLL, Qt::LeftButton);
    // An unreadable OpenFolder falls back to the home folder.
    EXPECT_EQ(dialogs.back().initialDir, QDir::homePath()) << c.file;
  }
}

TEST_F(Finding, ASettingsFileThatIsNoFileIsLeftAlone) {
  form.reset();
  std::filesystem::create_directories(config / "Ve-VARezuroz");
  // Reading a FIFO would wait for a writer for ever.
  ASSERT_EQ(::mkfifo((config / "Ve-VARezuroz" / "vevarezuroz.ini").c_str(), 0600), 0);
  form = std::make_unique<TMainForm>(nullptr, Edition());
  form->show();
  QCoreApplication::processEvents();
  // The window comes up at the default size instead of waiting on the pipe.
  EXPECT_EQ(form->size(), QSize(691, 478));
  form->close();
  // Closing does not replace the FIFO with a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(config / "Ve-VARezuroz" / "vevarezuroz.ini"));
}

TEST_F(Finding, CancellingASlowSaveKeepsTheOldFile) {
  Open("many.dll");
  form->ModuleTree->SelectNode(Module(0));
  test::WriteBytes(dir / "r.txt", {'o', 'l', 'd'});
  // Zero delay, so the progress dialog shows at once and can be cancelled.
  form->SaveProgressDelay = 0;
  bool cancelled = false;
  // Cancels from inside the modal progress dialog; a failed ASSERT returns from this callback
  // only.
  test::WhenModal([&](QWidget& dialog) {
    auto* progress = qobject_cast<QProgressDialog*>(&dialog);
    ASSERT_NE(progress, nullptr);
    progress->cancel();
    cancelled = true;
  });
  answers.push_back(QString::fromStdString((dir / "r.txt").string()));
  QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(test::ReadText(dir / "r.txt"), "old");
  // The folder holds only r.txt: the cancelled save leaves no partial file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_TRUE(boxes.empty());  // a cancel is no error
}

}  // namespace
}  // namespace vv
