// TkvAboutDialog: stored values, the window Show builds, its sound, and the
// graphic kinds; the message box's sound; the main window's about command.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <limits>

#include "kvpack/KvDialogs.h"
#include "kvpack/KvStdCtrls.h"
#include "mainwindow/Main.h"
#include "platform/classes/FormStream.h"
#include "platform/winapi/MessageBox.h"
#include "tests/support/Dialogs.h"
#include "tests/support/Fixtures.h"
#include "tests/support/WaveDouble.h"

namespace vv {
namespace {

// Reads the about sound from the source tree into a QByteArray, so tests can compare it byte for
// byte with what a dialog stores. VV_SOURCE_DIR fixes the path at build time.
QByteArray AboutWav() {
  const auto bytes = test::ReadBytes(VV_SOURCE_DIR "/resources/sounds/about.wav");
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// Gives a wave the about sound by writing the bytes into a TMemoryStream, because LoadFromStream
// takes a stream rather than raw bytes.
void LoadSound(TkvWave& wave) {
  const QByteArray bytes = AboutWav();
  TMemoryStream s;
  s.Write(bytes.constData(), bytes.size());
  wave.LoadFromStream(s);
}

// A two-frame 1 x 1 animated GIF.
QByteArray Gif() {
  const unsigned char bytes[] = {
      'G', 'I',  'F',  '8',  '9',  'a',  1,    0,    1,    0,    0x80, 0,   0,   0,    0,
      0,   0xFF, 0xFF, 0xFF, 0x21, 0xFF, 0x0B, 'N',  'E',  'T',  'S',  'C', 'A', 'P',  'E',
      '2', '.',  '0',  3,    1,    0,    0,    0,    0x21, 0xF9, 4,    0,   10,  0,    0,
      0,   0x2C, 0,    0,    0,    0,    1,    0,    1,    0,    0,    2,   2,   0x44, 0x01,
      0,   0x21, 0xF9, 4,    0,    10,   0,    0,    0,    0x2C, 0,    0,   0,   0,    1,
      0,   1,    0,    0,    2,    2,    0x4C, 0x01, 0,    0x3B};
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Builds a solid red PNG of the given size in memory. Tests compare a read-back icon with a fresh
// Png(16, 16), so they rely on equal sizes giving equal bytes.
QByteArray Png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

// Computes a bitwise CRC-32 with the reflected polynomial 0xEDB88320, the checksum that PNG chunks
// carry. It starts from all ones and inverts the result at the end.
quint32 Crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (char b : bytes) {
    crc ^= static_cast<unsigned char>(b);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise. The polynomial is
    // therefore XORed in only when the bit shifted out is a 1, with no branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Arms the modal hook to close the next dialog as soon as it becomes modal, so Show returns
// instead of blocking. Every Show in these tests is preceded by its own call.
void CloseWhenShown() {
  test::WhenModal([](QWidget& w) { w.close(); });
}

// Checks a fresh dialog's defaults and that a form leaves out a default colour and an empty sound.
// Also checks that About is written before Caption, and that options and wave bytes survive a
// write-then-read round trip.
TEST(AboutDialog, StateAfterConstructionAndWhatAFormStores) {
  TkvAboutDialog dialog;
  dialog.SetName(QStringLiteral("about"));
  EXPECT_EQ(dialog.About(), u"关于.");
  EXPECT_EQ(dialog.Caption(), u"关于.");
  EXPECT_EQ(dialog.Text().size(), 7);
  EXPECT_EQ(dialog.Text().first(), QString::fromUtf16(u"软件: "));
  EXPECT_EQ(dialog.Text().last(), QString::fromUtf16(u"网站: "));
  EXPECT_EQ(dialog.Width(), 318);
  // A fresh dialog has Height 0; AFormWithoutDataIsSilent checks that such a dialog still opens a
  // visible window.
  EXPECT_EQ(dialog.Height(), 0);
  EXPECT_EQ(dialog.Color(), clBtnFace);
  EXPECT_EQ(dialog.LinkFontColor(), 16749092u);
  EXPECT_EQ(dialog.LinkEnterFontColor(), 9181951u);
  EXPECT_TRUE(dialog.LinkWeb().find(u"http") != std::u16string::npos);
  EXPECT_EQ(dialog.Form(), nullptr);
  EXPECT_EQ(dialog.Wave().FileSize(), 0u);

  QString text = WriteComponentText(dialog);
  EXPECT_FALSE(text.contains(QStringLiteral("Color = 4278190095")));  // at its default
  EXPECT_FALSE(text.contains(QStringLiteral("Data")));                // no sound held
  EXPECT_LT(text.indexOf(QStringLiteral("About =")), text.indexOf(QStringLiteral("Caption =")));

  // Loads a sound and sets an option before the second write, so the text must now carry the wave
  // data and Options.
  LoadSound(dialog.Wave());
  dialog.SetOptions(aoWebLink);
  text = WriteComponentText(dialog);
  EXPECT_TRUE(text.contains(QStringLiteral("Options = [aoWebLink]")));
  // The copy is named like the original because the text was written for an object called about.
  TkvAboutDialog copy;
  copy.SetName(QStringLiteral("about"));
  ReadComponentText(copy, text);
  EXPECT_EQ(copy.Options(), TAboutOptions(aoWebLink));
  const auto& stored = copy.Wave().Stream().Bytes();
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stored.data()),
                       static_cast<qsizetype>(stored.size())),
            AboutWav());
  // This is the same size the main window's instance reports, since both hold the bytes of
  // about.wav.
  EXPECT_EQ(copy.Wave().FileSize(), 351145u);
}

// Uses the dialog that the main window builds from its stored form. Checks its strings and font,
// that rewriting all components reproduces Main.dfm exactly, and the order of show, sound and hide
// when the about button is clicked.
TEST(AboutDialog, TheMainWindowsInstance) {
  // The scripted driver logs sound output in driver.log, so an empty log means nothing has been
  // played yet.
  test::ScriptedDriver driver;
  TMainForm form;
  TkvAboutDialog& about = *form.kvAboutDialog;
  EXPECT_EQ(about.Caption(), u"关于...");
  EXPECT_EQ(about.Text().first(), QString::fromUtf16(u"软件:  Ve-VARezuroz"));
  EXPECT_EQ(about.Text().at(1), QString::fromUtf16(u"版本:  1.0.0.1"));
  EXPECT_EQ(about.Wave().FileSize(), 351145u);
  EXPECT_TRUE(about.WavePlay());
  EXPECT_EQ(about.TextFont().Name(), QStringLiteral("Tahoma"));
  EXPECT_EQ(about.TextFont().Height(), -11);
  EXPECT_EQ(about.TextFont().Color(), 0u);
  EXPECT_EQ(about.TextFont().Style(), TFontStyles());
  EXPECT_EQ(about.TextFont().Charset(), DEFAULT_CHARSET);
  // The stored form is exactly what the writer makes of the components.
  QFile stored(QStringLiteral(":/forms/Main.dfm"));
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  // The comparison is on whole strings, so any change in property order or default handling, in
  // the writer or in Main.dfm, breaks it.
  EXPECT_EQ(WriteComponentText(*form.Components), QString::fromUtf8(stored.readAll()));

  std::vector<std::string> order;
  // OnShow gets the dialog's window as sender. The expected order shows it fires before any sound
  // reaches the driver.
  about.OnShow = [&](QObject* sender) {
    EXPECT_EQ(sender, about.Form());
    order.push_back(driver.log.empty() ? "show, silent" : "show, sound");
  };
  // OnHide sees the player already stopped, so closing the window ends playback before hide is
  // reported.
  about.OnHide = [&](QObject* sender) {
    EXPECT_EQ(sender, about.Form());
    order.push_back(about.Wave().Player().State() == wpStopped ? "hide, stopped" : "hide, playing");
  };
  // Runs while the window is modal. Playback has started by then, and the layout is checked: the
  // link label's right edge is 268 - 15 = 253, and the background is white.
  test::WhenModal([&](QWidget& w) {
    order.push_back(about.Wave().Player().State() == wpPlaying ? "open, playing" : "open, silent");
    EXPECT_EQ(w.windowTitle(), QString::fromUtf16(u"关于..."));
    EXPECT_EQ(w.frameGeometry().size(), QSize(268, 158));
    EXPECT_EQ(about.AboutText->pos(), QPoint(8, 8));
    ASSERT_NE(about.AboutLinkLab, nullptr);
    EXPECT_EQ(about.AboutLinkLab->y(), 108);
    EXPECT_EQ(about.AboutLinkLab->x() + about.AboutLinkLab->width(), 268 - 15);
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(255, 255, 255));
    // Setting VV_SCREENSHOT saves a picture of the open window to the named file, for checking the
    // layout by eye.
    if (const char* shot = std::getenv("VV_SCREENSHOT"))
      w.grab().save(QString::fromLocal8Bit(shot));
    w.close();
  });
  QTest::mouseClick(form.Btn_About, Qt::LeftButton);  // Btn_AboutClick
  EXPECT_EQ(order, (std::vector<std::string>{"show, silent", "open, playing", "hide, stopped"}));

  // A second Show reuses the window, at the current size.
  QDialog* first = about.Form();
  about.SetWidth(300);
  test::WhenModal([&](QWidget& w) {
    EXPECT_EQ(w.frameGeometry().size(), QSize(300, 158));
    w.close();
  });
  about.Show();
  EXPECT_EQ(about.Form(), first);
}

// With no options only the text label exists, at (8, 8). With aoImage a picture label takes the
// image's own size at (8, 8) and the text moves to x = 60, i.e. 8 + 40 + 12.
TEST(AboutDialog, OptionsDecideTheControls) {
  TkvAboutDialog about;
  about.SetHeight(120);
  CloseWhenShown();
  about.Show();  // empty options: the text label only
  EXPECT_NE(about.AboutText, nullptr);
  EXPECT_EQ(about.AboutText->pos(), QPoint(8, 8));
  EXPECT_EQ(about.AboutImage, nullptr);
  EXPECT_EQ(about.AboutLinkLab, nullptr);

  about.Image().LoadFromBytes(Png(40, 30));
  about.SetOptions(aoImage);
  CloseWhenShown();
  about.Show();
  ASSERT_NE(about.AboutImage, nullptr);
  EXPECT_EQ(about.AboutImage->geometry(), QRect(8, 8, 40, 30));
  EXPECT_EQ(about.AboutText->x(), 60);
  // Window size is picture plus Width or Height plus 16: 40 + 318 + 16 = 374 wide and 30 + 120 +
  // 16 = 166 tall.
  EXPECT_EQ(about.Form()->size(), QSize(40 + 318 + 16, 30 + 120 + 16));
}

// With aoImage and the GIF switch on, a GIF is played through a QMovie that is running once shown.
// A PNG gets no movie even with the switch on.
TEST(AboutDialog, AGifAnimatesAndAPngNever) {
  TkvAboutDialog gif;
  gif.Image().LoadFromBytes(Gif());
  gif.SetOptions(aoImage);
  gif.SetGifImage(true);
  CloseWhenShown();
  gif.Show();
  ASSERT_NE(gif.AboutImage->movie(), nullptr);
  EXPECT_EQ(gif.AboutImage->movie()->state(), QMovie::Running);
  gif.SetGifImage(false);  // does not switch a running animation off
  EXPECT_EQ(gif.AboutImage->movie()->state(), QMovie::Running);

  TkvAboutDialog png;
  png.Image().LoadFromBytes(Png(4, 4));
  png.SetOptions(aoImage);
  png.SetGifImage(true);
  CloseWhenShown();
  png.Show();
  EXPECT_EQ(png.AboutImage->movie(), nullptr);
}

// Three Shows of one GIF leave exactly one QMovie and one QBuffer under the picture label, so each
// Show replaces the previous pair rather than adding one.
TEST(AboutDialog, OneMovieForTheShownPictureWhichTheGifSwitchAsks) {
  TkvAboutDialog about;
  about.Image().LoadFromBytes(Gif());
  about.SetOptions(aoImage);
  for (int i = 0; i < 3; ++i) {
    CloseWhenShown();
    about.Show();
  }
  EXPECT_EQ(about.AboutImage->findChildren<QMovie*>().size(), 1);
  EXPECT_EQ(about.AboutImage->findChildren<QBuffer*>().size(), 1);
  // Image written after Show: the window still shows the GIF, and the
  // switch animates it.
  about.Image().LoadFromBytes(Png(4, 4));
  ASSERT_NE(about.AboutImage->movie(), nullptr);
  // The switch is off here, so the movie that is still attached is not running. Turning the switch
  // on starts it without a new Show.
  EXPECT_NE(about.AboutImage->movie()->state(), QMovie::Running);
  about.SetGifImage(true);
  EXPECT_EQ(about.AboutImage->movie()->state(), QMovie::Running);
  // Showing the PNG leaves no movie behind.
  CloseWhenShown();
  about.Show();
  EXPECT_EQ(about.AboutImage->movie(), nullptr);
  EXPECT_TRUE(about.AboutImage->findChildren<QMovie*>().isEmpty());
}

// Sets image, icon and every font part to non-default values. Checks that they appear in
// declaration order, each picture written as its kind followed by its bytes, and that a read copy
// matches and is applied when shown.
TEST(AboutDialog, ImageIconAndTextFontAreStoredWhole) {
  TkvAboutDialog dialog;
  dialog.SetName(QStringLiteral("about"));
  dialog.Image().LoadFromBytes(Gif());
  dialog.Icon().LoadFromBytes(Png(16, 16));
  dialog.TextFont().SetName(QStringLiteral("DejaVu Serif"));
  dialog.TextFont().SetHeight(-13);
  dialog.TextFont().SetColor(0x0000FF);
  dialog.TextFont().SetStyle(fsBold | fsItalic);
  dialog.TextFont().SetCharset(GB2312_CHARSET);
  const QString text = WriteComponentText(dialog);
  // In declaration order, each picture as its kind and then its bytes.
  const QStringList order = {"Text = (",
                             "Image.Data = {\n    0954474946496D61676547494638396101",
                             "Options = ",
                             "Width = 318",
                             "Icon.Data = {\n    0954506E67496D61676589504E47",
                             "TextFont.Charset = GB2312_CHARSET",
                             "TextFont.Height = -13",
                             "TextFont.Style = [fsBold, fsItalic]",
                             "WavePlay = False"};
  // at keeps the largest position seen, so each part must appear after the one before. EXPECT_GT
  // also rules out a part found at position 0.
  qsizetype at = 0;
  for (const QString& part : order) {
    const qsizetype found = text.indexOf(part);
    EXPECT_GT(found, at) << part.toStdString() << "\n" << text.toStdString();
    at = std::max(at, found);
  }

  TkvAboutDialog copy;
  copy.SetName(QStringLiteral("about"));
  ReadComponentText(copy, text);
  EXPECT_EQ(copy.Image().Data(), Gif());
  EXPECT_EQ(copy.Icon().Data(), Png(16, 16));
  EXPECT_TRUE(copy.TextFont() == dialog.TextFont());
  CloseWhenShown();
  copy.Show();
  // Font height -13 shows as a 13-pixel font. Colour 0x0000FF shows as (255, 0, 0) because these
  // colour values keep red in the low byte.
  EXPECT_EQ(copy.AboutText->font().pixelSize(), 13);
  EXPECT_TRUE(copy.AboutText->font().bold() && copy.AboutText->font().italic());
  EXPECT_EQ(copy.AboutText->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_FALSE(copy.Form()->windowIcon().isNull());
}

// Each case feeds one bad Image.Data value and expects an EReadError naming Image.Data and the
// reason. The picture loaded beforehand must still be there afterwards, so a refused read leaves
// the dialog unchanged.
TEST(AboutDialog, BadPictureDataIsRefused) {
  // Stored picture data start with a length-prefixed kind name: one byte giving the length (9
  // here), then the name, then the picture's own bytes.
  const QByteArray gifName("\x09TGIFImage");
  const QByteArray pngName("\x09TPngImage");
  // A PNG whose header (with a good checksum) claims 100000 x 100000 pixels.
  QByteArray huge = Png(1, 1);
  // In a PNG, the 8-byte signature, IHDR length and IHDR type come first. Width and height follow
  // as big-endian 4-byte values at offsets 16 and 20.
  huge.replace(16, 8, QByteArray("\x00\x01\x86\xA0\x00\x01\x86\xA0", 8));
  // The IHDR checksum covers the type and its 13 data bytes, offsets 12 to 28 (17 bytes), and sits
  // at 29..32. Recomputing it keeps the checksum valid, leaving only the claimed dimensions as a
  // reason to refuse the data.
  const quint32 crc = Crc32(huge.mid(12, 17));
  // Stores the CRC most significant byte first: i = 0 shifts by 24, i = 3 by 0.
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  struct Case {
    QByteArray data;
    const char* why;
  };
  const Case cases[] = {
      {QByteArray(), "name of its kind"},
      {QByteArray("\x20TGIF", 5), "name of its kind"},   // the name runs past the end
      {gifName + Png(2, 2), "not a TGIFImage"},          // another kind's bytes
      {QByteArray("\x05TBlob") + Gif(), "not a TBlob"},  // a kind nobody knows
      {gifName, "not a TGIFImage"},                      // no bytes at all
      {gifName + Gif().left(20), "cannot be read"},      // cut short
      {pngName + huge, "cannot be read"},
  };
  for (const Case& c : cases) {
    TkvAboutDialog about;
    about.SetName(QStringLiteral("about"));
    about.Image().LoadFromBytes(Png(3, 3));
    // The form text puts the hex of the case data between braces, the syntax for a binary
    // property.
    const QString text = QStringLiteral("object about: TkvAboutDialog\n  Image.Data = {%1}\nend\n")
                             .arg(QString::fromLatin1(c.data.toHex()));
    try {
      ReadComponentText(about, text);
      ADD_FAILURE() << "read: " << c.data.toHex().left(60).toStdString();
    } catch (const EReadError& e) {
      EXPECT_TRUE(std::string(e.what()).find(c.why) != std::string::npos) << e.what();
      EXPECT_TRUE(std::string(e.what()).find("Image.Data") != std::string::npos) << e.what();
    }
    EXPECT_EQ(about.Image().Data(), Png(3, 3));  // the picture it had stays
  }
}

TEST(AboutDialog, ClickingThePictureRaisesOnImageClick) {
  TkvAboutDialog about;
  about.Image().LoadFromBytes(Png(40, 30));
  about.SetOptions(aoImage);
  about.SetHeight(100);
  std::vector<QObject*> senders;
  about.OnImageClick = [&](QObject* sender) { senders.push_back(sender); };
  test::WhenModal([&](QWidget& w) {
    QTest::mouseClick(about.AboutImage, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(about.AboutText, Qt::LeftButton, {}, QPoint(2, 2));  // not the picture
    w.close();
  });
  about.Show();
  EXPECT_EQ(senders, std::vector<QObject*>{&about});
}

// Extreme widths, heights and font heights, with and without a picture, must still give a window
// of positive size no larger than the available screen area.
TEST(AboutDialog, HostileSizesStayWithinTheScreen) {
  const QSize screen = QGuiApplication::primaryScreen()->availableVirtualGeometry().size();
  struct Case {
    int width, height, fontHeight;
    bool withImage;
  };
  const Case cases[] = {
      {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), -11, true},
      {std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), -11, true},
      {std::numeric_limits<int>::min(), 0, -11, false},
      {100, 100, std::numeric_limits<int>::min(), false},
  };
  for (const Case& c : cases) {
    TkvAboutDialog about;
    about.SetWidth(c.width);
    about.SetHeight(c.height);
    about.TextFont().SetHeight(c.fontHeight);
    if (c.withImage) {
      about.Image().LoadFromBytes(Png(4, 4));
      about.SetOptions(aoImage);
    }
    CloseWhenShown();
    about.Show();
    const QSize size = about.Form()->size();
    EXPECT_TRUE(size.width() > 0 && size.width() <= screen.width()) << size.width();
    EXPECT_TRUE(size.height() > 0 && size.height() <= screen.height()) << size.height();
  }
}

// A form that sets WavePlay but carries no Data leaves the wave empty. Show then logs no sound.
TEST(AboutDialog, AFormWithoutDataIsSilent) {
  test::ScriptedDriver driver;
  TkvAboutDialog about;
  about.SetName(QStringLiteral("a"));
  ReadComponentText(about, QStringLiteral("object a: TkvAboutDialog\n  WavePlay = True\nend\n"));
  EXPECT_EQ(about.Wave().FileSize(), 0u);
  CloseWhenShown();
  about.Show();  // Height never written: still a window one can see and close
  EXPECT_TRUE(driver.log.empty());
  EXPECT_GT(about.Form()->height(), 0);
}

// The kind comes from the leading bytes: "BM" is a bitmap, FF D8 a JPEG, and the generated PNG and
// GIF their own kinds. Anything else, including no bytes at all, is gkOther.
TEST(GraphicKinds, FromTheFirstTwoBytes) {
  struct Case {
    QByteArray bytes;
    TkvGraphicKind kind;
  };
  const Case cases[] = {
      {QByteArray("BM\x00\x00", 4), gkBitmap},
      {QByteArray("\xFF\xD8\xFF", 3), gkJpeg},
      {Png(1, 1), gkPng},
      {Gif(), gkGif},
      {QByteArray("ZZ top"), gkOther},
      {QByteArray(), gkOther},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    s.Write(c.bytes.constData(), c.bytes.size());
    s.SetPosition(0);
    EXPECT_EQ(GetStreamGraphicKind(s), c.kind);
    // Detecting the kind from a stream must leave the position where it was, so the picture can be
    // read from the start afterwards.
    EXPECT_EQ(s.Position(), 0);
    TPicture picture;
    picture.LoadFromBytes(c.bytes);
    EXPECT_EQ(GetGraphicKind(picture), c.kind);
  }
  // An empty stream gives gkOther, but a stream holding a single byte is expected to throw
  // EReadError.
  TMemoryStream one;
  one.Write("B", 1);
  one.SetPosition(0);
  EXPECT_THROW(GetStreamGraphicKind(one), EReadError);
}

// The sound plays only with mbCustom and a loaded wave, and only while the box is up. By the time
// Execute returns, the player must be stopped in every case.
TEST(MessageBoxSound, PlaysOnlyWithTheCustomIconWhileTheBoxIsOpen) {
  struct Case {
    TkvMessageBoxIcon icon;
    bool loaded;
    bool plays;
  };
  const Case cases[] = {
      {mbCustom, true, true}, {mbiWarning, true, false}, {mbCustom, false, false}};
  for (const Case& c : cases) {
    test::ScriptedDriver driver;
    TkvMessageBox box;
    if (c.loaded) LoadSound(box.Wave());
    box.SetMbIcon(c.icon);
    bool playingDuringBox = false;
    // The hook stands in for the real message box: it records whether the sound is playing at that
    // moment and answers IDOK. It is reset with {} after each case.
    SetMessageBoxHook([&](const MessageBoxCall&) {
      playingDuringBox = box.Wave().Player().State() == wpPlaying;
      return IDOK;
    });
    box.Execute();
    SetMessageBoxHook({});
    EXPECT_EQ(playingDuringBox, c.plays);
    EXPECT_EQ(box.Wave().Player().State(), wpStopped);
    EXPECT_EQ(!driver.log.empty(), c.plays);
  }
}

}  // namespace
}  // namespace vv
