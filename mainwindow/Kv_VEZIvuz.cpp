// The program: the application object, the main window (which owns the
// task-bar entry) and the message loop until the window is closed. Files
// named on the command line (the desktop entry passes them) are opened once
// the window is up, as the open command opens them.

#include <QTimer>
#include <clocale>
#include <string>
#include <vector>

#include "inspect/Edition.h"
#include "mainwindow/Main.h"
#include "platform/text/FileName.h"
#include "platform/winapi/Application.h"

// The build makes one program per edition from this file.
#if VV_EDITION == 64
#define VV_EDITION_TABLE vv::kEdition64
#else
#define VV_EDITION_TABLE vv::kEdition32
#endif

int main(int argc, char** argv) {
  vv::TApplication application(argc, argv);
  std::setlocale(LC_ALL, "");  // 8-bit text in the user's code page
  const vv::TEdition& edition = VV_EDITION_TABLE;
  // Qt has taken its own arguments out; what is left names files, byte for
  // byte, after an optional "--".
  std::vector<std::u16string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i == 1 && arg == "--") continue;
    files.push_back(vv::FileNameToUnicode(arg));
  }
  vv::TMainForm form(nullptr, edition);
  vv::MainForm = &form;
  form.show();
  if (!files.empty())
    QTimer::singleShot(0, &form, vv::Guarded([&form, files] { form.OpenFiles(files); }));
  return application.Run();
}
