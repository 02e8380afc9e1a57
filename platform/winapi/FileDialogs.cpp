#include "platform/winapi/FileDialogs.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTreeView>

namespace vv {

namespace {

FileDialogHook& Hook() {
  static FileDialogHook hook;
  return hook;
}

// The columns of the file list in Chinese whatever the locale, as the rest
// of the program speaks: Qt's translation leaves some of them out.
class ChineseColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
      static const char16_t* const kColumns[] = {u"名称", u"大小", u"类型", u"修改日期"};
      if (section >= 0 && section < 4) return QString::fromUtf16(kColumns[section]);
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
  }
};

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
    FileNames = MultiSelect ? answer->split(QLatin1Char('\n')) : QStringList{*answer};
    FileName = FileNames.value(0);
    return true;
  }
  QFileDialog dialog(parent_);
  // Qt's own dialog, the same on every desktop: its file list in columns,
  // wide enough to show them.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setProxyModel(new ChineseColumns(&dialog));
  dialog.setViewMode(QFileDialog::Detail);
  dialog.resize(900, 520);
  // Each column wide enough for what it holds: a long type ("DOS/Windows
  // executable") and a whole date.
  if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    const QFontMetrics metrics(list->font());
    const int widths[] = {metrics.horizontalAdvance(QLatin1Char('M')) * 26,
                          metrics.horizontalAdvance(QStringLiteral("999.99 KiB ")),
                          metrics.horizontalAdvance(QStringLiteral("DOS/Windows executable ")),
                          metrics.horizontalAdvance(QStringLiteral("2026/12/31 23:59:59  "))};
    for (int i = 0; i < 4; ++i) list->header()->resizeSection(i, widths[i]);
  }
  if (!InitialDir.isEmpty()) dialog.setDirectory(InitialDir);
  dialog.setNameFilter(QtFilter());
  dialog.selectFile(FileName);
  QString ext = DefaultExt;
  ext.remove(QStringLiteral("*.")).remove(QLatin1Char('.'));
  if (!ext.isEmpty()) dialog.setDefaultSuffix(ext);
  if (kind_ == Open) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // An existing report is replaced without asking.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileNames = dialog.selectedFiles();
  FileName = FileNames.first();
  return true;
}

void SetFileDialogHook(FileDialogHook hook) { Hook() = std::move(hook); }

void ClipboardSetText(const QString& text) { QGuiApplication::clipboard()->setText(text); }
QString ClipboardText() { return QGuiApplication::clipboard()->text(); }

}  // namespace vv
