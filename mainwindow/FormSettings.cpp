#include "mainwindow/FormSettings.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdlib>

namespace vv {

namespace {
// Far wider than any screen; a larger number is no width we wrote.
constexpr int kMaxTreeWidth = 1 << 16;
// The least and most a window's side can be.
constexpr int kMinSide = 200;
constexpr int kMaxSide = 1 << 15;
// Longer values are no folder of ours.
constexpr qsizetype kMaxBytes = 64 * 1024;
}  // namespace

TFormSettings::TFormSettings(const QString& program) {
  const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/Ve-VARezuroz/") + program + QStringLiteral(".ini");
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  settings_ = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

QVariant TFormSettings::Value(const char* key) const {
  return settings_ ? settings_->value(QString::fromLatin1(key)) : QVariant();
}

void TFormSettings::Set(const char* key, const QVariant& value) {
  if (settings_) settings_->setValue(QString::fromLatin1(key), value);
}

void TFormSettings::Sync() {
  if (settings_) settings_->sync();
}

QByteArray TFormSettings::Bytes(const char* key) const {
  const QVariant value = Value(key);
  if (value.typeId() != QMetaType::QByteArray && value.typeId() != QMetaType::QString) return {};
  QByteArray bytes = value.toByteArray();
  if (bytes.size() > kMaxBytes) return {};
  return bytes;
}

std::optional<int> TFormSettings::TreeWidth() const {
  bool ok = false;
  const int width = Value("Window/TreeWidth").toInt(&ok);
  if (!ok || width <= 0 || width > kMaxTreeWidth) return std::nullopt;
  return width;
}

std::optional<QRect> TFormSettings::WindowRect() const {
  const QVariant value = Value("Window/Rect");
  if (value.typeId() != QMetaType::QRect) return std::nullopt;
  const QRect rect = value.toRect();
  if (rect.width() < kMinSide || rect.height() < kMinSide || rect.width() > kMaxSide ||
      rect.height() > kMaxSide || std::abs(rect.x()) > kMaxSide || std::abs(rect.y()) > kMaxSide)
    return std::nullopt;
  return rect;
}

void TFormSettings::SetWindow(const QRect& rect, bool maximized) {
  Set("Window/Rect", rect);
  Set("Window/Maximized", maximized);
}

QByteArray FolderOf(const QByteArray& file) {
  const qsizetype slash = file.lastIndexOf('/');
  if (slash < 0) return {};
  return slash == 0 ? QByteArray("/") : file.left(slash);
}

QString ExistingFolder(const QByteArray& folder) {
  // A NUL would cut the name short on its way to the file system.
  if (!folder.isEmpty() && !folder.contains('\0')) {
    QString at = QFileInfo(QFile::decodeName(folder)).absoluteFilePath();
    for (int up = 0; up < 256 && !at.isEmpty(); ++up) {
      if (QFileInfo(at).isDir()) return at;
      const QString parent = QFileInfo(at).absolutePath();
      if (parent == at) break;
      at = parent;
    }
  }
  return QDir::homePath();
}

}  // namespace vv
