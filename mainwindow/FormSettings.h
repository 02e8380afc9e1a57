#pragma once
// What the window remembers between runs, in the user's configuration
// folder (INI format, read and written with QSettings): the folders its
// dialogs last used, its geometry, the width of the tree pane, the code
// view's switches and zoom. Every
// value read is checked: a file edited by hand or damaged gives defaults,
// never a broken window.

#include <QByteArray>
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>
#include <map>
#include <optional>

namespace vv {

class TFormSettings {
 public:
  // `program` names the file, <config>/Ve-VARezuroz/<program>.ini: each
  // edition remembers its own. The file is read once, here, and only when
  // it is a regular file of a sane size (a FIFO would block the start, a
  // huge file would be read on every start).
  //
  // It is written only when it is the program's own: a regular file (or
  // none yet) that the user may write. A symbolic link there is read but
  // left alone, link and target: it is the user's arrangement (settings
  // kept elsewhere, or shared), and writing through it would replace a
  // file that is not ours, while replacing the link would silently undo
  // the arrangement. A file too large to read or not INI at all is
  // replaced by what the window remembers now.
  explicit TFormSettings(const QString& program);
  ~TFormSettings() { Sync(); }
  TFormSettings(const TFormSettings&) = delete;
  TFormSettings& operator=(const TFormSettings&) = delete;

  // Folders as the file system spells them (bytes), so any name comes back
  // as it was.
  QByteArray OpenFolder() const { return Bytes("OpenFolder"); }
  void SetOpenFolder(const QByteArray& folder) { Set("OpenFolder", folder); }
  QByteArray SaveFolder() const { return Bytes("SaveFolder"); }
  void SetSaveFolder(const QByteArray& folder) { Set("SaveFolder", folder); }

  // Where the window was (its frame's top left corner and its size), when
  // that is a place and a size a window can have.
  std::optional<QRect> WindowRect() const;
  bool Maximized() const { return Value("Window/Maximized").toString() == "true"; }
  void SetWindow(const QRect& rect, bool maximized);

  // The tree pane's width, when one was stored and it is a width at all.
  std::optional<int> TreeWidth() const;
  void SetTreeWidth(int width) { Set("Window/TreeWidth", width); }

  // The code view's switches ("Opcode", "Demangle", "Annotate", "Whole",
  // "Graph"), when one was stored, and its zoom step (0 when none).
  std::optional<bool> Switch(const char* name) const;
  void SetSwitch(const char* name, bool on);
  int Zoom() const;
  void SetZoom(int zoom) { Set("View/Zoom", zoom); }

  // Writes what changed since the file was read: to a file beside it,
  // flushed to the disk, then renamed over it, so a crash leaves the old
  // file or the new one, never half of one.
  void Sync();

  const QString& FileName() const { return file_; }

 private:
  void Load();
  QVariant Value(const char* key) const;
  void Set(const char* key, const QVariant& value);
  QByteArray Bytes(const char* key) const;

  QString file_;
  std::map<QString, QVariant> values_;
  bool writable_ = false;
  bool changed_ = false;
};

// Where a restored window goes. `stored` is its frame's top left corner and
// the size of its inside, as stored; `frame` the margins its frame adds,
// `titleHeight` the height of the frame's top strip (the title bar) and
// `screens` the screens' available areas, the primary screen's first.
//
// Its size is cut to the screen it is mostly on. When its title bar is not
// wholly on some screen, it is moved onto that screen, as far as needed to
// show it whole. `topLeft` is empty when it is on no screen at all: it is
// then centred.
struct TWindowPlace {
  QSize size;
  std::optional<QPoint> topLeft;
};
TWindowPlace PlaceWindow(const QRect& stored, const QMargins& frame, int titleHeight,
                         const QList<QRect>& screens);

// The folder of a file, in the file system's bytes; empty for a bare name.
QByteArray FolderOf(const QByteArray& file);
// Where a dialog should start for a remembered folder: the folder when it
// still exists, else its nearest existing parent, else the home folder.
QString ExistingFolder(const QByteArray& folder);

}  // namespace vv
