// The status tick's cost per run through the Qt face, and the time from start to
// the first shown window against a bare window of the same size. Everything runs
// on Qt's offscreen platform.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "qt_face.h"

namespace {

std::string numbered(const char* prefix, int n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

std::shared_ptr<const catalogue::Catalogue> catalogue_of(int versions, int targets) {
  auto c = std::make_shared<catalogue::Catalogue>();
  for (int t = 0; t < targets; ++t) {
    const std::string name = numbered("target_", t);
    c->targets[0].push_back(name);
    c->target_ids.insert_or_assign(name, t);
  }
  for (int v = 1; v <= versions; ++v) {
    const std::string tag = numbered("v", v);
    c->versions.push_back(tag);
    c->targets.push_back(c->targets[0]);
    for (int t = 0; t < targets; ++t) {
      c->archive_urls[tag][numbered("target_", t)] = "https://example.invalid/" + tag;
    }
  }
  return c;
}

// The records the frame owns, with no workers behind them: a bench sets the device
// status and posts jobs that nobody takes.
struct Records {
  explicit Records(bool adapter = false, bool chip = false) {
    store.publish(catalogue_of(30, 40));
    status.adapter_present = adapter;
    status.chip_present = chip;
  }
  ui::Workers workers() { return {store, downloads, device, status}; }

  catalogue::CatalogueStore store;
  catalogue::DownloadMailbox downloads;
  device::DeviceMailbox device;
  device::DeviceStatus status;
};

// Each benchmark makes its own application, so that the start-up ones can make one
// per iteration.
struct Application {
  int argc = 1;
  char name[10] = "ui_bench";
  char* argv[2] = {name, nullptr};
  QApplication app{argc, argv};
};

// The Qt window over records with the given presence, after the runs that fill
// its lists.
struct WindowFixture {
  WindowFixture(bool adapter, bool chip) : records(adapter, chip), face(records.workers()) {
    for (int i = 0; i < 11; ++i) face.run_tick();
  }
  Application application;
  Records records;
  ui::QtWindow face;
};

// Adapter and flash present, nothing pending: the common run.
void BM_StatusTick_Idle(benchmark::State& state) {
  WindowFixture window(true, true);
  for (auto _ : state) window.face.run_tick();
}
BENCHMARK(BM_StatusTick_Idle);

// Adapter absent: every run resets the selection and the FW label.
void BM_StatusTick_AdapterAbsent(benchmark::State& state) {
  WindowFixture window(false, false);
  for (auto _ : state) window.face.run_tick();
}
BENCHMARK(BM_StatusTick_AdapterAbsent);

// An update running: the bar follows the progress.
void BM_StatusTick_UpdateRunning(benchmark::State& state) {
  WindowFixture window(true, true);
  window.records.device.post(device::DeviceJob::update, {});
  double percent = 0;
  for (auto _ : state) {
    window.records.status.percent = percent;
    percent = percent >= 100 ? 0 : percent + 0.5;
    window.face.run_tick();
  }
}
BENCHMARK(BM_StatusTick_UpdateRunning);

void show_program_window(Records& records) {
  ui::QtWindow face(records.workers());
  face.run_tick();
  face.window().show();
  if (!QTest::qWaitForWindowExposed(&face.window())) std::abort();
}

void show_bare_window() {
  QWidget root;
  root.setFixedSize(450, 170);
  root.show();
  if (!QTest::qWaitForWindowExposed(&root)) std::abort();
}

// The same widgets with the same texts, items, places and states as the program's
// window after its first tick, made directly: what the toolkit alone costs for
// this window, without the program's construction, icon, catalogue or tick.
void show_window_of_the_same_widgets(const catalogue::Catalogue& catalogue) {
  QWidget root;
  root.setFixedSize(450, 170);
  const std::pair<QComboBox*, const std::vector<std::string>*> lists[] = {
      {new QComboBox(&root), &catalogue.versions}, {new QComboBox(&root), &catalogue.targets[0]}};
  int y = 20;
  for (const auto& [combobox, items] : lists) {
    for (const std::string& item : *items) combobox->addItem(QString::fromStdString(item));
    combobox->setGeometry(20, y, 200, 24);
    combobox->setEnabled(false);
    y += 30;
  }
  const std::tuple<const char*, QRect> buttons[] = {
      {"Refresh", {240, 20, 80, 24}},
      {"Auto detect", {240, 50, 80, 24}},
      {"Load Firmawre(Online)", {20, 100, 150, 24}},
      {"Load Firmawre(Local)", {180, 100, 150, 24}},
      {"Update", {340, 100, 70, 24}}};
  for (const auto& [text, place] : buttons) {
    auto* button = new QPushButton(text, &root);
    button->setGeometry(place);
    button->setEnabled(false);
  }
  const std::tuple<const char*, QRect> labels[] = {
      {"FW:", {300, 140, 74, 20}}, {"PROG", {402, 140, 38, 20}}, {"VTX", {374, 140, 28, 20}}};
  for (const auto& [text, place] : labels) {
    auto* label = new QLabel(text, &root);
    label->setGeometry(place);
    label->setFrameStyle(QFrame::Box | QFrame::Raised);
    label->setAlignment(Qt::AlignCenter);
  }
  auto* bar = new QProgressBar(&root);
  bar->setGeometry(10, 140, 280, 20);
  bar->setTextVisible(false);
  root.show();
  if (!QTest::qWaitForWindowExposed(&root)) std::abort();
}

// From the UI thread's start to its window shown: the application, the window, the
// first tick; against the same start with a bare window, and with a window of the
// same widgets made directly.
void BM_StartToFirstShownWindow(benchmark::State& state) {
  Records records;
  for (auto _ : state) {
    Application application;
    show_program_window(records);
  }
}
BENCHMARK(BM_StartToFirstShownWindow)->Unit(benchmark::kMillisecond);

void BM_StartToWindowOfTheSameWidgets(benchmark::State& state) {
  const auto catalogue = catalogue_of(30, 40);
  for (auto _ : state) {
    Application application;
    show_window_of_the_same_widgets(*catalogue);
  }
}
BENCHMARK(BM_StartToWindowOfTheSameWidgets)->Unit(benchmark::kMillisecond);

// A bare window with one label: what the first text drawn costs.
void BM_StartToWindowWithOneLabel(benchmark::State& state) {
  for (auto _ : state) {
    Application application;
    QWidget root;
    root.setFixedSize(450, 170);
    new QLabel("PROG", &root);
    root.show();
    if (!QTest::qWaitForWindowExposed(&root)) std::abort();
  }
}
BENCHMARK(BM_StartToWindowWithOneLabel)->Unit(benchmark::kMillisecond);

void BM_StartToBareWindow(benchmark::State& state) {
  for (auto _ : state) {
    Application application;
    show_bare_window();
  }
}
BENCHMARK(BM_StartToBareWindow)->Unit(benchmark::kMillisecond);

// The same two with the application already running.
void BM_FirstShownWindow(benchmark::State& state) {
  Application application;
  Records records;
  for (auto _ : state) show_program_window(records);
}
BENCHMARK(BM_FirstShownWindow)->Unit(benchmark::kMicrosecond);

void BM_BareWindowOfTheSameSize(benchmark::State& state) {
  Application application;
  for (auto _ : state) show_bare_window();
}
BENCHMARK(BM_BareWindowOfTheSameSize)->Unit(benchmark::kMicrosecond);

}  // namespace

// Qt's notes about the offscreen platform and the runtime folder would break up the
// table; real failures abort.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

int main(int argc, char** argv) {
  qInstallMessageHandler(quiet);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
