#include "platform/winapi/FileDialogs.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>

namespace vv {

namespace {

FileDialogHook& Hook() {
  static FileDialogHook hook;
  return hook;
}

}  // namespace

QString TFileDialog::QtFilter() const {
  const QStringList parts = Filter.split(QLatin1Char('|'));
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    entries << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(';', ' ') + ')';
  return entries.join(QStringLiteral(";;"));
}

bool TFileDialog::Execute() {
  if (Hook()) {
    const std::optional<QString> answer = Hook()(kind_, *this);
    if (!answer) return false;
    FileName = *answer;
    return true;
  }
  QFileDialog dialog(parent_);
  if (!InitialDir.isEmpty()) dialog.setDirectory(InitialDir);
  dialog.setNameFilter(QtFilter());
  dialog.selectFile(FileName);
  QString ext = DefaultExt;
  ext.remove(QStringLiteral("*.")).remove(QLatin1Char('.'));
  if (!ext.isEmpty()) dialog.setDefaultSuffix(ext);
  if (kind_ == Open) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // An existing report is replaced without asking.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = dialog.selectedFiles().first();
  return true;
}

void SetFileDialogHook(FileDialogHook hook) { Hook() = std::move(hook); }

void ClipboardSetText(const QString& text) { QGuiApplication::clipboard()->setText(text); }
QString ClipboardText() { return QGuiApplication::clipboard()->text(); }

}  // namespace vv
