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
#include <map>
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

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// An archive in a temporary folder, unpacked into that folder on every iteration:
// the time the status tick holds the UI thread for it.
struct UnpackBench {
  test_support::TempFolder temp{"ui-bench-"};
  std::string archive = (temp.path() / "fw.zip").string();
  std::string into = temp.path().string() + "/";

  void run(benchmark::State& state, ui::unpack_failure expected) {
    for (auto _ : state) {
      if (ui::unpack_archive(archive, into).failure != expected) {
        state.SkipWithError("unexpected result");
        break;
      }
    }
  }
};

// One 64 KiB member of incompressible bytes, the worst case for a firmware image.
void BM_Unpack64KiBArchive(benchmark::State& state) {
  UnpackBench bench;
  zip_fixture::write_archive(bench.archive, {{"fw.bin", random_bytes(65536, 42)}});
  bench.run(state, ui::unpack_failure::none);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Unpack64KiBArchive)->Unit(benchmark::kMicrosecond);

// The largest archive that loads: as many members as allowed, each at the end of
// the deepest allowed chain of folders of its own, all of them together at the
// size bound, incompressible.
void BM_UnpackLargestLoadableArchive(benchmark::State& state) {
  UnpackBench bench;
  std::vector<zip_fixture::Entry> entries;
  const std::size_t notes = ui::kMaxMembers - 1;
  const std::size_t note_size = (ui::kMaxUnpackedBytes - ui::kMaxFirmwareBytes) / notes;
  std::string folders;
  for (std::size_t level = 2; level < ui::kMaxMemberPathParts; ++level) folders += "d/";
  for (std::size_t i = 0; i < notes; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    name += '/';
    name += folders;
    name += std::to_string(i);
    entries.push_back({name, random_bytes(note_size, static_cast<unsigned>(i))});
  }
  entries.push_back({"fw.bin", random_bytes(ui::kMaxFirmwareBytes, 7)});
  zip_fixture::write_archive(bench.archive, entries);
  bench.run(state, ui::unpack_failure::none);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (notes * note_size + ui::kMaxFirmwareBytes)));
}
BENCHMARK(BM_UnpackLargestLoadableArchive)->Unit(benchmark::kMillisecond);

// Bombs and other hostile archives, refused: 256 MiB of zeros in one member (a
// 256 KB archive); the same with a header that declares 1000 bytes; 100,000 empty
// members (an 8 MB archive); two members of 2 MiB of zeros before the firmware.
// Each is made once: Google Benchmark runs a benchmark's body more than once.
struct Bomb {
  std::string archive;
  ui::unpack_failure refusal;
};

const Bomb& bomb(std::int64_t kind) {
  static const test_support::TempFolder folder("ui-bench-bombs-");
  static std::map<std::int64_t, Bomb> made;
  if (const auto found = made.find(kind); found != made.end()) return found->second;
  Bomb& next = made[kind];
  next.archive = (folder.path() / (std::to_string(kind) + ".zip")).string();
  const auto zeros = [] { return std::string(std::size_t{256} << 20, '\0'); };
  switch (kind) {
    case 0:
      zip_fixture::write_archive(next.archive, {{"fw.bin", zeros()}});
      next.refusal = ui::unpack_failure::firmware_too_large;
      break;
    case 1:
      fs::copy_file(bomb(0).archive, next.archive);
      zip_fixture::tamper_member(next.archive, "fw.bin", {{}, 1000u, {}});
      next.refusal = ui::unpack_failure::corrupt;
      break;
    case 2: {
      std::vector<zip_fixture::Entry> entries;
      for (int i = 0; i < 100000; ++i) entries.push_back({std::to_string(i), ""});
      zip_fixture::write_archive(next.archive, entries);
      next.refusal = ui::unpack_failure::too_many_members;
      break;
    }
    default: {
      const std::string half(ui::kMaxUnpackedBytes / 2, '\0');
      zip_fixture::write_archive(next.archive, {{"a", half}, {"b", half}, {"fw.bin", "x"}});
      next.refusal = ui::unpack_failure::too_large;
    }
  }
  return next;
}

void BM_UnpackRefusesBomb(benchmark::State& state) {
  const Bomb& refused = bomb(state.range(0));
  const test_support::TempFolder into("ui-bench-");
  for (auto _ : state) {
    if (ui::unpack_archive(refused.archive, into.path().string() + "/").failure != refused.refusal) {
      state.SkipWithError("not refused as expected");
      break;
    }
  }
}
BENCHMARK(BM_UnpackRefusesBomb)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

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
