// The program: the application object, the main window (which owns the
// task-bar entry) and the message loop until the window is closed.

#include <clocale>

#include "inspect/Edition.h"
#include "mainwindow/Main.h"
#include "platform/loader/Process.h"
#include "platform/ui/Application.h"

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
  vv::ScopedProcess process(edition.Format);  // the emulated process of this edition
  vv::TMainForm form(nullptr, edition);
  vv::MainForm = &form;
  form.show();
  return application.Run();
}
