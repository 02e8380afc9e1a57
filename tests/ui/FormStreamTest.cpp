// Form files: only what differs from the declared defaults is written, in
// declaration order, and reading puts it back.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <limits>

#include "kvpack/KvDialogs.h"
#include "platform/classes/Font.h"
#include "platform/classes/FormStream.h"

namespace vv {
namespace {

// Writes components to text form files with WriteComponentText and reads them back with
// ReadComponentText, checking which properties are stored, in what form, and that malformed text
// is refused with EReadError. Holder is an owner named MainForm, and a message box owned by it is
// streamed as a child object. Recorder declares properties through Q_PROPERTY, defaults through
// "default:" class info, a binary Data property through DefineProperties and a font object. It
// logs setter calls and Loaded, so tests can see the reading order and the csReading state. After
// every read, whether it succeeds or throws, csReading must be clear.
class Holder : public TComponent {
 public:
  Holder() { SetName(QStringLiteral("MainForm")); }
};

TEST(FormStream, WritesOnlyStoredPropertiesInDeclarationOrder) {
  TkvMessageBox box;
  box.SetName(QStringLiteral("kvMessageBox"));
  // Enumerations are written by their names, booleans as False or True, and strings in single
  // quotes. Each property is indented two spaces and the block closes with end.
  EXPECT_EQ(WriteComponentText(box), QString::fromUtf16(u"object kvMessageBox: TkvMessageBox\n"
                                                        u"  MbType = mbtOk\n"
                                                        u"  ShowHelpButton = False\n"
                                                        u"  MbHandle = 0\n"
                                                        u"  MessageLanguage = MlChinese\n"
                                                        u"  About = '关于.'\n"
                                                        u"end\n"));
}

TEST(FormStream, RoundTripRestoresEveryProperty) {
  Holder form;
  // The box is created with form as owner, so writing form includes it as a nested object.
  auto* box = new TkvMessageBox(&form);
  box->SetName(QStringLiteral("kvMessageBox"));
  box->SetMbType(mbtYesNoCancel);
  box->SetMbIcon(mbCustom);
  box->SetMbButton(mdbButton3);
  // Single quotes, double quotes and CR LF all have to survive the round trip.
  box->SetMbText(u"it's \"quoted\"\r\nand on two lines");
  box->SetMbCaption(u"标题");
  box->SetMbResIcon(u"MAINICON");
  box->SetShowHelpButton(true);
  box->SetMbHandle(0x1234);
  box->SetMessageLanguage(MlEnglish);
  box->SetAbout(u"");
  const QString text = WriteComponentText(form);

  Holder copy;
  // Reading fills the owned child with the matching name, so that child must already exist in copy
  // before the read.
  auto* read = new TkvMessageBox(&copy);
  read->SetName(QStringLiteral("kvMessageBox"));
  ReadComponentText(copy, text);
  EXPECT_EQ(read->MbType(), mbtYesNoCancel);
  EXPECT_EQ(read->MbIcon(), mbCustom);
  EXPECT_EQ(read->MbButton(), mdbButton3);
  EXPECT_EQ(read->MbText(), box->MbText());
  EXPECT_EQ(read->MbCaption(), u"标题");
  EXPECT_EQ(read->MbResIcon(), u"MAINICON");
  EXPECT_TRUE(read->ShowHelpButton());
  EXPECT_EQ(read->MbHandle(), 0x1234u);
  EXPECT_EQ(read->MessageLanguage(), MlEnglish);
  EXPECT_EQ(read->About(), u"关于.");  // empty is not stored: the constructor's value stays
}

// A component that records how it is read.
class Recorder : public TComponent {
  Q_OBJECT
  Q_PROPERTY(int First READ First WRITE SetFirst)
  Q_PROPERTY(QStringList Lines READ Lines WRITE SetLines)
  Q_PROPERTY(uint Colour MEMBER colour)
  Q_PROPERTY(uchar Small MEMBER small)
  Q_PROPERTY(vv::TFont* Font READ FontObject)
  Q_CLASSINFO("default:First", "7")
  Q_CLASSINFO("default:Colour", "0")
  Q_CLASSINFO("default:Small", "0")
 public:
  Recorder() { SetName(QStringLiteral("rec")); }
  int First() const { return first_; }
  void SetFirst(int v) {
    first_ = v;
    // The log entry is tagged when the setter runs while csReading is set, which tells a read-time
    // call from a direct one.
    log << QStringLiteral("First%1").arg((ComponentState() & csReading) ? " reading" : "");
  }
  QStringList Lines() const { return lines_; }
  void SetLines(const QStringList& v) { lines_ = v; }
  void Loaded() override { log << QStringLiteral("Loaded"); }
  // Data is written only when it is non-empty, which is the last argument. Reading stores the
  // bytes through the first lambda, and writing takes them from the second.
  void DefineProperties(TFiler& Filer) override {
    Filer.DefineBinaryProperty(
        "Data", [this](const QByteArray& b) { data = b; }, [this] { return data; },
        !data.isEmpty());
  }
  TFont* FontObject() { return &font; }
  QByteArray data;
  QStringList log;
  uint colour = 0;
  uchar small = 0;
  TFont font;

 private:
  // 7 matches the declared default, so a First left untouched is never written.
  int first_ = 7;
  QStringList lines_;
};

TEST(FormStream, ByteBlocksListsAndTheReadingState) {
  Recorder source;
  source.SetFirst(3);
  source.SetLines({QStringLiteral("软件:  Ve-VARezuroz"), QStringLiteral("it's")});
  // Seven bytes, including a zero and 0xFF, are written as 14 hex digits inside braces on the
  // following line.
  source.data = QByteArray("RIFF\0\x01\xFF", 7);
  const QString text = WriteComponentText(source);
  EXPECT_TRUE(text.contains(QStringLiteral("  Data = {\n    524946460001FF}\n")))
      << text.toStdString();

  Recorder target;
  ReadComponentText(target, text);
  EXPECT_EQ(target.First(), 3);
  EXPECT_EQ(target.Lines(), source.Lines());
  EXPECT_EQ(target.data, source.data);
  // Reading calls SetFirst once with csReading set and then Loaded once after all properties. The
  // target's log holds nothing else because it is a new object.
  EXPECT_EQ(target.log, (QStringList{"First reading", "Loaded"}));
  EXPECT_EQ(target.ComponentState() & csReading, 0u);

  Recorder defaults;  // First at its default, no lines, no data: only the font
  EXPECT_TRUE(
      WriteComponentText(defaults).startsWith(QStringLiteral("object rec: Recorder\n  Font.")));
}

TEST(FormStream, AnObjectAPropertyHoldsIsStoredByItsOwnProperties) {
  Recorder source;
  source.font.SetName(QStringLiteral("Tahoma"));
  source.font.SetHeight(-11);
  source.font.SetColor(0x123456);
  source.font.SetStyle(fsBold | fsUnderline);
  source.font.SetCharset(GB2312_CHARSET);
  const QString text = WriteComponentText(source);
  EXPECT_TRUE(
      text.contains(QStringLiteral("  Font.Charset = GB2312_CHARSET\n"
                                   "  Font.Color = 1193046\n"
                                   "  Font.Height = -11\n"
                                   "  Font.Name = 'Tahoma'\n"
                                   "  Font.Style = [fsBold, fsUnderline]\n")))
      << text.toStdString();
  Recorder target;
  ReadComponentText(target, text);
  EXPECT_TRUE(target.font == source.font);
}

// Each text is refused with EReadError (and a message that says why), in
// bounded time: nothing crashes, hangs or eats the memory.
TEST(FormStream, HostileTextsAreRefused) {
  // 50000 opening lines and no end, so nesting grows until the reader refuses.
  const QString deep = QStringLiteral("object rec: Recorder\n").repeated(50000);
  // 65 nested objects, each properly closed, are still refused, so the nesting limit lies below
  // 65.
  const QString deep65 =
      QStringLiteral("object rec: Recorder\n").repeated(65) + QStringLiteral("end\n").repeated(65);
  // 4,000,001 hex digits: the count is odd, and the block is large enough to test the time bound.
  const QString hugeHexOdd = QStringLiteral("object rec: Recorder\n  Data = {") +
                             QString(4'000'001, QLatin1Char('A')) + QStringLiteral("}\nend\n");
  const QString hugeText = QStringLiteral("object rec: Recorder\n  Lines = ('") +
                           QString(4'000'000, QLatin1Char('x'));  // never closed
  struct Case {
    QString text;
    const char* why;
  };
  const Case cases[] = {
      {deep, "nested"},
      {deep65, "nested"},
      {hugeHexOdd, "odd number"},
      {hugeText, "unterminated text"},
      {"object rec: Recorder\n  Data = {0G}\nend\n", "hexadecimal"},
      {"object rec: Recorder\n  Data = {00\n", "unterminated byte block"},
      {"object rec: Recorder\n  Lines = ('a' #99999999999999)\nend\n", "character code"},
      {"object rec: Recorder\n  Lines = ('a' #65536)\nend\n", "character code"},
      {"object rec: Recorder\n  First = 2147483648\nend\n", "does not fit"},
      {"object rec: Recorder\n  First = -2147483649\nend\n", "does not fit"},
      {"object rec: Recorder\n  First = 99999999999999999999999999\nend\n", "does not fit"},
      {"object rec: Recorder\n  First = -\nend\n", "a number was expected"},
      {"object rec: Recorder\n  Colour = -1\nend\n", "does not fit"},
      {"object rec: Recorder\n  Colour = 4294967296\nend\n", "does not fit"},
      {"object rec: Recorder\n  Small = 256\nend\n", "does not fit"},
      {"object rec: Recorder\n  Font.Height = -2147483649\nend\n", "does not fit"},
      {"object rec: Recorder\n  Font = 5\nend\n", "its own properties"},
      {"object rec: Recorder\n  Font.Missing = 1\nend\n", "no such property"},
      {"object rec: Recorder\n  First.Name = 'x'\nend\n", "no such property"},
      {"object rec: Recorder\n  Font.Charset = 3\nend\n", "not a value of its kind"},
      {"object rec: Recorder\n  Font.Style = [fsBold, fsWide]\nend\n", "fsWide"},
  };
  // A fresh Recorder for each case, so no failed read can leak state into the next one.
  for (const Case& c : cases) {
    Recorder target;
    QElapsedTimer clock;
    clock.start();
    try {
      ReadComponentText(target, c.text);
      ADD_FAILURE() << "read: " << c.text.left(80).toStdString();
    } catch (const EReadError& e) {
      EXPECT_TRUE(std::string(e.what()).find(c.why) != std::string::npos)
          << e.what() << " / " << c.text.left(80).toStdString();
    }
    // Each refusal must take under five seconds.
    EXPECT_LT(clock.elapsed(), 5000) << c.why;
    EXPECT_EQ(target.ComponentState() & csReading, 0u);
  }
}

TEST(FormStream, NumbersAtTheEdgesOfTheirTypes) {
  Recorder target;
  ReadComponentText(target, QStringLiteral("object rec: Recorder\n  First = -2147483648\n"
                                           "  Colour = 4294967295\n  Small = 255\n"
                                           "  Font.Height = -2147483648\nend\n"));
  EXPECT_EQ(target.First(), std::numeric_limits<int>::min());
  EXPECT_EQ(target.colour, 4294967295u);
  EXPECT_EQ(target.small, 255);
  EXPECT_EQ(target.font.Height(), std::numeric_limits<int>::min());
  // Drawn no larger than a screen needs (and the magnitude of INT_MIN is
  // taken without overflow).
  EXPECT_EQ(target.font.ToQFont().pixelSize(), TFont::kMaxPixels);
  // "-0" is accepted for an unsigned property and stored as 0.
  ReadComponentText(target, QStringLiteral("object rec: Recorder\n  Colour = -0\nend\n"));
  EXPECT_EQ(target.colour, 0u);
}

TEST(FormStream, RefusesWhatIsNotAForm) {
  const char* bad[] = {
      "",
      "object rec: Recorder\n",                       // no end
      "object rec: Other\nend\n",                     // another class
      "object rec: Recorder\n  Missing = 1\nend\n",   // no such property
      "object rec: Recorder\n  First = 'x'\nend\n",   // wrong kind
      "object rec: Recorder\n  Data = {ABC}\nend\n",  // odd digits
      "object rec: Recorder\n  Lines = ('a'\nend\n",  // unterminated list
      "object rec: Recorder\nend\nextra",
  };
  // Each text must throw EReadError and leave csReading cleared.
  for (const char* text : bad) {
    Recorder target;
    EXPECT_THROW(ReadComponentText(target, QString::fromUtf8(text)), EReadError) << text;
    EXPECT_EQ(target.ComponentState() & csReading, 0u);
  }
}

}  // namespace
}  // namespace vv

#include "FormStreamTest.moc"
