// Run as a user of an English desktop (LANG=en_US.UTF-8): the program
// speaks Chinese, and so do Qt's own dialogs and standard buttons.

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace vv {
namespace {

QString Bare(QString text) { return text.remove(QLatin1Char('&')); }

TEST(QtChinese, StandardButtonsAndFileDialogsAreChineseWhateverTheLocale) {
  ASSERT_NE(QLocale::system().language(), QLocale::Chinese);
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(Bare(box.button(QMessageBox::Ok)->text()), QString::fromUtf16(u"确定"));
  EXPECT_EQ(Bare(box.button(QMessageBox::Cancel)->text()), QString::fromUtf16(u"取消"));

  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  QStringList texts;
  for (const QPushButton* b : dialog.findChildren<QPushButton*>()) texts << Bare(b->text());
  EXPECT_TRUE(texts.contains(QString::fromUtf16(u"取消"))) << texts.join(',').toStdString();
  EXPECT_TRUE(texts.contains(QString::fromUtf16(u"保存(S)")) ||
              texts.contains(QString::fromUtf16(u"保存")))
      << texts.join(',').toStdString();
}

}  // namespace
}  // namespace vv
