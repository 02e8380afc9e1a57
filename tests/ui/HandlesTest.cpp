// Hidden utility windows: messages reach their method on the thread that
// made them, from any thread, and never after the window is gone.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <thread>

#include "platform/winapi/Application.h"
#include "platform/winapi/Handles.h"
#include "platform/winapi/MessageBox.h"

namespace vv {
namespace {

// PumpUntil runs Qt events in 10 ms slices until a condition holds or about five seconds pass.
// Tests create hidden windows with AllocateHWnd, send and post messages to them, and check the
// order, the thread, the result and that nothing arrives after DeallocateHWnd. HandleOf and
// WidgetOf map a widget to a handle only while the widget lives, and an exception thrown by a
// handler is shown through the message box hook.
void PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(UtilityWindow, DeliversPostedAndSentMessagesOnItsThread) {
  std::vector<UINT> received;
  std::vector<QThread*> threads;
  const HWND wnd = AllocateHWnd([&](TMessage& m) {
    received.push_back(m.Msg);
    threads.push_back(QThread::currentThread());
    // The result is WParam plus LParam, so sending 40 and 2 returns 42, which shows that a send
    // returns the handler's result.
    m.Result = static_cast<LRESULT>(m.WParam + m.LParam);
  });
  EXPECT_TRUE(IsWindow(wnd));
  EXPECT_EQ(SendMessageW(wnd, WM_USER, 40, 2), 42);

  std::thread poster([wnd] {
    // These are posted from another thread, yet they must arrive in order and run on the thread
    // that made the window once it pumps.
    for (UINT i = 1; i <= 3; ++i) EXPECT_TRUE(PostMessageW(wnd, WM_USER + i, 0, 0));
  });
  poster.join();
  PumpUntil([&] { return received.size() == 4; });
  EXPECT_EQ(received, (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 2, WM_USER + 3}));
  for (QThread* t : threads) EXPECT_EQ(t, QThread::currentThread());
  DeallocateHWnd(wnd);
}

TEST(UtilityWindow, DropsWhatIsPostedAfterItIsGone) {
  int received = 0;
  const HWND wnd = AllocateHWnd([&](TMessage&) { ++received; });
  EXPECT_TRUE(PostMessageW(wnd, WM_USER, 0, 0));  // queued, then the window goes
  DeallocateHWnd(wnd);
  EXPECT_FALSE(PostMessageW(wnd, WM_USER, 0, 0));
  // Sending to a window that is gone returns 0 without calling the handler.
  EXPECT_EQ(SendMessageW(wnd, WM_USER, 0, 0), 0);
  EXPECT_FALSE(IsWindow(wnd));
  QCoreApplication::processEvents();
  EXPECT_EQ(received, 0);
}

TEST(WindowHandles, StandForWidgetsWhileTheyLive) {
  auto* widget = new QWidget;
  const HWND handle = HandleOf(widget);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(HandleOf(widget), handle);
  EXPECT_EQ(WidgetOf(handle), widget);
  delete widget;
  EXPECT_EQ(WidgetOf(handle), nullptr);
  EXPECT_FALSE(IsWindow(handle));
}

TEST(ApplicationObject, ReportsAnExceptionFromAnEventHandlerAndGoesOn) {
  std::vector<MessageBoxCall> calls;
  SetMessageBoxHook([&](const MessageBoxCall& c) {
    calls.push_back(c);
    return IDOK;
  });
  const HWND wnd = AllocateHWnd([](TMessage&) { throw std::runtime_error("磁盘已满"); });
  PostMessageW(wnd, WM_USER, 0, 0);
  PumpUntil([&] { return !calls.empty(); });
  SetMessageBoxHook({});
  DeallocateHWnd(wnd);
  ASSERT_EQ(calls.size(), 1u);
  // The exception's text is shown with a full stop added, under the application's title and owned
  // by the application's handle.
  EXPECT_EQ(calls[0].Text, u"磁盘已满.");
  EXPECT_EQ(calls[0].Caption, Application->Title);
  EXPECT_EQ(calls[0].Owner, Application->Handle());
  EXPECT_EQ(calls[0].Style, MB_OK | MB_ICONERROR);
}

}  // namespace
}  // namespace vv
