#pragma once
// The open-file and save-file dialogs, configured the way the class
// library's are: a filter "text|pattern|text|pattern", a default extension
// and a file name that holds the choice after Execute.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace vv {

class TFileDialog {
 public:
  enum Kind { Open, Save };
  TFileDialog(QWidget* parent, Kind kind) : parent_(parent), kind_(kind) {}

  QString Filter;      // "( DLL FILE )|*.dll"
  QString DefaultExt;  // "*.txt" or "txt": added to a name typed without one
  QString FileName;
  // An open dialog that lets several files be chosen at once; FileNames
  // holds them after Execute (FileName the first).
  bool MultiSelect = false;
  QStringList FileNames;
  QString InitialDir;  // the folder the dialog starts in; empty: Qt's choice

  // Shows the dialog; true when a file was chosen (FileName holds it).
  bool Execute();
  // The filter as Qt writes it: "( DLL FILE ) (*.dll)".
  QString QtFilter() const;

 private:
  QWidget* parent_;
  Kind kind_;
};

// Test seam: while set, answers Execute in place of the dialog with a path
// (paths one a line for a dialog that takes several), or nullopt for a
// cancel.
using FileDialogHook =
    std::function<std::optional<QString>(TFileDialog::Kind kind, const TFileDialog& dialog)>;
void SetFileDialogHook(FileDialogHook hook);

// The clipboard, as plain text.
void ClipboardSetText(const QString& text);
QString ClipboardText();

}  // namespace vv
