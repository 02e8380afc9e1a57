#pragma once
// Window handles: numbers that stand for widgets or for hidden utility
// windows. A hidden utility window is bound to a method and receives the
// messages posted or sent to its handle on the thread that made it, through
// Qt's event loop (modal loops included).

#include <functional>

#include "platform/winapi/WinTypes.h"

class QWidget;

namespace vv {

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage& Message)>;

// A hidden window whose messages go to Method. Call DeallocateHWnd on the
// thread that made it.
HWND AllocateHWnd(TWndMethod Method);
void DeallocateHWnd(HWND Wnd);

// Queues a message; false when the handle names no window (a window that
// has been deallocated drops what is posted to it). Any thread may post.
bool PostMessageW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
// Delivers at once on the window's own thread; 0 when there is no window.
LRESULT SendMessageW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

// Widgets get a handle the first time one is asked for; it is dropped when
// the widget is destroyed.
HWND HandleOf(QWidget* widget);
// The widget a handle stands for, or null (also for utility windows).
QWidget* WidgetOf(HWND Wnd);
bool IsWindow(HWND Wnd);

}  // namespace vv
