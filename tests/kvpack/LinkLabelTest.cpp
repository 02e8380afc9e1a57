// TkvLabelLink: accept rules, hover look, clicks and form loading.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QTest>
#include <filesystem>

#include "kvpack/KvStdCtrls.h"
#include "platform/classes/FormStream.h"
#include "platform/winapi/QtText.h"
#include "platform/winapi/Shell.h"
#include "tests/support/Fixtures.h"

namespace vv {
namespace {

// Turns a filesystem path into the UTF-16 string the label's setters take.
std::u16string W(const std::filesystem::path& p) { return test::Widen(p); }

// Delivers an enter event straight to the widget, so hover handling runs without moving the real
// pointer; Leave does the same for leaving.
void Enter(QWidget& w) {
  QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&w, &e);
}

void Leave(QWidget& w) {
  QEvent e(QEvent::Leave);
  QCoreApplication::sendEvent(&w, &e);
}

TEST(LinkLabel, StateAfterConstruction) {
  TkvLabelLink label;
  EXPECT_EQ(label.About(), u"关于.");
  EXPECT_EQ(label.LinkType(), TyURL);
  EXPECT_EQ(label.Link(), kDefaultLink);
  // 16744448 is 0xFF8000, and with red in the low byte it shows as (0, 128, 255), as checked
  // below.
  EXPECT_EQ(label.FontColor(), 16744448u);
  EXPECT_EQ(label.EnterFontColor(), 7605236u);
  EXPECT_EQ(label.FontSize(), QApplication::font().pointSize());
  EXPECT_TRUE(label.font().underline());
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 128, 255));
  EXPECT_EQ(label.Browser(), u"");
}

// URL links must contain http in ASCII letters of any case, and mail links an @. Exe links must
// name an existing file, folder links an existing directory, with symlinks judged by their target.
// A refused SetLink keeps the previous link.
TEST(LinkLabel, AcceptRulesAndLinkTypeChanges) {
  test::TempDir dir;
  test::WriteBytes(dir / "prog", {'#', '!'});
  std::filesystem::create_directory(dir / "folder");
  // The links check that the target decides: a link to a file counts as a program, and a dangling
  // link points at nothing.
  std::filesystem::create_symlink(dir / "prog", dir / "link-to-prog");
  std::filesystem::create_symlink(dir / "folder", dir / "link-to-folder");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    TkvLinkType type;
    std::u16string value;
    bool accepted;
  };
  const Case cases[] = {
      {TyURL, u"https://example.org/", true},
      {TyURL, u"www.example.org", false},
      {TyURL, u"see xHtTpx here", true},
      {TyURL, u"ＨＴＴＰ", false},  // only ASCII letters count
      {TyMail, u"@", true},
      {TyMail, u"someone.example.org", false},
      {TyExe, W(dir / "prog"), true},
      {TyExe, W(dir / "link-to-prog"), true},
      {TyExe, W(dir / "folder"), false},  // a directory is no file
      {TyExe, W(dir / "dangling"), false},
      {TyExe, W(dir / "missing"), false},
      {TyFolder, W(dir / "folder"), true},
      {TyFolder, W(dir / "link-to-folder"), true},
      {TyFolder, W(dir / "prog"), false},
      {TyFolder, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToQString(c.value).toStdString());
    EXPECT_EQ(LinkAccepted(c.type, c.value), c.accepted);
    TkvLabelLink label;
    label.SetLinkType(c.type);
    const std::u16string before = label.Link();
    label.SetLink(c.value);
    EXPECT_EQ(label.Link(), c.accepted ? c.value : before);
  }

  // Changing LinkType empties a link the new type would refuse, and switching back does not
  // restore it. A link that passes both rules is kept.
  TkvLabelLink label;
  label.SetLink(u"https://example.org/");
  label.SetLinkType(TyMail);  // no "@": emptied
  EXPECT_EQ(label.Link(), u"");
  label.SetLinkType(TyURL);  // not restored
  EXPECT_EQ(label.Link(), u"");
  label.SetLink(u"http://user@example.org/");
  label.SetLinkType(TyMail);  // suits both: kept
  EXPECT_EQ(label.Link(), u"http://user@example.org/");
}

// Entering switches to the hover colour, drops the underline and forces a pointing hand over any
// chosen cursor. Leaving restores colour and underline and sets the arrow, not the earlier cross.
TEST(LinkLabel, HoverColoursUnderlineAndCursor) {
  TkvLabelLink label;
  label.setCursor(Qt::CrossCursor);  // a chosen cursor is replaced
  Enter(label);
  // This is EnterFontColor 7605236, i.e. 0x740BF4 read with red in the low byte.
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0xF4, 0x0B, 0x74));
  EXPECT_FALSE(label.font().underline());
  EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
  // SetFontColor repaints at once with the rest colour even while the pointer is inside.
  // SetEnterFontColor takes effect only on the next Enter.
  label.SetFontColor(0x0000FF);  // recolours at once, to the rest colour
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
  label.SetEnterFontColor(0x00FF00);  // not until the next entry
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
  Leave(label);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_TRUE(label.font().underline());
  EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
  Enter(label);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 255, 0));
}

// The label keeps a font of its own: the parent's font at construction and later changes do not
// reach it. SetFontSize applies only positive point sizes.
TEST(LinkLabel, FontSizeAndAFontOfItsOwn) {
  QWidget window;
  QFont big(QStringLiteral("Serif"), 30, QFont::Bold);
  window.setFont(big);
  auto* label = new TkvLabelLink(&window);
  const QFont own = label->font();
  EXPECT_NE(own.pointSize(), 30);
  EXPECT_FALSE(own.bold());
  window.setFont(QFont(QStringLiteral("Monospace"), 40));
  EXPECT_EQ(label->font(), own);  // the window's font does not reach it

  label->SetFontSize(14);
  EXPECT_EQ(label->FontSize(), 14);
  EXPECT_EQ(label->font().pointSize(), 14);
  for (int ignored : {0, -3}) {
    label->SetFontSize(ignored);
    EXPECT_EQ(label->FontSize(), 14);
    EXPECT_EQ(label->font().pointSize(), 14);
  }
}

// A shell hook records each call instead of opening anything. URLs open directly, or as the
// parameter of a chosen browser. Mail goes to a fixed program with a mailto: parameter, and a
// program gets its own folder, with a trailing slash, as directory.
TEST(LinkLabel, ClickHandsTheLinkToTheShell) {
  std::vector<ShellExecuteCall> calls;
  SetShellExecuteHook([&](const ShellExecuteCall& c) {
    calls.push_back(c);
    return HINSTANCE{42};
  });
  test::TempDir dir;
  test::WriteBytes(dir / "prog", {'#', '!'});
  const std::u16string prog = W(dir / "prog");
  const std::u16string folder = W(dir.path());
  // The label passes the program's folder followed by a slash as the working directory.
  const std::u16string progDir = W(dir.path()) + u"/";
  using O = std::optional<std::u16string>;
  struct Case {
    TkvLinkType type;
    std::u16string link;
    std::u16string browser;
    ShellExecuteCall expected;
  };
  const Case cases[] = {
      {TyURL, u"https://example.org/", u"", {0, u"open", u"https://example.org/", {}, {}, 3}},
      {TyURL,
       u"https://example.org/",
       u"/usr/bin/firefox",
       {0, u"open", u"/usr/bin/firefox", O(u"https://example.org/"), {}, 3}},
      {TyMail,
       u"someone@example.org",
       u"",
       {0, u"open", u"iexplore.exe", O(u"mailto:someone@example.org"), O(u""), 0}},
      {TyExe, prog, u"", {0, u"open", prog, {}, O(progDir), 5}},
      {TyFolder, folder, u"", {0, u"open", folder, {}, {}, 5}},
  };
  for (const Case& c : cases) {
    TkvLabelLink label;
    label.SetLinkType(c.type);
    label.SetLink(c.link);
    label.SetBrowser(c.browser);
    label.resize(50, 20);
    label.show();
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.expected) << ToQString(c.link).toStdString();
  }
  // A program named without a folder gets an empty directory; an empty
  // link still reaches the shell.
  TkvLabelLink label;
  // The default link has no @, so TyMail empties it. Click still reaches the shell, with the bare
  // mailto: parameter.
  label.SetLinkType(TyMail);  // empties the default link
  label.Click();
  EXPECT_EQ(calls.back().Parameters, O(u"mailto:"));
  SetShellExecuteHook({});
}

// Each form lists LinkType before Link, so Link is judged by the loaded type: a missing program or
// folder loads as empty. The writer also emits LinkType first, keeping that order on the way back.
TEST(LinkLabel, FormLoadsLinkTypeBeforeLink) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "there");
  struct Case {
    const char* type;
    std::u16string link;
    std::u16string expected;
  };
  const Case cases[] = {
      {"TyExe", u"/no/such/program", u""},
      {"TyFolder", u"/no/such/folder", u""},
      {"TyFolder", W(dir / "there"), W(dir / "there")},
      {"TyMail", u"a@b", u"a@b"},
  };
  for (const Case& c : cases) {
    TkvLabelLink label;
    label.setObjectName(QStringLiteral("lnk"));
    const QString form =
        QStringLiteral("object lnk: TkvLabelLink\n  LinkType = %1\n  Link = '%2'\nend\n")
            .arg(QString::fromLatin1(c.type), ToQString(c.link));
    ReadComponentText(label, form);
    EXPECT_EQ(label.Link(), c.expected) << c.type;
  }
  // What a form stores, in order.
  TkvLabelLink label;
  label.setObjectName(QStringLiteral("lnk"));
  label.SetLinkType(TyMail);
  label.SetLink(u"a@b");
  const QString text = WriteComponentText(label);
  EXPECT_LT(text.indexOf(QStringLiteral("LinkType = TyMail")),
            text.indexOf(QStringLiteral("Link = 'a@b'")));
  EXPECT_TRUE(text.contains(QStringLiteral("FontColor = 16744448")));
}

// Inherited properties are written with their form names and read back into Qt state.
// taRightJustify with tlCenter becomes AlignRight | AlignVCenter, Transparent means no background
// fill, and Cursor -4 becomes an I-beam. Setting Color and ShowHint stores ParentColor and
// ParentShowHint as False.
TEST(LinkLabel, AFormStoresWhatItInheritsAndReadsItBack) {
  QWidget window;
  auto* label = new TkvLabelLink(&window);
  label->setObjectName(QStringLiteral("lnk"));
  label->SetCaption(QStringLiteral("site"));
  label->SetAlignment(taRightJustify);
  label->SetLayout(tlCenter);
  label->SetWordWrap(true);
  label->SetBiDiMode(bdRightToLeft);
  label->SetColor(0x00FF00);
  label->SetTransparent(true);
  label->SetVisible(false);
  label->SetHint(QStringLiteral("opens the site"));
  label->SetShowHint(true);
  label->SetTag(3);
  label->SetCursor(-4);  // crIBeam
  const QString text = WriteComponentText(*label);
  for (const char* stored :
       {"Alignment = taRightJustify", "Layout = tlCenter", "WordWrap = True",
        "BiDiMode = bdRightToLeft", "Color = 65280", "ParentColor = False", "Transparent = True",
        "Visible = False", "Hint = 'opens the site'", "ShowHint = True", "ParentShowHint = False",
        "Tag = 3", "Cursor = -4", "Caption = 'site'"})
    EXPECT_TRUE(text.contains(QString::fromLatin1(stored))) << stored << "\n" << text.toStdString();

  QWidget other;
  auto* copy = new TkvLabelLink(&other);
  copy->setObjectName(QStringLiteral("lnk"));
  ReadComponentText(*copy, text);
  // The masks keep only the alignment bits, ignoring any other flags the label holds.
  EXPECT_EQ(copy->alignment() & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask),
            Qt::AlignRight | Qt::AlignVCenter);
  EXPECT_TRUE(copy->wordWrap());
  EXPECT_EQ(copy->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(copy->Color(), 0x00FF00u);
  EXPECT_FALSE(copy->ParentColor());
  EXPECT_FALSE(copy->autoFillBackground());  // transparent
  EXPECT_TRUE(copy->isHidden());
  EXPECT_EQ(copy->toolTip(), QStringLiteral("opens the site"));
  EXPECT_EQ(copy->Tag(), 3);
  EXPECT_EQ(copy->cursor().shape(), Qt::IBeamCursor);

  // At its defaults a label stores none of them; an opaque one paints its colour.
  auto* plain = new TkvLabelLink(&window);
  plain->setObjectName(QStringLiteral("plain"));
  const QString plainText = WriteComponentText(*plain);
  // "  Color =" includes the indentation so that lines such as FontColor do not match it.
  for (const char* kept :
       {"Alignment", "  Color =", "Visible", "Hint", "Tag", "Cursor", "WordWrap"})
    EXPECT_FALSE(plainText.contains(QString::fromLatin1(kept))) << kept;
  // An opaque label given a colour fills its background, so 0x0000FF paints the window role red.
  plain->SetColor(0x0000FF);
  EXPECT_TRUE(plain->autoFillBackground());
  EXPECT_EQ(plain->palette().color(QPalette::Window), QColor(255, 0, 0));
}

}  // namespace
}  // namespace vv
