#pragma once
// The application object: owns the Qt application, a hidden window of its
// own (the owner of boxes shown "for the application"), the message loop,
// and the default error report for exceptions that leave event handlers.

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/winapi/WinTypes.h"

class QApplication;

namespace vv {

class TApplication {
 public:
  // The program's own module, as resources are looked up in it.
  static constexpr HINSTANCE HInstance = 0x00400000;

  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  HWND Handle() const { return handle_; }
  std::u16string Title = u"Ve-VARezuroz";

  // Runs the message loop until the last window closes; the exit code.
  int Run();
  void ProcessMessages();
  // The default error report: a box with the exception's text; the program
  // goes on running.
  void ShowException(const std::exception& e);

  QApplication& Qt() { return *qt_; }

 private:
  std::unique_ptr<QApplication> qt_;
  HWND handle_ = 0;
};

// The one application object, or null before it exists.
extern TApplication* Application;

// An event handler bound for a control: an exception that leaves it goes to
// the application's error report, and the program goes on.
template <class F>
auto Guarded(F handler) {
  return [handler](auto&&... args) {
    try {
      // Signals may carry arguments the handler does not take (clicked(bool)).
      if constexpr (std::is_invocable_v<F, decltype(args)...>) {
        handler(std::forward<decltype(args)>(args)...);
      } else {
        handler();
      }
    } catch (const std::exception& e) {
      if (Application != nullptr) Application->ShowException(e);
    }
  };
}

}  // namespace vv
