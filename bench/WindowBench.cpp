// Figures for the main window on the offscreen platform: opening a DLL with
// 100,000 exports and expanding its module (goal: 150 ms), selecting an
// export until its listing is painted (goal: 16 ms), and a keystroke in the
// filter field until the tree is filtered and painted (goal: 30 ms); reading
// code: following a branch, a step back, the next match of a search, and the
// graph of a function of 501 blocks until the view shows its progress (each
// goal: 100 ms before something answers on screen) and until the layout is
// drawn (goal: 2 s); and the
// about chime played through the sound server (PULSE_SERVER), with the CPU it
// costs the process and how often the window's thread wakes meanwhile (goal:
// at most 0.5 % of a core, and no wake-ups beyond the device's buffer-done
// messages).

#include <benchmark/benchmark.h>
#include <time.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QTest>
#include <QTextBlock>

#include "mainwindow/Main.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/winapi/Application.h"

namespace {

const std::u16string kMany = vv::Utf8ToUtf16(VV_FIXTURE_DIR "/many.dll");
const std::u16string kReading = vv::Utf8ToUtf16(VV_FIXTURE_DIR "/reading.dll");

std::unique_ptr<vv::TMainForm> ShownForm() {
  auto form = std::make_unique<vv::TMainForm>();
  form->show();
  QCoreApplication::processEvents();
  return form;
}

void OpenAndExpand(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    vv::ScopedProcess process;  // a cold open every time
    auto form = ShownForm();
    state.ResumeTiming();
    const vv::PVirtualNode module = form->ModuleTree->AddChild(nullptr);
    form->LoadDllExports(kMany, module);
    form->ModuleTree->SetExpanded(module, true);
    form->ModuleTree->viewport()->repaint();
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(OpenAndExpand)->Unit(benchmark::kMillisecond)->Iterations(5);

void SelectAndPaint(benchmark::State& state) {
  vv::ScopedProcess process;
  auto form = ShownForm();
  const vv::PVirtualNode module = form->ModuleTree->AddChild(nullptr);
  form->LoadDllExports(kMany, module);
  form->ModuleTree->SetExpanded(module, true);
  std::size_t i = 0;
  for (auto _ : state) {
    form->ModuleTree->SelectNode(module->Children[(i++ * 7919) % module->Children.size()]);
    form->AsmCodes->viewport()->repaint();
    form->AsmCodes->Gutter()->repaint();
    form->ModuleTree->viewport()->repaint();
  }
}
BENCHMARK(SelectAndPaint)->Unit(benchmark::kMillisecond);

// Typing a name into the filter and deleting it again, one keystroke per
// iteration: from 100,000 matches down to one and back, the last keystroke
// bringing the whole tree back.
void FilterKeystroke(benchmark::State& state) {
  vv::ScopedProcess process;
  auto form = ShownForm();
  const vv::PVirtualNode module = form->ModuleTree->AddChild(nullptr);
  form->LoadDllExports(kMany, module);
  form->ModuleTree->SetExpanded(module, true);
  const QString name = QStringLiteral("export099999");
  std::vector<QString> keystrokes;
  for (qsizetype n = 1; n <= name.size(); ++n) keystrokes.push_back(name.left(n));
  for (qsizetype n = name.size() - 1; n >= 0; --n) keystrokes.push_back(name.left(n));
  std::size_t i = 0;
  double slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    form->Ed_Filter->setText(keystrokes[i++ % keystrokes.size()]);
    form->ModuleTree->viewport()->repaint();
    form->Ed_Filter->repaint();
    slowest = std::max(
        slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  state.counters["slowest_ms"] = slowest;
}
BENCHMARK(FilterKeystroke)->Unit(benchmark::kMillisecond)->Iterations(240);

// reading.dll open, its export `index` (0: Big, 1: Branchy) listed.
std::unique_ptr<vv::TMainForm> ReadingForm(int index) {
  auto form = ShownForm();
  form->resize(1200, 800);
  const vv::PVirtualNode module = form->ModuleTree->AddChild(nullptr);
  form->LoadDllExports(kReading, module);
  form->ModuleTree->SetExpanded(module, true);
  form->ModuleTree->SelectNode(module->Children.at(static_cast<std::size_t>(index)));
  QCoreApplication::processEvents();
  return form;
}

void Paint(vv::TMainForm& form) {
  form.AsmCodes->viewport()->repaint();
  form.AsmCodes->Gutter()->repaint();
}

void Activate(vv::TMainForm& form, int line) {
  const QTextCursor cursor(form.AsmCodes->document()->findBlockByNumber(line));
  form.AsmCodes->setTextCursor(cursor);
  QTest::mouseDClick(form.AsmCodes->viewport(), Qt::LeftButton, {},
                     form.AsmCodes->cursorRect(cursor).center() + QPoint(4, 0));
}

// A double-click on a call to code no export names: a new listing from
// there, painted.
void FollowCall(benchmark::State& state) {
  vv::ScopedProcess process;
  auto form = ReadingForm(1);
  for (auto _ : state) {
    Activate(*form, 3);
    Paint(*form);
    state.PauseTiming();
    form->GoBack();
    state.ResumeTiming();
  }
}
BENCHMARK(FollowCall)->Unit(benchmark::kMillisecond);

// Alt+Left after a followed call: the export's listing, caret and scroll
// restored, painted.
void Back(benchmark::State& state) {
  vv::ScopedProcess process;
  auto form = ReadingForm(1);
  for (auto _ : state) {
    state.PauseTiming();
    Activate(*form, 3);
    state.ResumeTiming();
    form->GoBack();
    Paint(*form);
  }
}
BENCHMARK(Back)->Unit(benchmark::kMillisecond);

// F3 through the 250 matches of "inc" in a listing of 1,001 lines.
void FindNext(benchmark::State& state) {
  vv::ScopedProcess process;
  auto form = ReadingForm(0);
  form->FindOpen();
  form->FindBar->Field()->setText(QStringLiteral("inc"));
  for (auto _ : state) {
    form->FindNext();
    Paint(*form);
  }
}
BENCHMARK(FindNext)->Unit(benchmark::kMillisecond);

// The graph of Big (501 blocks): `answer_ms` until the view, painted, says
// it is at work; `layout_ms` until the drawing is painted.
void GraphOf500Blocks(benchmark::State& state) {
  vv::ScopedProcess process;
  auto form = ReadingForm(0);
  double answer = 0, layout = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    form->GraphView->OnLaidOut = [&done] { done = true; };
    form->Ck_Graph->setChecked(true);
    form->GraphView->viewport()->repaint();
    answer += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
    if (!QTest::qWaitFor([&done] { return done; }, 30000)) state.SkipWithError("no layout");
    form->GraphView->viewport()->repaint();
    layout += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
    if (!form->GraphView->HasDrawing()) state.SkipWithError("no drawing");
    state.PauseTiming();
    form->Ck_Graph->setChecked(false);
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["answer_ms"] = answer / n;
  state.counters["layout_ms"] = layout / n;
}
BENCHMARK(GraphOf500Blocks)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The chime as the about box plays it, from the window's own form file.
void AboutChime(benchmark::State& state) {
  auto form = ShownForm();
  vv::TkvWave& wave = form->kvAboutDialog->Wave();
  int wakeUps = 0;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                   [&wakeUps] { ++wakeUps; });
  double cpu = 0, seconds = 0, buffers = 0;
  int wakes = 0;
  for (auto _ : state) {
    QEventLoop loop;
    wave.Player().OnFinishedPlayback = [&loop](vv::TkvWavePlayer*) { loop.quit(); };
    wakeUps = 0;
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!wave.Play()) {
      state.SkipWithError("no sound server (PULSE_SERVER)");
      break;
    }
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    cpu += ProcessCpuSeconds() - cpuStart;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wakes += wakeUps;
    buffers += static_cast<double>(wave.Player().PlayedBytes()) /
               std::max(wave.Player().BufferSize(), 1);
  }
  if (seconds > 0) {
    state.counters["cpu_percent"] = 100.0 * cpu / seconds;
    state.counters["gui_wakeups_per_s"] = wakes / seconds;
    if (buffers > 0) state.counters["gui_wakeups_per_buffer"] = wakes / buffers;
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
  }
}
BENCHMARK(AboutChime)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vv::TApplication application(argc, argv);
  std::setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
