/*
 * Creates the Qt application, wrapped so that an exception escaping event dispatch becomes an
 * error box instead of ending the program, and installs Chinese translations for Qt's own dialogs
 * when they load. It allocates a hidden utility window whose handle owns those error boxes, then
 * publishes itself through the global Application pointer. ShowException turns an exception's text
 * into such a box.
 */
#include "platform/winapi/Application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/text/AnsiCodePage.h"
#include "platform/winapi/Handles.h"
#include "platform/winapi/MessageBox.h"

namespace vv {

TApplication* Application = nullptr;

namespace {

// Exceptions leaving an event handler end up here instead of ending the
// program.
class GuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      if (Application != nullptr) Application->ShowException(e);
    } catch (...) {
      if (Application != nullptr) Application->ShowException(std::runtime_error("未知错误"));
    }
    // An event whose handler threw counts as not handled.
    return false;
  }
};

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : qt_(std::make_unique<GuardedApplication>(argc, argv)) {
  // The program speaks Chinese, so Qt's own dialogs and standard buttons
  // do too, whatever the locale.
  auto* translator = new QTranslator(qt_.get());
  if (translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
  // A utility window with no method: it serves only as the owner handle for error boxes.
  handle_ = AllocateHWnd({});
  // Published last, so notify has no object to report to while construction is under way.
  Application = this;
}

TApplication::~TApplication() {
  // Clears the global only while it still names this object.
  if (Application == this) Application = nullptr;
  DeallocateHWnd(handle_);
}

int TApplication::Run() { return QApplication::exec(); }

void TApplication::ProcessMessages() { QApplication::processEvents(); }

void TApplication::ShowException(const std::exception& e) {
  std::u16string text = Utf8ToUtf16(e.what());
  // "Disk full" becomes "Disk full."; text already ending in '.' or '。' is kept, and empty text
  // stays empty.
  if (!text.empty() && text.back() != u'.' && text.back() != u'。') text += u'.';
  MessageBoxW(handle_, text.c_str(), Title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace vv
