// TkvLabelText: sizes fitted to the painted text, layout, the ampersand
// prefix, the disabled look, and when it fits itself.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "kvpack/KvStdCtrls.h"
#include "platform/ui/FormStream.h"

namespace vv {
namespace {

// A white surface with the label on it, painted into an image.
struct Stage {
  QWidget surface;
  TkvLabelText* label;
  Stage() : label(new TkvLabelText(&surface)) {
    surface.resize(400, 300);
    surface.setAutoFillBackground(true);
    QPalette pal = surface.palette();
    pal.setColor(QPalette::Window, Qt::white);
    surface.setPalette(pal);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(14);
    label->setFont(f);
  }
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
  EXPECT_TRUE(label.Lines().isEmpty());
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
    SCOPED_TRACE(static_cast<int>(c.alignment) * 10 + c.bidi);
    Stage stage;
    TkvLabelText& label = *stage.label;
    label.SetBiDiMode(c.bidi);
    label.SetAlignment(c.alignment);
    label.SetBounds(100, 20, 65, 65);
    label.SetLines({QStringLiteral("Short"), QStringLiteral("A longer line")});
    const QFontMetrics fm(label.font());
    const int width = fm.horizontalAdvance(QStringLiteral("A longer line"));
    EXPECT_EQ(label.width(), width);
    EXPECT_EQ(label.height(), 2 * stage.LineHeight());  // three lines measured, less one
    EXPECT_EQ(label.y(), 20);
    EXPECT_EQ(label.x(), c.rightEdgeStays ? 165 - width : 100);
    const QRect ink = stage.Ink();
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
    tops[layout] = stage.Ink().top();
    lineHeight = stage.LineHeight();
  }
  const int spare = 101 - lineHeight;
  EXPECT_EQ(tops[tlCenter] - tops[tlTop], spare / 2);
  EXPECT_EQ(tops[tlBottom] - tops[tlTop], spare);
}

TEST(TextLabel, AmpersandPrefix) {
  Stage plain, prefixed, doubled, ampersand;
  plain.label->SetLines({QStringLiteral("AB")});
  prefixed.label->SetLines({QStringLiteral("A&B")});
  doubled.label->SetLines({QStringLiteral("A&&B")});
  ampersand.label->SetLines({QStringLiteral("A&B")});
  EXPECT_EQ(prefixed.label->width(), plain.label->width());  // "&" is not drawn
  const QFontMetrics fm(doubled.label->font());
  EXPECT_EQ(doubled.label->width(), fm.horizontalAdvance(QStringLiteral("A&B")));
  // Below the B of "A&B" there is ink (the underline); below "AB" there is none.
  const int below = fm.ascent() + fm.underlinePos();
  const int bx =
      fm.horizontalAdvance(QStringLiteral("A")) + fm.horizontalAdvance(QStringLiteral("B")) / 2;
  auto inkAt = [&](Stage& s) {
    const QImage img = s.Picture();
    const QPoint at = s.label->pos() + QPoint(bx, below);
    return img.pixel(at) != qRgb(255, 255, 255) ||
           img.pixel(at + QPoint(0, 1)) != qRgb(255, 255, 255);
  };
  EXPECT_TRUE(inkAt(prefixed));
  EXPECT_FALSE(inkAt(plain));
}

TEST(TextLabel, DisabledTextIsEmbossed) {
  Stage stage;
  stage.label->SetLines({QStringLiteral("Embossed")});
  stage.label->setEnabled(false);
  const QImage img = stage.Picture();
  const QRgb shadow = ColorToQColor(clBtnShadow).rgb();
  const QRgb highlight = ColorToQColor(clBtnHighlight).rgb();
  bool sawShadow = false, sawHighlight = false;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      sawShadow |= img.pixel(x, y) == shadow;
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
  label.SetAlignment(taLeftJustify);  // the same value: nothing
  label.SetLayout(tlTop);
  EXPECT_EQ(label.InvalidateCount(), before);
  label.SetAlignment(taCenter);
  label.SetLayout(tlBottom);
  EXPECT_EQ(label.InvalidateCount(), before + 2);
  EXPECT_EQ(label.geometry(), fitted);

  label.SetAutoSize(false);
  label.AddLine(QStringLiteral("a much longer second line"));
  label.SetWordWrap(true);
  QFont bigger = label.font();
  bigger.setPixelSize(30);
  label.setFont(bigger);
  EXPECT_EQ(label.geometry(), fitted);
  label.SetAutoSize(true);  // no fit until the next change
  EXPECT_EQ(label.geometry(), fitted);
  label.AddLine(QStringLiteral("x"));
  EXPECT_NE(label.geometry(), fitted);
}

class CountingLabel : public TkvLabelText {
 public:
  void FitToText() override {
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
  label->SetBounds(5, 5, 395, 65);  // wide enough that the wrap breaks nothing
  label->fits = 0;
  ReadComponentText(*label,
                    QString::fromUtf16(u"object txt: TkvLabelText\n"
                                       u"  Lines = (\n    '软件:  Ve-VARezuroz'\n    'two')\n"
                                       u"  WordWrap = True\n"
                                       u"  Alignment = taRightJustify\n"
                                       u"end\n"));
  EXPECT_EQ(label->fits, 1);
  EXPECT_EQ(label->height(), 2 * stage.LineHeight());
  EXPECT_EQ(label->x() + label->width(), 400);  // right-justified: the right edge stayed
}

TEST(TextLabel, Screenshot) {
  const char* shot = std::getenv("VV_SCREENSHOT");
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
  QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(hovered, &e);
  stage.surface.resize(300, 190);
  EXPECT_TRUE(stage.surface.grab().save(QString::fromLocal8Bit(shot)));
}

}  // namespace
}  // namespace vv
