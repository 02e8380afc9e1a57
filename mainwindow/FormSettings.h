#pragma once
// What the window remembers between runs, in the user's configuration
// folder (QSettings, INI format): the folders its dialogs last used, its
// geometry and the width of the tree pane. Every value read is checked: a
// file edited by hand or damaged gives defaults, never a broken window.

#include <QByteArray>
#include <QRect>
#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

namespace vv {

class TFormSettings {
 public:
  // `program` names the file, <config>/Ve-VARezuroz/<program>.ini: each
  // edition remembers its own. A file there that is no regular file (a
  // FIFO would block the start) is neither read nor written.
  explicit TFormSettings(const QString& program);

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

  void Sync();

 private:
  QVariant Value(const char* key) const;
  void Set(const char* key, const QVariant& value);
  QByteArray Bytes(const char* key) const;
  std::unique_ptr<QSettings> settings_;  // null: nothing is remembered
};

// The folder of a file, in the file system's bytes; empty for a bare name.
QByteArray FolderOf(const QByteArray& file);
// Where a dialog should start for a remembered folder: the folder when it
// still exists, else its nearest existing parent, else the home folder.
QString ExistingFolder(const QByteArray& folder);

}  // namespace vv
