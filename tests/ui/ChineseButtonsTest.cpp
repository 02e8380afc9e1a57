// Run with a Chinese locale (LANG=zh_CN.UTF-8): the boxes' standard buttons
// speak Chinese, as the system's own do. VV_SCREENSHOT=FILE saves a picture
// of the box.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "kvpack/KvDialogs.h"
#include "tests/support/Dialogs.h"

namespace vv {
namespace {

TEST(ChineseLocale, StandardButtonsAreTranslated) {
  TkvMessageBox box;
  box.SetMbType(mbtOkCancel);
  box.SetShowHelpButton(true);
  box.SetMbIcon(mbiWarning);
  box.SetMbCaption(u"警告");
  box.SetMbText(u"32版 无法查看 64位DLL.");
  QStringList texts;
  test::WhenModal([&](QWidget& dialog) {
    auto& message = static_cast<QMessageBox&>(dialog);
    for (QAbstractButton* b : message.buttons()) texts << b->text().remove(QLatin1Char('&'));
    if (const char* shot = std::getenv("VV_SCREENSHOT")) message.grab().save(QString::fromLocal8Bit(shot));
    QTest::mouseClick(message.button(QMessageBox::Cancel), Qt::LeftButton);
  });
  EXPECT_EQ(box.Execute(), merCancel);
  EXPECT_TRUE(texts.contains(QString::fromUtf16(u"确定"))) << texts.join(',').toStdString();
  EXPECT_TRUE(texts.contains(QString::fromUtf16(u"取消")));
  EXPECT_TRUE(texts.contains(QString::fromUtf16(u"帮助")));
}

}  // namespace
}  // namespace vv
