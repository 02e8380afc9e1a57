// The program: the application object, the main window (which owns the
// task-bar entry) and the message loop until the window is closed.

#include <clocale>

#include "mainwindow/Main.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv) {
  vv::TApplication application(argc, argv);
  std::setlocale(LC_ALL, "");  // 8-bit text in the user's code page
  vv::TMainForm form;
  vv::MainForm = &form;
  form.show();
  return application.Run();
}
