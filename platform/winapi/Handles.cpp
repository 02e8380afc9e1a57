/*
 * Maps numeric handles either to hidden utility windows (QObjects running a bound method) or to
 * widgets, in one process-wide table guarded by a mutex. Posting wraps a message in a custom Qt
 * event queued to the utility object, whose event() delivers it on that object's thread. Sending
 * calls the method directly on the same thread, or blocks on a queued invocation from another
 * thread. Widget handles are made on first request and removed when the widget is destroyed.
 * Handles come from a counter that only grows.
 */
#include "platform/winapi/Handles.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <mutex>
#include <unordered_map>

namespace vv {

namespace {

class MessageEvent : public QEvent {
 public:
  explicit MessageEvent(const TMessage& m) : QEvent(Type()), message(m) {}
  static QEvent::Type Type() {
    // Registered once on first use, so every MessageEvent shares one type id that event() can
    // recognise.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  TMessage message;
};

class UtilityWindow : public QObject {
 public:
  explicit UtilityWindow(TWndMethod method) : method_(std::move(method)) {}

  // The method may write Result into this copy; that value is returned, or 0 when no method is
  // bound.
  LRESULT Deliver(TMessage message) {
    if (method_) method_(message);
    return message.Result;
  }

 protected:
  bool event(QEvent* e) override {
    // Anything that is not a posted message gets QObject's usual handling.
    if (e->type() != MessageEvent::Type()) return QObject::event(e);
    Deliver(static_cast<MessageEvent*>(e)->message);
    return true;
  }

 private:
  TWndMethod method_;
};

struct Entry {
  UtilityWindow* utility = nullptr;
  // Becomes null once the widget is deleted, so WidgetOf never hands back a dangling pointer.
  QPointer<QWidget> widget;
};

// Posting may come from any thread, so the table is guarded.
struct Registry {
  std::mutex lock;
  std::unordered_map<HWND, Entry> entries;
  // Reverse map, so asking again for the same widget returns the handle it already has.
  std::unordered_map<const QWidget*, HWND> byWidget;
  HWND next = 0x00010010;

  HWND Add(Entry entry) {
    const HWND handle = next;
    // The first handle is 0x00010010, the next 0x00010014, and so on; removed handles are not
    // handed out again.
    next += 4;  // handles are multiples of four, as on Windows
    entries.emplace(handle, std::move(entry));
    return handle;
  }
};

Registry& Table() {
  static Registry registry;
  return registry;
}

UtilityWindow* FindUtility(HWND wnd) {
  std::lock_guard guard(Table().lock);
  auto it = Table().entries.find(wnd);
  return it == Table().entries.end() ? nullptr : it->second.utility;
}

}  // namespace

HWND AllocateHWnd(TWndMethod Method) {
  auto* window = new UtilityWindow(std::move(Method));
  std::lock_guard guard(Table().lock);
  return Table().Add({window, {}});
}

void DeallocateHWnd(HWND Wnd) {
  UtilityWindow* window = nullptr;
  {
    std::lock_guard guard(Table().lock);
    auto it = Table().entries.find(Wnd);
    // Unknown handles and widget handles are left alone: only utility entries are removed here.
    if (it == Table().entries.end() || it->second.utility == nullptr) return;
    window = it->second.utility;
    Table().entries.erase(it);
  }
  // Messages still queued for it go with it: Qt drops the posted events of
  // a deleted object.
  delete window;
}

bool PostMessageW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  std::lock_guard guard(Table().lock);
  auto it = Table().entries.find(Wnd);
  if (it == Table().entries.end() || it->second.utility == nullptr) return false;
  // Under the lock: the window cannot be deleted before the event is queued.
  QCoreApplication::postEvent(it->second.utility, new MessageEvent({Msg, WParam, LParam, 0}));
  return true;
}

LRESULT SendMessageW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  UtilityWindow* window = FindUtility(Wnd);
  if (window == nullptr) return 0;
  const TMessage message{Msg, WParam, LParam, 0};
  // On another thread the caller waits until the window's own event loop has run the method, and
  // takes its Result.
  if (window->thread() == QThread::currentThread()) return window->Deliver(message);
  LRESULT result = 0;
  QMetaObject::invokeMethod(
      window, [window, message, &result] { result = window->Deliver(message); },
      Qt::BlockingQueuedConnection);
  return result;
}

HWND HandleOf(QWidget* widget) {
  if (widget == nullptr) return 0;
  std::lock_guard guard(Table().lock);
  if (auto it = Table().byWidget.find(widget); it != Table().byWidget.end()) return it->second;
  // Widget entries carry no utility object, so PostMessageW and SendMessageW reject their handles.
  const HWND handle = Table().Add({nullptr, widget});
  Table().byWidget.emplace(widget, handle);
  // Runs during the widget's destruction and removes both map entries under the lock.
  QObject::connect(widget, &QObject::destroyed, [widget, handle] {
    std::lock_guard inner(Table().lock);
    Table().entries.erase(handle);
    Table().byWidget.erase(widget);
  });
  return handle;
}

QWidget* WidgetOf(HWND Wnd) {
  std::lock_guard guard(Table().lock);
  auto it = Table().entries.find(Wnd);
  return it == Table().entries.end() ? nullptr : it->second.widget.data();
}

bool IsWindow(HWND Wnd) {
  std::lock_guard guard(Table().lock);
  // True for utility and widget handles alike.
  return Table().entries.count(Wnd) != 0;
}

}  // namespace vv
