// TkvLabelText: sizes fitted to the painted text, layout, the ampersand
// prefix, the disabled look, and when it fits itself.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <functional>

#include "kvpack/KvStdCtrls.h"
#include "platform/classes/FormStream.h"

namespace vv {
namespace {

// A white surface with the label on it, painted into an image.
struct Stage {
  // The surface owns the label through Qt's parent-child deletion, so Stage needs no destructor.
  QWidget surface;
  TkvLabelText* label;
  Stage() : label(new TkvLabelText(&surface)) {
    surface.resize(400, 300);
    surface.setAutoFillBackground(true);
    QPalette pal = surface.palette();
    pal.setColor(QPalette::Window, Qt::white);
    surface.setPalette(pal);
    // A fixed family and a fixed pixel size keep the measured widths and line heights the same
    // from run to run.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(14);
    label->setFont(f);
  }
  // Converting to RGB32 makes every pixel opaque, so comparing against qRgb(255, 255, 255) finds
  // the background exactly.
  QImage Picture() { return surface.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The box around every pixel that is not white.
  QRect Ink() {
    const QImage img = Picture();
    QRect box;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) != qRgb(255, 255, 255)) box |= QRect(x, y, 1, 1);
    return box;
  }
  int LineHeight() const { return QFontMetrics(label->font()).height(); }
};

TEST(TextLabel, StateAfterConstruction) {
  TkvLabelText label;
  EXPECT_EQ(label.size(), QSize(65, 65));
  EXPECT_EQ(label.Lines().Count(), 0);
  EXPECT_TRUE(label.AutoSize());
  EXPECT_EQ(label.Alignment(), taLeftJustify);
  EXPECT_EQ(label.Layout(), tlTop);
  EXPECT_FALSE(label.WordWrap());
  EXPECT_EQ(label.About(), u"关于.");
  EXPECT_FALSE(label.autoFillBackground());
}

TEST(TextLabel, FitsToThePaintedTextKeepingTheRightEdge) {
  struct Case {
    TAlignment alignment;
    TBiDiMode bidi;
    bool rightEdgeStays;
  };
  const Case cases[] = {
      {taLeftJustify, bdLeftToRight, false},
      {taCenter, bdLeftToRight, false},
      {taRightJustify, bdLeftToRight, true},
      {taLeftJustify, bdRightToLeft, true},  // right-to-left swaps left and right
      {taRightJustify, bdRightToLeft, false},
  };
  for (const Case& c : cases) {
    // The trace value packs both settings into one number, alignment times ten plus the bidi mode.
    SCOPED_TRACE(static_cast<int>(c.alignment) * 10 + c.bidi);
    Stage stage;
    TkvLabelText& label = *stage.label;
    label.SetBiDiMode(c.bidi);
    label.SetAlignment(c.alignment);
    // The starting box runs from x 100 to x 165. When the right edge is kept, the fitted x is
    // therefore 165 minus the new width.
    label.SetBounds(100, 20, 65, 65);
    label.SetLines({QStringLiteral("Short"), QStringLiteral("A longer line")});
    const QFontMetrics fm(label.font());
    const int width = fm.horizontalAdvance(QStringLiteral("A longer line"));
    EXPECT_EQ(label.width(), width);
    EXPECT_EQ(label.height(), 2 * stage.LineHeight());  // three lines measured, less one
    EXPECT_EQ(label.y(), 20);
    EXPECT_EQ(label.x(), c.rightEdgeStays ? 165 - width : 100);
    const QRect ink = stage.Ink();
    // One pixel of slack on each side allows for antialiased ink just outside the fitted bounds.
    EXPECT_TRUE(label.geometry().adjusted(-1, -1, 1, 1).contains(ink))
        << ink.x() << "," << ink.width();
    EXPECT_GE(ink.right(), label.geometry().right() - 3);  // the text reaches the fitted edge
  }
}

TEST(TextLabel, LayoutMovesTheTextDownByTheSpareHeight) {
  int tops[3];
  int lineHeight = 0;
  for (TTextLayout layout : {tlTop, tlCenter, tlBottom}) {
    Stage stage;
    stage.label->SetAutoSize(false);
    stage.label->SetBounds(10, 10, 200, 101);
    stage.label->SetLines({QStringLiteral("Mg")});
    stage.label->SetLayout(layout);
    EXPECT_EQ(stage.label->size(), QSize(200, 101));
    // The layout value is used directly as an index, so tlTop, tlCenter and tlBottom must be 0, 1
    // and 2 for the int[3] array.
    tops[layout] = stage.Ink().top();
    lineHeight = stage.LineHeight();
  }
  // With AutoSize off, the 101-pixel height is kept. If a line were 17 pixels, the spare would be
  // 84, so the centred text would sit 42 lower and the bottom-aligned text 84 lower.
  const int spare = 101 - lineHeight;
  EXPECT_EQ(tops[tlCenter] - tops[tlTop], spare / 2);
  EXPECT_EQ(tops[tlBottom] - tops[tlTop], spare);
}

TEST(TextLabel, AmpersandPrefix) {
  // A line with a prefix, the same line without it, and where the prefix
  // puts its underline: below the last character.
  struct Case {
    const char* prefixed;
    const char* plain;
  };
  const Case cases[] = {
      {"A&B", "AB"},
      {"\t&x", "\tx"},  // the tab expands after the prefix chose its character
      {"a\tb\t&x", "a\tb\tx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefixed);
    Stage prefixed, plain;
    prefixed.label->SetLines({QString::fromLatin1(c.prefixed)});
    plain.label->SetLines({QString::fromLatin1(c.plain)});
    EXPECT_EQ(prefixed.label->width(), plain.label->width());  // "&" is not drawn
    // The only ink the prefix adds is the underline.
    const QImage a = prefixed.Picture(), b = plain.Picture();
    QRect underline;
    // Pixels that differ between the two pictures can only come from the prefix, because the
    // widths are equal and the text is otherwise the same.
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.pixel(x, y) != b.pixel(x, y)) underline |= QRect(x, y, 1, 1);
    ASSERT_FALSE(underline.isEmpty());
    const QFontMetrics fm(plain.label->font());
    const QString text = QString::fromLatin1(c.plain);
    const int right = plain.label->x() + plain.label->width();
    // The underline must fall within the cell of the character after the ampersand, which is the
    // last one in each case, with one pixel of slack.
    const int left = right - fm.horizontalAdvance(text.back());
    EXPECT_GE(underline.left(), left - 1);
    EXPECT_LE(underline.right(), right + 1);
  }
  Stage doubled;
  // A doubled ampersand draws one literal ampersand and no underline, so the label is as wide as
  // "A&B" is wide.
  doubled.label->SetLines({QStringLiteral("A&&B")});
  EXPECT_EQ(doubled.label->width(),
            QFontMetrics(doubled.label->font()).horizontalAdvance(QStringLiteral("A&B")));
}

TEST(TextLabel, EveryChangeOfItsLinesRefitsAndRepaintsIt) {
  struct Case {
    const char* what;
    std::function<void(TStringList&)> change;
    QStringList after;
  };
  const QString longer = QStringLiteral("a much longer line than before");
  const Case cases[] = {
      {"Put", [&](TStringList& l) { l.Put(1, longer); }, {"one", longer}},
      {"Add", [&](TStringList& l) { l.Add(longer); }, {"one", "two", longer}},
      {"Insert", [&](TStringList& l) { l.Insert(0, longer); }, {longer, "one", "two"}},
      {"Delete", [](TStringList& l) { l.Delete(0); }, {"two"}},
      {"Clear", [](TStringList& l) { l.Clear(); }, {}},
      {"SetText", [&](TStringList& l) { l.SetText("x\r\n" + longer + "\n"); }, {"x", longer}},
      {"a batch",
       [&](TStringList& l) {
         l.BeginUpdate();
         l.Put(0, longer);
         l.Add(QStringLiteral("three"));
         l.EndUpdate();
       },
       {longer, "two", "three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stage stage, fitted;
    TkvLabelText& label = *stage.label;
    label.SetBounds(30, 20, 65, 65);
    label.SetLines({QStringLiteral("one"), QStringLiteral("two")});
    // The count is taken after the initial SetLines, so only the repaint caused by the change
    // under test is counted.
    const int before = label.InvalidateCount();
    c.change(label.Lines());
    EXPECT_EQ(label.Lines().List(), c.after);
    EXPECT_EQ(label.InvalidateCount(), before + 1);  // one change, one repaint
    // A fresh label given the final lines directly must end with the same bounds. This shows the
    // change refits just as a full SetLines does.
    fitted.label->SetBounds(30, 20, 65, 65);
    fitted.label->SetLines(c.after);
    EXPECT_EQ(label.geometry(), fitted.label->geometry());
  }
  Stage stage;
  stage.label->SetLines({QStringLiteral("one")});
  // With one line, index 1 is out of range for Put and -1 is out of range for Delete. Both throw
  // and leave the list as it was.
  EXPECT_THROW(stage.label->Lines().Put(1, QStringLiteral("x")), EStringListError);
  EXPECT_THROW(stage.label->Lines().Delete(-1), EStringListError);
  EXPECT_EQ(stage.label->Lines().List(), QStringList{QStringLiteral("one")});
}

TEST(TextLabel, AFormStoresWhatItInheritsAndReadsItBack) {
  QWidget window;
  auto* label = new TkvLabelText(&window);
  label->setObjectName(QStringLiteral("txt"));
  label->SetLines({QStringLiteral("one")});
  label->Font().SetName(QStringLiteral("DejaVu Sans"));
  label->Font().SetHeight(-20);
  // Color values keep red in the low byte. That is why 0x0000FF is stored as 255 and is read back
  // as QColor(255, 0, 0).
  label->Font().SetColor(0x0000FF);  // red
  label->Font().SetStyle(fsItalic);
  label->Font().SetCharset(GB2312_CHARSET);
  label->SetAlignment(taCenter);
  label->SetEnabled(false);
  label->SetVisible(false);
  label->SetHint(QStringLiteral("a hint"));
  label->SetShowHint(true);
  label->SetTag(7);
  label->SetCursor(crHandPoint);
  // The expected strings below include ParentFont and ParentShowHint as False. Setting the font
  // and the hint explicitly makes the label stop inheriting them, so those flags are stored too.
  const QString text = WriteComponentText(*label);
  for (const char* stored :
       {"Font.Charset = GB2312_CHARSET", "Font.Color = 255", "Font.Height = -20",
        "Font.Name = 'DejaVu Sans'", "Font.Style = [fsItalic]", "Alignment = taCenter",
        "Enabled = False", "ParentFont = False", "ParentShowHint = False", "ShowHint = True",
        "Visible = False", "Hint = 'a hint'", "Tag = 7", "Cursor = -21"})
    EXPECT_TRUE(text.contains(QString::fromLatin1(stored))) << stored << "\n" << text.toStdString();

  QWidget other;
  auto* copy = new TkvLabelText(&other);
  copy->setObjectName(QStringLiteral("txt"));
  ReadComponentText(*copy, text);
  EXPECT_TRUE(copy->Font() == label->Font());
  // A negative Height of -20 becomes a Qt pixel size of 20.
  EXPECT_EQ(copy->font().pixelSize(), 20);
  EXPECT_TRUE(copy->font().italic());
  EXPECT_EQ(copy->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_FALSE(copy->ParentFont());
  EXPECT_EQ(copy->Alignment(), taCenter);
  EXPECT_FALSE(copy->Enabled());
  EXPECT_FALSE(copy->Visible());
  EXPECT_TRUE(copy->isHidden());
  EXPECT_EQ(copy->toolTip(), QStringLiteral("a hint"));
  EXPECT_EQ(copy->Tag(), 7);
  EXPECT_EQ(copy->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(copy->height(), QFontMetrics(copy->font()).height());  // fitted in the new font

  // A label with the parent's font stores no font of its own.
  auto* plain = new TkvLabelText(&window);
  plain->setObjectName(QStringLiteral("plain"));
  const QString plainText = WriteComponentText(*plain);
  // The two leading spaces match property lines inside the object block, so only font properties
  // stored for this label would match.
  EXPECT_FALSE(plainText.contains(QStringLiteral("  Font."))) << plainText.toStdString();
  // A label that is still visible stores no Visible line, so only non-default values are written.
  EXPECT_FALSE(plainText.contains(QStringLiteral("Visible")));
}

TEST(TextLabel, DisabledTextIsEmbossed) {
  Stage stage;
  stage.label->SetLines({QStringLiteral("Embossed")});
  stage.label->setEnabled(false);
  const QImage img = stage.Picture();
  // The disabled look is checked by finding pixels in the button shadow and highlight colours.
  const QRgb shadow = ColorToQColor(clBtnShadow).rgb();
  const QRgb highlight = ColorToQColor(clBtnHighlight).rgb();
  bool sawShadow = false, sawHighlight = false;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      sawShadow |= img.pixel(x, y) == shadow;
      // A highlight that is white cannot be told apart from the background, so it is not required
      // in that case.
      sawHighlight |= img.pixel(x, y) == highlight && highlight != qRgb(255, 255, 255);
    }
  EXPECT_TRUE(sawShadow);
  EXPECT_TRUE(sawHighlight || highlight == qRgb(255, 255, 255));
}

TEST(TextLabel, WhatChangesTheBoundsAndWhatRepaints) {
  Stage stage;
  TkvLabelText& label = *stage.label;
  label.SetLines({QStringLiteral("one")});
  const QRect fitted = label.geometry();
  const int before = label.InvalidateCount();
  // Setting a value equal to the current one is ignored and causes no repaint.
  label.SetAlignment(taLeftJustify);  // the same value: nothing
  label.SetLayout(tlTop);
  EXPECT_EQ(label.InvalidateCount(), before);
  label.SetAlignment(taCenter);
  label.SetLayout(tlBottom);
  // Alignment and layout changes each repaint once but do not refit the bounds.
  EXPECT_EQ(label.InvalidateCount(), before + 2);
  EXPECT_EQ(label.geometry(), fitted);

  // With AutoSize off, none of the line, wrap or font changes that follow may move or resize the
  // label.
  label.SetAutoSize(false);
  label.Lines().Add(QStringLiteral("a much longer second line"));
  label.SetWordWrap(true);
  QFont bigger = label.font();
  bigger.setPixelSize(30);
  label.setFont(bigger);
  EXPECT_EQ(label.geometry(), fitted);
  // Turning AutoSize back on does not fit the label by itself. The next change to its lines
  // triggers the fit.
  label.SetAutoSize(true);  // no fit until the next change
  EXPECT_EQ(label.geometry(), fitted);
  label.Lines().Add(QStringLiteral("x"));
  EXPECT_NE(label.geometry(), fitted);
}

class CountingLabel : public TkvLabelText {
 public:
  void FitToText() override {
    // Fits made while the form is being read are not counted, so fits counts only the fit made
    // once reading has finished.
    if ((ComponentState() & csReading) == 0) ++fits;
    TkvLabelText::FitToText();
  }
  int fits = 0;
};

TEST(TextLabel, NoFitWhileReadingAFormAndOneWhenReadingEnds) {
  Stage stage;
  auto* label = new CountingLabel;
  label->setParent(&stage.surface);
  label->setFont(stage.label->font());
  label->setObjectName(QStringLiteral("txt"));
  // x 5 plus width 395 puts the right edge at 400, the surface's width.
  label->SetBounds(5, 5, 395, 65);  // wide enough that the wrap breaks nothing
  // The count is reset because setting the bounds may already have fitted the label.
  label->fits = 0;
  ReadComponentText(*label,
                    QString::fromUtf16(u"object txt: TkvLabelText\n"
                                       u"  Lines = (\n    '软件:  Ve-VARezuroz'\n    'two')\n"
                                       u"  WordWrap = True\n"
                                       u"  Alignment = taRightJustify\n"
                                       u"end\n"));
  // Reading three properties that each affect the fit still produces exactly one fit, made after
  // the reading ends.
  EXPECT_EQ(label->fits, 1);
  EXPECT_EQ(label->height(), 2 * stage.LineHeight());
  EXPECT_EQ(label->x() + label->width(), 400);  // right-justified: the right edge stayed
}

TEST(TextLabel, Screenshot) {
  const char* shot = std::getenv("VV_SCREENSHOT");
  // The test runs only when VV_SCREENSHOT names a file to save to, and otherwise skips.
  if (shot == nullptr) GTEST_SKIP() << "VV_SCREENSHOT=FILE saves a picture of both labels";
  Stage stage;
  stage.label->SetBounds(10, 10, 65, 65);
  stage.label->SetLines({QString::fromUtf16(u"软件:  Ve-VARezuroz"),
                         QString::fromUtf16(u"版本:  1.0.0.1"), QStringLiteral("A&B and A&&B")});
  auto* disabled = new TkvLabelText(&stage.surface);
  disabled->SetBounds(10, 90, 65, 65);
  disabled->SetLines({QString::fromUtf16(u"禁用的标签 (disabled)")});
  disabled->setEnabled(false);
  auto* link = new TkvLabelLink(&stage.surface);
  link->SetCaption(QStringLiteral("https://vevarezuroz.example/"));
  link->move(10, 130);
  auto* hovered = new TkvLabelLink(&stage.surface);
  hovered->SetCaption(QString::fromUtf16(u"悬停的链接 (hovered)"));
  hovered->move(10, 160);
  // An enter event sent straight to the link gives it the hovered look without moving a real
  // mouse.
  QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(hovered, &e);
  // The surface is shrunk so the picture holds just the labels and links.
  stage.surface.resize(300, 190);
  EXPECT_TRUE(stage.surface.grab().save(QString::fromLocal8Bit(shot)));
}

}  // namespace
}  // namespace vv
