// The status tick's cost per run, the unpacking of a 64 KiB archive on the UI
// thread, and the time from start to the first shown window against a bare window
// of the same size. Everything runs on Qt's offscreen platform.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <tuple>

#include "ch341_wrapper.h"
#include "download.h"
#include "temp_folder.h"
#include "ui.h"
#include "unpack.h"
#include "zip_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string numbered(const char* prefix, int n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

std::shared_ptr<const Download::Catalogue> catalogue_of(int versions, int targets) {
  auto c = std::make_shared<Download::Catalogue>();
  for (int t = 0; t < targets; ++t) {
    const std::string name = numbered("target_", t);
    c->vtx_name_list[0].push_back(name);
    c->vtx_id_list.insert_or_assign(name, t);
  }
  for (int v = 1; v <= versions; ++v) {
    const std::string tag = numbered("v", v);
    c->version_list.push_back(tag);
    c->vtx_name_list.push_back(c->vtx_name_list[0]);
    for (int t = 0; t < targets; ++t) {
      c->firmware_link_list[tag][numbered("target_", t)] = "https://example.invalid/" + tag;
    }
  }
  return c;
}

// Each benchmark makes its own application, so that the start-up ones can make one
// per iteration.
struct Application {
  int argc = 1;
  char name[10] = "ui_bench";
  char* argv[2] = {name, nullptr};
  QApplication app{argc, argv};
};

struct WindowFixture {
  explicit WindowFixture(int dev, int flash) {
    Download::create_download_state();
    Download::publish(catalogue_of(30, 40));
    ch341 = std::make_unique<ch341_class>("./dll/no-library-here");
    ch341->dev_connected = dev;
    ch341->flash_connected = flash;
    root = std::make_unique<RootWindow>();
    my_gui = std::make_unique<MyGUI>(root.get());
  }
  ~WindowFixture() {
    my_gui.reset();
    root.reset();
    ch341.reset();
  }
  Application application;
  std::unique_ptr<RootWindow> root;
};

// Adapter and flash present, nothing pending: the common run.
void BM_StatusTick_Idle(benchmark::State& state) {
  WindowFixture window(1, 1);
  for (int i = 0; i < 11; ++i) update_connection_state();
  for (auto _ : state) update_connection_state();
}
BENCHMARK(BM_StatusTick_Idle);

// Adapter absent: every run resets the selection and the FW label.
void BM_StatusTick_AdapterAbsent(benchmark::State& state) {
  WindowFixture window(0, 0);
  for (int i = 0; i < 11; ++i) update_connection_state();
  for (auto _ : state) update_connection_state();
}
BENCHMARK(BM_StatusTick_AdapterAbsent);

// An update running: the bar follows the progress.
void BM_StatusTick_UpdateRunning(benchmark::State& state) {
  WindowFixture window(1, 1);
  for (int i = 0; i < 11; ++i) update_connection_state();
  my_gui->ch341Command = 2;
  ch341->command = 2;
  double percent = 0;
  for (auto _ : state) {
    ch341->percent = percent;
    percent = percent >= 100 ? 0 : percent + 0.5;
    update_connection_state();
  }
}
BENCHMARK(BM_StatusTick_UpdateRunning);

// One 64 KiB member of incompressible bytes, the worst case for a firmware image.
void BM_Unpack64KiBArchive(benchmark::State& state) {
  const test_support::TempFolder temp("ui-bench-");
  const fs::path& folder = temp.path();
  std::mt19937 random(42);
  std::string image(65536, '\0');
  for (char& byte : image) byte = static_cast<char>(random() & 0xff);
  zip_fixture::write_archive(folder / "fw.zip", {{"fw.bin", image}});
  const std::string archive = (folder / "fw.zip").string();
  const std::string into = folder.string() + "/";
  for (auto _ : state) benchmark::DoNotOptimize(ui::unpack_archive(archive, into).path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Unpack64KiBArchive);

void show_program_window() {
  RootWindow root;
  my_gui = std::make_unique<MyGUI>(&root);
  update_connection_state();
  root.set_close_handler(on_closing);
  root.show();
  if (!QTest::qWaitForWindowExposed(&root)) std::abort();
  my_gui.reset();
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
void show_window_of_the_same_widgets() {
  QWidget root;
  root.setFixedSize(450, 170);
  const auto catalogue = Download::catalogue();
  const std::pair<QComboBox*, const std::vector<std::string>*> lists[] = {
      {new QComboBox(&root), &catalogue->version_list}, {new QComboBox(&root), &catalogue->vtx_name_list[0]}};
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
  Download::create_download_state();
  Download::publish(catalogue_of(30, 40));
  ch341 = std::make_unique<ch341_class>("./dll/no-library-here");
  for (auto _ : state) {
    Application application;
    show_program_window();
  }
  ch341.reset();
}
BENCHMARK(BM_StartToFirstShownWindow)->Unit(benchmark::kMillisecond);

void BM_StartToWindowOfTheSameWidgets(benchmark::State& state) {
  Download::create_download_state();
  Download::publish(catalogue_of(30, 40));
  for (auto _ : state) {
    Application application;
    show_window_of_the_same_widgets();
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
  Download::create_download_state();
  Download::publish(catalogue_of(30, 40));
  ch341 = std::make_unique<ch341_class>("./dll/no-library-here");
  for (auto _ : state) show_program_window();
  ch341.reset();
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
