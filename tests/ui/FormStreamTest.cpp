// Form files: only what differs from the declared defaults is written, in
// declaration order, and reading puts it back.

#include <gtest/gtest.h>

#include "kvpack/KvDialogs.h"
#include "platform/ui/FormStream.h"

namespace vv {
namespace {

class Holder : public TComponent {
 public:
  Holder() { SetName(QStringLiteral("MainForm")); }
};

TEST(FormStream, WritesOnlyStoredPropertiesInDeclarationOrder) {
  TkvMessageBox box;
  box.SetName(QStringLiteral("kvMessageBox"));
  EXPECT_EQ(WriteComponentText(box),
            QString::fromUtf16(u"object kvMessageBox: TkvMessageBox\n"
                               u"  MbType = mbtOk\n"
                               u"  ShowHelpButton = False\n"
                               u"  MbHandle = 0\n"
                               u"  MessageLanguage = MlChinese\n"
                               u"  About = '关于.'\n"
                               u"end\n"));
}

TEST(FormStream, RoundTripRestoresEveryProperty) {
  Holder form;
  auto* box = new TkvMessageBox(&form);
  box->SetName(QStringLiteral("kvMessageBox"));
  box->SetMbType(mbtYesNoCancel);
  box->SetMbIcon(mbCustom);
  box->SetMbButton(mdbButton3);
  box->SetMbText(u"it's \"quoted\"\r\nand on two lines");
  box->SetMbCaption(u"标题");
  box->SetMbResIcon(u"MAINICON");
  box->SetShowHelpButton(true);
  box->SetMbHandle(0x1234);
  box->SetMessageLanguage(MlEnglish);
  box->SetAbout(u"");
  const QString text = WriteComponentText(form);

  Holder copy;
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
  Q_CLASSINFO("default:First", "7")
 public:
  Recorder() { SetName(QStringLiteral("rec")); }
  int First() const { return first_; }
  void SetFirst(int v) {
    first_ = v;
    log << QStringLiteral("First%1").arg((ComponentState() & csReading) ? " reading" : "");
  }
  QStringList Lines() const { return lines_; }
  void SetLines(const QStringList& v) { lines_ = v; }
  void Loaded() override { log << QStringLiteral("Loaded"); }
  void DefineProperties(TFiler& Filer) override {
    Filer.DefineBinaryProperty(
        "Data", [this](const QByteArray& b) { data = b; }, [this] { return data; },
        !data.isEmpty());
  }
  QByteArray data;
  QStringList log;

 private:
  int first_ = 7;
  QStringList lines_;
};

TEST(FormStream, ByteBlocksListsAndTheReadingState) {
  Recorder source;
  source.SetFirst(3);
  source.SetLines({QStringLiteral("软件:  Ve-VARezuroz"), QStringLiteral("it's")});
  source.data = QByteArray("RIFF\0\x01\xFF", 7);
  const QString text = WriteComponentText(source);
  EXPECT_TRUE(text.contains(QStringLiteral("  Data = {\n    524946460001FF}\n"))) << text.toStdString();

  Recorder target;
  ReadComponentText(target, text);
  EXPECT_EQ(target.First(), 3);
  EXPECT_EQ(target.Lines(), source.Lines());
  EXPECT_EQ(target.data, source.data);
  EXPECT_EQ(target.log, (QStringList{"First reading", "Loaded"}));
  EXPECT_EQ(target.ComponentState() & csReading, 0u);

  Recorder defaults;  // First at its default, no lines, no data: nothing stored
  EXPECT_EQ(WriteComponentText(defaults), QStringLiteral("object rec: Recorder\nend\n"));
}

TEST(FormStream, RefusesWhatIsNotAForm) {
  const char* bad[] = {
      "",
      "object rec: Recorder\n",                           // no end
      "object rec: Other\nend\n",                         // another class
      "object rec: Recorder\n  Missing = 1\nend\n",       // no such property
      "object rec: Recorder\n  First = 'x'\nend\n",       // wrong kind
      "object rec: Recorder\n  Data = {ABC}\nend\n",      // odd digits
      "object rec: Recorder\n  Lines = ('a'\nend\n",      // unterminated list
      "object rec: Recorder\nend\nextra",
  };
  for (const char* text : bad) {
    Recorder target;
    EXPECT_THROW(ReadComponentText(target, QString::fromUtf8(text)), EReadError) << text;
    EXPECT_EQ(target.ComponentState() & csReading, 0u);
  }
}

}  // namespace
}  // namespace vv

#include "FormStreamTest.moc"
