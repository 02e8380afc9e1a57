#pragma once
// The main window under test, used through its real widgets as a user
// would: dialogs answered through their seams, boxes captured, settings in a
// folder of the test's own.

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mainwindow/Main.h"
#include "platform/loader/Process.h"
#include "platform/winapi/FileDialogs.h"
#include "platform/winapi/MessageBox.h"
#include "tests/support/Fixtures.h"

namespace vv::test {

class MainWindow : public testing::Test {
 protected:
  virtual const TEdition& Edition() const { return kEdition32; }
  void SetUp() override {
    SetMessageBoxHook([this](const MessageBoxCall& c) {
      boxes.push_back(c);
      return IDOK;
    });
    SetFileDialogHook(
        [this](TFileDialog::Kind kind, const TFileDialog& d) -> std::optional<QString> {
          dialogs.push_back({kind, d.Filter, d.DefaultExt, d.InitialDir});
          if (answers.empty()) return std::nullopt;
          const std::optional<QString> answer = answers.front();
          answers.erase(answers.begin());
          return answer;
        });
    // Each test remembers in a folder of its own, and nothing of the user's.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
    form = std::make_unique<TMainForm>(nullptr, Edition());
    form->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    form.reset();
    SetMessageBoxHook({});
    SetFileDialogHook({});
  }

  void Open(const std::string& fixture) {
    answers.push_back(QString::fromStdString(Fixture(fixture).string()));
    QTest::mouseClick(form->Btn_OpenDLL, Qt::LeftButton);
  }
  PVirtualNode Module(int i) { return form->ModuleTree->Tree().RootNode()->Children.at(i); }
  PVirtualNode Export(int module, int i) { return Module(module)->Children.at(i); }
  // The listing shown, as a copy of it gives it: as the report writes it.
  QStringList CodeLines() {
    if (form->AsmCodes->toPlainText().isEmpty()) return {};
    return form->Listing().ReportText(0, form->AsmCodes->LineCount() - 1).split('\n');
  }
  // The lines as the view lays them out, columns separated by tabs.
  QStringList ShownLines() {
    QStringList lines;
    for (int i = 0; i < form->AsmCodes->LineCount(); ++i) lines << form->AsmCodes->Line(i);
    return lines;
  }
  QStringList PathBar() {
    QStringList items;
    for (int i = 0; i < form->PathBar->Count(); ++i) items << form->PathBar->Caption(i);
    return items;
  }
  void RightClick(PVirtualNode node) {
    TVirtualStringTree* tree = form->ModuleTree;
    const QModelIndex index = tree->ViewIndex(node);
    tree->scrollTo(index);
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualRect(index).center());
  }

  struct DialogCall {
    TFileDialog::Kind kind;
    QString filter;
    QString defaultExt;
    QString initialDir;
  };
  std::vector<MessageBoxCall> boxes;
  std::vector<DialogCall> dialogs;
  std::vector<std::optional<QString>> answers;
  test::TempDir config;  // before the form, which writes there as it closes
  std::unique_ptr<TMainForm> form;
  test::TempDir dir;
  ScopedProcess process;
};

}  // namespace vv::test
