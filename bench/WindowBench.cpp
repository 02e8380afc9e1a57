// Figures for the main window on the offscreen platform: opening a DLL with
// 100,000 exports and expanding its module (goal: 150 ms), selecting an
// export until its listing is painted (goal: 16 ms), and a keystroke in the
// filter field until the tree is filtered and painted (goal: 30 ms).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mainwindow/Main.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/ui/Application.h"

namespace {

const std::u16string kMany = vv::Utf8ToUtf16(VV_FIXTURE_DIR "/many.dll");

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
