#include "mainwindow/FormSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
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
// What we write stays far below this (two folders at most, escaped); a
// larger file is not ours to read.
constexpr qint64 kMaxFileBytes = 1 << 20;

// The values the window keeps; anything else in the file is dropped.
constexpr const char* kKeys[] = {"OpenFolder",     "SaveFolder",    "Window/Rect",
                                 "Window/Maximized", "Window/TreeWidth", "View/Opcode",
                                 "View/Demangle",  "View/Annotate", "View/Whole",
                                 "View/Graph",     "View/Zoom"};

// The bytes of a regular file of at most kMaxFileBytes, read without
// blocking (a FIFO swapped in would hold the open forever); nothing for
// anything else. The kind and size are those of the opened file.
std::optional<QByteArray> ReadSmallFile(const QString& file, bool followLink) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  const int fd = ::open(QFile::encodeName(file).constData(), flags);
  if (fd < 0) return std::nullopt;
  std::optional<QByteArray> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes) {
    QByteArray read(static_cast<qsizetype>(kMaxFileBytes) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < read.size()) {
      const ssize_t n =
          ::read(fd, read.data() + done, static_cast<std::size_t>(read.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    // One that grew past the limit meanwhile is as good as too large.
    if (done <= kMaxFileBytes) bytes = read.left(done);
  }
  ::close(fd);
  return bytes;
}

// QSettings reads and writes INI files only by name: these go through a
// file in a private temporary folder, never through the settings file.
std::optional<std::map<QString, QVariant>> ParseIni(const QByteArray& bytes) {
  QTemporaryDir dir;
  if (!dir.isValid()) return std::nullopt;
  const QString name = dir.filePath(QStringLiteral("read.ini"));
  QFile copy(name);
  if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size()) return std::nullopt;
  copy.close();
  QSettings ini(name, QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) return std::nullopt;
  std::map<QString, QVariant> values;
  for (const char* key : kKeys)
    if (QVariant value = ini.value(QString::fromLatin1(key)); value.isValid())
      values.emplace(QString::fromLatin1(key), std::move(value));
  return values;
}

std::optional<QByteArray> FormatIni(const std::map<QString, QVariant>& values) {
  QTemporaryDir dir;
  if (!dir.isValid()) return std::nullopt;
  const QString name = dir.filePath(QStringLiteral("write.ini"));
  {
    QSettings ini(name, QSettings::IniFormat);
    for (const auto& [key, value] : values) ini.setValue(key, value);
    ini.sync();
    if (ini.status() != QSettings::NoError) return std::nullopt;
  }
  QFile written(name);
  if (!written.open(QIODevice::ReadOnly)) return std::nullopt;
  return written.readAll();
}

}  // namespace

TFormSettings::TFormSettings(const QString& program)
    : file_(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/Ve-VARezuroz/") + program + QStringLiteral(".ini")) {
  Load();
}

void TFormSettings::Load() {
  struct stat st {};
  if (::lstat(QFile::encodeName(file_).constData(), &st) != 0) {
    writable_ = errno == ENOENT;  // a first run: the file is made at the end
    return;
  }
  const bool link = S_ISLNK(st.st_mode);
  if (!link && !S_ISREG(st.st_mode)) return;  // a FIFO, a folder, a device: left alone
  writable_ = !link && ::access(QFile::encodeName(file_).constData(), W_OK) == 0;
  const std::optional<QByteArray> bytes = ReadSmallFile(file_, link);
  std::optional<std::map<QString, QVariant>> values;
  if (bytes) values = ParseIni(*bytes);
  if (!values) {
    // Too large or broken: what the window remembers from now on replaces it.
    changed_ = true;
    return;
  }
  values_ = std::move(*values);
  // In the types the window sets, so that a value set again unchanged is
  // seen as such and the file is not rewritten for nothing.
  if (auto it = values_.find(QStringLiteral("Window/Maximized")); it != values_.end()) {
    const QString text = it->second.toString();
    if (text == QLatin1String("true") || text == QLatin1String("false"))
      it->second = text == QLatin1String("true");
  }
  for (const char* key : {"Window/TreeWidth", "View/Zoom"})
    if (auto it = values_.find(QString::fromLatin1(key)); it != values_.end()) {
      bool ok = false;
      const int number = it->second.toInt(&ok);
      if (ok) it->second = number;
    }
  for (const char* key : {"View/Opcode", "View/Demangle", "View/Annotate", "View/Whole", "View/Graph"})
    if (auto it = values_.find(QString::fromLatin1(key)); it != values_.end()) {
      const QString text = it->second.toString();
      if (text == QLatin1String("true") || text == QLatin1String("false"))
        it->second = text == QLatin1String("true");
    }
}

QVariant TFormSettings::Value(const char* key) const {
  const auto it = values_.find(QString::fromLatin1(key));
  return it == values_.end() ? QVariant() : it->second;
}

void TFormSettings::Set(const char* key, const QVariant& value) {
  QVariant& slot = values_[QString::fromLatin1(key)];
  if (slot.typeId() == value.typeId() && slot == value) return;
  slot = value;
  changed_ = true;
}

void TFormSettings::Sync() {
  if (!changed_ || !writable_) return;
  const QByteArray path = QFile::encodeName(file_);
  // Looked at again: what is there now may have been put there since.
  struct stat st {};
  if (::lstat(path.constData(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) {
    writable_ = false;
    return;
  }
  if (!QDir().mkpath(QFileInfo(file_).absolutePath())) return;
  const std::optional<QByteArray> bytes = FormatIni(values_);
  if (!bytes) return;
  // QSaveFile writes a file beside the target, flushes it to the disk and
  // renames it over the target; the old file stays when anything fails.
  QSaveFile save(file_);
  if (!save.open(QIODevice::WriteOnly) || save.write(*bytes) != bytes->size() || !save.commit())
    return;
  changed_ = false;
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

std::optional<bool> TFormSettings::Switch(const char* name) const {
  const QVariant value = Value((QByteArray("View/") + name).constData());
  if (value.typeId() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

void TFormSettings::SetSwitch(const char* name, bool on) {
  Set((QByteArray("View/") + name).constData(), on);
}

int TFormSettings::Zoom() const {
  bool ok = false;
  const int zoom = Value("View/Zoom").toInt(&ok);
  return ok && zoom >= -64 && zoom <= 64 ? zoom : 0;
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

TWindowPlace PlaceWindow(const QRect& stored, const QMargins& frame, int titleHeight,
                         const QList<QRect>& screens) {
  const auto outer = [&frame](QPoint at, QSize size) { return QRect(at, size.grownBy(frame)); };
  const auto area = [](const QRect& r) { return qint64{r.width()} * r.height(); };
  // The screen it is mostly on.
  const QRect was = outer(stored.topLeft(), stored.size());
  const QRect* home = nullptr;
  qint64 most = 0;
  for (const QRect& screen : screens)
    if (const qint64 shown = area(screen.intersected(was)); shown > most) {
      most = shown;
      home = &screen;
    }
  const QRect* sizedBy = home != nullptr ? home : (screens.isEmpty() ? nullptr : &screens.front());
  TWindowPlace place{stored.size(), std::nullopt};
  if (sizedBy != nullptr) {
    // No larger than that screen shows, frame included.
    const QSize room = sizedBy->size().shrunkBy(frame);
    place.size = stored.size().boundedTo(room).expandedTo(QSize(1, 1));
  }
  if (home == nullptr) return place;

  QRect now = outer(stored.topLeft(), place.size);
  const QRect title(now.topLeft(), QSize(now.width(), std::max(titleHeight, 1)));
  const bool reachable = std::any_of(screens.begin(), screens.end(),
                                     [&title](const QRect& s) { return s.contains(title); });
  if (!reachable) {
    // The least move that shows it whole on its screen: it fits there now.
    now.moveLeft(std::clamp(now.left(), home->left(),
                            std::max(home->left(), home->right() + 1 - now.width())));
    now.moveTop(std::clamp(now.top(), home->top(),
                           std::max(home->top(), home->bottom() + 1 - now.height())));
  }
  place.topLeft = now.topLeft();
  return place;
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
