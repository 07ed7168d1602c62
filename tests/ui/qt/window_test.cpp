// The main window after construction and after its first ticks, and the message box.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <thread>

#include "message_box.h"
#include "reports.h"
#include "placement.h"
#include "qt_fixture.h"
#include "reasons.h"

namespace {

using ui_test::Window;

// Checks the main window through the Window fixture: a test builds the window over hand-set worker
// records, moves it on with tick(), and then reads the geometry, colours and texts of its widgets.
// The records are the shared state: presence flags and a published catalogue go in, and posted
// stops come out when the window closes. Records may be filled before build(), but widgets are
// read after it, and a build() repeated in a loop starts from a fresh window. Message boxes are
// children of the main window, found by object name, and the newest one holds the input.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ui_test::QtEnvironment);

// The offset is half the difference, rounded toward zero. 1365 - 450 = 915 gives 457, and 449 -
// 450 = -1 gives 0 where rounding down would give -1. A window wider than the screen gets a
// negative offset: 448 - 450 = -2 gives -1.
TEST(Placement, TruncatesTowardZero) {
  struct Case { int screen; int window; int offset; };
  const Case cases[] = {
      {1366, 450, 458}, {768, 170, 299}, {1366, 300, 533}, {768, 100, 334},
      {1365, 450, 457}, {449, 450, 0}, {448, 450, -1}, {170, 170, 0}, {0, 450, -225},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::placement_offset(c.screen, c.window), c.offset) << c.screen << " - " << c.window;
  }
}

TEST_F(Window, ConstructionPlacesEveryWidget) {
  build();
  // A null text marks the two lists and the bar, which are checked for geometry and parent only.
  // Geometry is relative to the main window, so the numbers hold wherever the window itself is
  // placed.
  struct Case { const QWidget* widget; const char* text; QRect geometry; };
  const Case cases[] = {
      {gui().version_list, nullptr, {20, 20, 200, 24}},
      {gui().target_list, nullptr, {20, 50, 200, 24}},
      {gui().refresh, "Refresh", {240, 20, 80, 24}},
      {gui().auto_detect, "Auto detect", {240, 50, 80, 24}},
      {gui().load_online, "Load Firmawre(Online)", {20, 100, 150, 24}},
      {gui().load_local, "Load Firmawre(Local)", {180, 100, 150, 24}},
      {gui().update, "Update", {340, 100, 70, 24}},
      {gui().fw, "FW:", {300, 140, 74, 20}},
      {gui().prog, "PROG", {402, 140, 38, 20}},
      {gui().vtx, "VTX", {374, 140, 28, 20}},
      {gui().bar, nullptr, {10, 140, 280, 20}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.widget->metaObject()->className();
    EXPECT_EQ(c.widget->parentWidget(), &root());
    if (c.text == nullptr) continue;
    if (const auto* button = qobject_cast<const QPushButton*>(c.widget)) {
      EXPECT_EQ(button->text().toStdString(), c.text);
      // The text becomes a std::string because comparing two char pointers would compare
      // addresses. Before any tick only Update is disabled; it is the first tick that turns the
      // other controls off when the hardware is absent.
      EXPECT_EQ(button->isEnabled(), std::string(c.text) != "Update") << c.text;
    } else {
      const auto* label = qobject_cast<const QLabel*>(c.widget);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->text().toStdString(), c.text);
      EXPECT_EQ(colour(label), "#a0a0a0") << c.text;
      EXPECT_EQ(label->frameShape(), QFrame::Box) << c.text;
      EXPECT_EQ(label->lineWidth(), 1) << c.text;
    }
  }
  EXPECT_FALSE(gui().version_list->isEditable());
  EXPECT_FALSE(gui().target_list->isEditable());
  EXPECT_EQ(gui().bar->real_value(), 0.0);
  EXPECT_EQ(gui().bar->value(), gui().bar->minimum());
}

TEST_F(Window, ConstructionSetsTheRootWindowAndTheRecord) {
  // The title and the macro are joined as adjacent literals, so TAVRIN_PROJECT_VERSION must be
  // defined as a quoted string.
  build();
  // The build's version, as project() declares it.
  EXPECT_EQ(root().windowTitle().toStdString(), "Tavrin VTX Programmer v" TAVRIN_PROJECT_VERSION);
  // Equal minimum and maximum sizes keep the user from resizing the window, which the fixed widget
  // geometry and the centring below both depend on.
  EXPECT_EQ(root().minimumSize(), QSize(450, 170));
  EXPECT_EQ(root().maximumSize(), QSize(450, 170));
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(root().pos(), QPoint(ui::placement_offset(screen.width(), 450),
                                 ui::placement_offset(screen.height(), 170)));
  EXPECT_EQ(colour(&root()), "#303030");
  // Every size a launcher or a high-DPI title bar asks for is drawn, not scaled.
  const QList<QSize> drawn = root().windowIcon().availableSizes();
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    EXPECT_TRUE(drawn.contains(QSize(size, size))) << size;
    // QIcon does not scale a pixmap up, so a missing large size would come back smaller than the
    // size asked for and fail here.
    EXPECT_EQ(root().windowIcon().pixmap(QSize(size, size)).size(), QSize(size, size)) << size;
  }
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  // Construction posts no job and leaves the tick timer idle, so the first tick happens when a
  // test calls for it and the count starts at 0.
  EXPECT_FALSE(records().downloads.pending());
  EXPECT_FALSE(records().device.pending());
  EXPECT_EQ(logic().tick_count(), 0);
  EXPECT_EQ(logic().selection().version, 0);
  EXPECT_EQ(logic().selection().target, 0);
  EXPECT_TRUE(logic().selection().version_name.empty());
  EXPECT_TRUE(logic().selection().target_name.empty());
  EXPECT_EQ(logic().target_id(), 0);
  EXPECT_EQ(logic().firmware(), ui::FirmwareState::none);
  EXPECT_FALSE(face_->tick_timer().isActive());
}

TEST_F(Window, EmptyCatalogueShowsOnlyThePlaceholders) {
  build();
  ASSERT_EQ(gui().version_list->count(), 1);
  EXPECT_EQ(gui().version_list->currentText().toStdString(), "Choose a Version");
  ASSERT_EQ(gui().target_list->count(), 1);
  EXPECT_EQ(gui().target_list->currentText().toStdString(), "Choose a VTX");
}

TEST_F(Window, ConstructionTakesTheCatalogueOfTheMoment) {
  // Published before build(), so the lists are filled without any tick. The counts include the
  // placeholder at index 0: three rows are the placeholder and two versions.
  records().store.publish(ui_test::sample_catalogue());
  build();
  EXPECT_EQ(gui().version_list->count(), 3);
  EXPECT_EQ(gui().version_list->currentIndex(), 0);
  EXPECT_EQ(gui().target_list->count(), 5);
  EXPECT_EQ(gui().target_list->itemText(4).toStdString(), "nolink");
}

TEST_F(Window, FirstTickFollowsTheHardware) {
  // The adapter alone lights PROG but enables nothing; the controls need the chip as well. Each
  // row builds a new window and runs one tick, which is why the tick count below is 1 for each of
  // them.
  struct Case { bool adapter, chip; bool controls; const char* prog; const char* vtx; };
  const Case cases[] = {
      {false, false, false, "#a0a0a0", "#a0a0a0"},
      {true, false, false, "#42a459", "#a0a0a0"},
      {true, true, true, "#42a459", "#42a459"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "adapter " << c.adapter << " chip " << c.chip);
    records().set_presence(c.adapter, c.chip);
    build();
    tick();
    // The casts give the braced list one element type; combo boxes and buttons have different
    // pointer types, from which the loop could not deduce it.
    for (const QWidget* control : {static_cast<QWidget*>(gui().version_list),
                                   static_cast<QWidget*>(gui().target_list),
                                   static_cast<QWidget*>(gui().refresh),
                                   static_cast<QWidget*>(gui().auto_detect)}) {
      EXPECT_EQ(control->isEnabled(), c.controls);
    }
    // These three stay disabled even with adapter and chip present, because no version or target
    // is chosen yet and no firmware is loaded.
    EXPECT_FALSE(gui().load_online->isEnabled());
    EXPECT_FALSE(gui().load_local->isEnabled());
    EXPECT_FALSE(gui().update->isEnabled());
    EXPECT_EQ(colour(gui().prog), c.prog);
    EXPECT_EQ(colour(gui().vtx), c.vtx);
    EXPECT_EQ(fw_text(), "FW:");
    EXPECT_EQ(colour(gui().fw), "#a0a0a0");
    EXPECT_EQ(gui().prog->text().toStdString(), "PROG");
    EXPECT_EQ(gui().vtx->text().toStdString(), "VTX");
    EXPECT_EQ(logic().tick_count(), 1);
    EXPECT_TRUE(messages().empty());
  }
}

// The VTX indicator keeps its colour in the instant between the adapter's and the
// flash's loss.
TEST_F(Window, VtxIndicatorWaitsForTheFlashFlag) {
  records().set_presence(true, true);
  build();
  tick();
  // PROG follows the adapter flag at once, while VTX goes grey only when the chip flag itself is
  // cleared, one tick later in this test.
  records().set_presence(false, true);
  tick();
  EXPECT_EQ(colour(gui().prog), "#a0a0a0");
  EXPECT_EQ(colour(gui().vtx), "#42a459");
  records().set_presence(false, false);
  tick();
  EXPECT_EQ(colour(gui().vtx), "#a0a0a0");
}

TEST_F(Window, TickRearmsAndCountsToTen) {
  build();
  EXPECT_FALSE(face_->tick_timer().isActive());
  // Twelve runs go past the bound: the count follows the run up to 10 and stays there for runs 11
  // and 12. The timer is single-shot, so a tick that did not rearm it would be the last one.
  for (int run = 1; run <= 12; ++run) {
    tick();
    EXPECT_EQ(logic().tick_count(), std::min(run, 10)) << run;
    EXPECT_TRUE(face_->tick_timer().isActive());
    EXPECT_TRUE(face_->tick_timer().isSingleShot());
    EXPECT_EQ(face_->tick_timer().interval(), 100);
  }
  // The timer runs the tick by itself.
  const int before = logic().tick_count();
  records().set_presence(true, true);
  // qWaitFor runs the event loop until the condition holds or its timeout passes, so here the tick
  // comes from the timer and not from a direct call.
  EXPECT_TRUE(QTest::qWaitFor([&] { return gui().refresh->isEnabled(); }));
  EXPECT_EQ(logic().tick_count(), before);  // counted to its bound already
}

// The start-up load of the catalogue may end after the window is built: the second
// run takes the lists again, and no later run does.
TEST_F(Window, SecondRunReloadsTheLists) {
  records().set_presence(true, true);
  build();
  tick();
  records().store.publish(ui_test::sample_catalogue());
  // Publishing alone does not touch the lists; the new catalogue is shown only when a tick takes
  // it.
  EXPECT_EQ(gui().version_list->count(), 1);
  tick();
  EXPECT_EQ(gui().version_list->count(), 3);
  EXPECT_EQ(gui().target_list->count(), 5);
  pick(gui().version_list, 2);
  // The copy gains a fourth version row and is published after the second run. If a later run took
  // it, the list would grow from 3 to 4 rows and the choice at index 2 could be lost.
  auto later = std::make_shared<catalogue::Catalogue>(*ui_test::sample_catalogue());
  later->versions.push_back("v3");
  // Targets are held as one list per version row, so a version added without its target list would
  // leave the two out of step.
  later->targets.push_back({"Choose a VTX"});
  records().store.publish(later);
  tick();
  EXPECT_EQ(gui().version_list->count(), 3);
  EXPECT_EQ(gui().version_list->currentIndex(), 2);
  EXPECT_EQ(gui().target_list->count(), 5);
}

TEST_F(Window, ProgressBarTakesRealValuesAndShowsFullFromOneHundred) {
  build();
  struct Case { double value; int shown; };
  // The bar counts in hundredths of a percent: 17.5 is shown as 1750 of 10000. At 100.5 the shown
  // value stops at 10000, while real_value() still returns 100.5.
  const Case cases[] = {{0.0, 0}, {17.5, 1750}, {50.5, 5050}, {100.0, 10000}, {100.5, 10000}};
  for (const Case& c : cases) {
    root().set_bar(c.value);
    EXPECT_EQ(gui().bar->real_value(), c.value);
    EXPECT_EQ(gui().bar->value(), c.shown) << c.value;
    EXPECT_EQ(gui().bar->value() == gui().bar->maximum(), c.value >= 100.0);
  }
}

// The bar's words are drawn inside it, exactly as the logic gives them.
TEST_F(Window, ProgressBarShowsTheWordsItIsGiven) {
  build();
  // The empty string comes last, after words have been visible, so it also proves that the text is
  // switched off again. Percent signs must survive, although QProgressBar uses them for
  // placeholders in its format.
  for (const char* words : {"Clip check", "Writing 42%", "Verifying 100%", "Update failed", ""}) {
    root().set_bar_text(words);
    EXPECT_EQ(gui().bar->isTextVisible(), *words != '\0') << words;
    if (*words != '\0') {
      EXPECT_EQ(gui().bar->text().toStdString(), words);
    }
  }
}

// A success's second line may wrap: the box still shows it whole, with its button.
TEST_F(Window, TheLongestSuccessFitsTheBox) {
  build();
  const std::string text =
      "Update success\nv1.3.0-rc1 tavrin_whoop written; backup vtx-2026-12-16-174501-id51-12.bin";
  QWidget* box = ui::show_message_box(&root(), text);
  const auto* label = box->findChild<QLabel*>("message_text");
  const auto* ok = box->findChild<QPushButton*>("message_ok");
  // heightForWidth() is the height the wrapped text needs at the label's actual width; a shorter
  // label would cut off the last line.
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  EXPECT_GT(ok->y(), label->y() + label->height());
  EXPECT_LE(ok->y() + ok->height(), 100 - 10);
}

TEST_F(Window, MessageBoxShowsItsTextAndReturnsAtOnce) {
  build();
  // An empty second string adds no line: the label must read exactly "Refresh success", without a
  // trailing newline.
  root().show_box("Refresh success", "");
  const auto boxes = root().findChildren<QWidget*>("message_box", Qt::FindDirectChildrenOnly);
  ASSERT_EQ(boxes.size(), 1);
  QWidget* box = boxes.front();
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(box->isWindow());
  EXPECT_EQ(box->windowTitle().toStdString(), " ");
  EXPECT_EQ(box->size(), QSize(300, 100));
  EXPECT_EQ(box->minimumSize(), QSize(300, 100));
  EXPECT_EQ(box->maximumSize(), QSize(300, 100));
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(box->pos(), QPoint(ui::placement_offset(screen.width(), 300),
                               ui::placement_offset(screen.height(), 100)));
  const auto* label = box->findChild<QLabel*>("message_text");
  const auto* ok = box->findChild<QPushButton*>("message_ok");
  ASSERT_NE(label, nullptr);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(label->text().toStdString(), "Refresh success");
  EXPECT_EQ(ok->text().toStdString(), "ok");
  EXPECT_EQ(label->geometry().top(), 10);
  EXPECT_GE(label->geometry().left(), 10);
  // QRect::bottom() is top + height - 1, so this asks for at least 19 free pixels between the
  // label and the button.
  EXPECT_GE(ok->geometry().top(), label->geometry().bottom() + 20);
  EXPECT_LE(ok->geometry().bottom(), 100 - 10);
  // Equal cache keys mean the box shares the application's icon and does not merely carry one that
  // looks the same.
  EXPECT_EQ(box->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

// A dialog of the main window: the desktop keeps it above the main window, which it
// cannot otherwise be raised over while the box holds the input.
TEST_F(Window, MessageBoxIsADialogOfTheMainWindow) {
  build();
  // A widget gets its native window when it is shown. Without this call the main window might have
  // no handle for the box's transient parent to be compared with.
  root().show();
  QWidget* box = ui::show_message_box(&root(), "Update failed");
  EXPECT_EQ(box->windowType(), Qt::Dialog);
  EXPECT_EQ(box->parentWidget(), &root());
  ASSERT_NE(box->windowHandle(), nullptr);
  EXPECT_EQ(box->windowHandle()->transientParent(), root().windowHandle());
  // The grab is the box's own, not the toolkit's modality, so an older box never
  // takes the input back when a newer one closes.
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
}

// A box is answered, never minimized or maximized, and shows the program's icon.
TEST_F(Window, MessageBoxHasNoMinimizeOrMaximizeButton) {
  build();
  root().show();
  QWidget* box = ui::show_message_box(&root(), "Update failed");
  const Qt::WindowFlags flags = box->windowFlags();
  // CustomizeWindowHint turns off the default title bar hints, so the title and the close button
  // have to be requested by name to remain.
  const std::pair<Qt::WindowType, bool> hints[] = {
      {Qt::WindowMinimizeButtonHint, false}, {Qt::WindowMaximizeButtonHint, false},
      {Qt::WindowCloseButtonHint, true},     {Qt::WindowTitleHint, true},
      {Qt::CustomizeWindowHint, true},
  };
  for (const auto& [hint, set] : hints) EXPECT_EQ(flags.testFlag(hint), set) << hint;
  EXPECT_FALSE(box->windowIcon().isNull());
  EXPECT_EQ(box->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

// Every failure text, with the longest reasons the workers can record, fits the fixed
// box at the default font: two whole lines. A larger font wraps, and the gap above
// the button gives way before anything is clipped.
TEST_F(Window, EveryFailureTextFitsTheBox) {
  build();
  std::vector<std::pair<std::string, std::string>> texts;
  // The enumerators are walked by number from 0 to the one named here. A reason added after it is
  // tested only once this bound is moved, and the same goes for the two loops below.
  for (int r = 0; r <= static_cast<int>(device::UpdateEnd::target_id_differs); ++r) {
    texts.emplace_back("Update failed", ui::update_reason_text(static_cast<device::UpdateEnd>(r), 0x1FFFF));
  }
  for (int r = 0; r <= static_cast<int>(catalogue::FetchEnd::failed); ++r) {
    const catalogue::FetchReason reason{static_cast<catalogue::FetchEnd>(r), 503, 1797442920};
    texts.emplace_back("Refresh failed", ui::fetch_reason_text(reason));
    texts.emplace_back("Load firmware(online) failed", ui::fetch_reason_text(reason));
  }
  for (int r = 0; r <= static_cast<int>(catalogue::UnpackFailure::checksum_mismatch); ++r) {
    texts.emplace_back("Load firmware(online) failed",
                       ui::unpack_reason_text(static_cast<catalogue::UnpackFailure>(r)));
  }
  // The first pair is a file one byte over its limit, 69633 against 69632. The second uses size 0
  // to stand for no size at all, which is passed on as nullopt.
  for (const auto& [size, limit] : {std::pair<std::uintmax_t, std::uintmax_t>{69633, 69632}, {0, 0}}) {
    const ui::JobReport local =
        ui::local_load_report("fw.bin", size ? std::optional<std::uintmax_t>(size) : std::nullopt, limit);
    texts.emplace_back(local.first_line, local.second_line);
  }
  for (const bool read : {false, true}) {
    const ui::JobReport detected = ui::auto_detect_report(read, false, 0xEF4014, 0xFF);
    texts.emplace_back(detected.first_line, detected.second_line);
  }
  for (const auto& [first, reason] : texts) {
    const std::string text = ui::with_reason(first, reason);
    SCOPED_TRACE(text);
    QWidget* box = ui::show_message_box(&root(), text);
    const auto* label = box->findChild<QLabel*>("message_text");
    const auto* ok = box->findChild<QPushButton*>("message_ok");
    EXPECT_EQ(label->text().toStdString(), text);
    EXPECT_EQ(box->size(), QSize(300, 100));
    EXPECT_GE(label->x(), 10);
    EXPECT_LE(label->x() + label->width(), 300 - 10);
    EXPECT_GE(label->y(), 10);
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // Both lines whole: the first as it always was, the reason on one line of its own.
    for (const std::string& line : {first, reason}) {
      // Measured without wrapping, so the reason must fit on a single line; the height check above
      // would still pass if it wrapped in a label tall enough.
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(QString::fromStdString(line)),
                label->contentsRect().width())
          << line;
    }
    EXPECT_GT(ok->y(), label->y() + label->height());
    EXPECT_GE(ok->height(), ok->sizeHint().height());
    EXPECT_LE(ok->y() + ok->height(), 100 - 10);
    // Closed before the next text, so boxes do not pile up with each new one taking the grab from
    // the last.
    box->close();
  }
}

TEST_F(Window, MessageBoxesCloseOneByOneAndTheNewestHoldsTheGrab) {
  build();
  QWidget* first = ui::show_message_box(&root(), "first");
  QWidget* second = ui::show_message_box(&root(), "second");
  EXPECT_EQ(ui::grab_holder(), second);
  EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second"}));

  // The main window and the older box get no input while the newest holds the grab.
  int presses = 0;
  QObject::connect(gui().refresh, &QPushButton::clicked, [&] { ++presses; });
  // The click is sent straight to the widget, so only the box's grab can stop it from reaching the
  // button and raising the count.
  QTest::mouseClick(gui().refresh, Qt::LeftButton);
  QTest::mouseClick(first->findChild<QPushButton*>("message_ok"), Qt::LeftButton);
  EXPECT_EQ(presses, 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second"}));

  QTest::mouseClick(second->findChild<QPushButton*>("message_ok"), Qt::LeftButton);
  EXPECT_EQ(messages(), (std::vector<std::string>{"first"}));
  // The grab is not handed back to the older box: with "first" still open there is no holder at
  // all.
  EXPECT_EQ(ui::grab_holder(), nullptr);

  // With the grab gone the older box no longer holds the main window.
  QTest::mouseClick(gui().refresh, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
  QTest::mouseClick(first->findChild<QPushButton*>("message_ok"), Qt::LeftButton);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Window, ClosingABoxByItsOwnWindowIsLikeOk) {
  build();
  ui::show_message_box(&root(), "first");
  QWidget* second = ui::show_message_box(&root(), "second");
  second->close();
  EXPECT_EQ(messages(), (std::vector<std::string>{"first"}));
  EXPECT_EQ(ui::grab_holder(), nullptr);
  // A deferred deletion waits for the event loop, which does not run here. Without this flush the
  // closed box could still be found as a child and the count would be 2.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(root().findChildren<QWidget*>("message_box", Qt::FindDirectChildrenOnly).size(), 1);
}

// A worker that sees the download stop also sees the device stop posted before it.
TEST_F(Window, CloseRequestPostsBothStopsAndEndsTheLoop) {
  build();
  root().show();
  const auto& downloads = records().downloads;
  const auto& device = records().device;
  std::atomic<bool> order_kept{true};
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching.load()) {
      // The downloads stop is read first and the device stop second. Seeing the first without the
      // second means that they were posted in the wrong order; reading them the other way round
      // could report a false failure.
      if (downloads.stop_posted()) {
        if (!device.stop_posted()) order_kept = false;
        return;
      }
    }
  });
  // The close is queued so that it happens inside exec(); a request to quit made before the loop
  // starts would have no effect on it.
  QTimer::singleShot(0, &root(), [this] { root().close(); });
  EXPECT_EQ(QApplication::exec(), 0);
  // Lets the watcher leave its loop even if no stop was ever posted; otherwise join() would wait
  // forever.
  watching = false;
  watcher.join();
  EXPECT_TRUE(device.stop_posted());
  EXPECT_TRUE(downloads.stop_posted());
  EXPECT_TRUE(order_kept.load());
}

TEST_F(Window, CloseDuringAJobStillPostsBothStops) {
  build();
  // Both mailboxes hold a job when the close arrives. The asserts make sure the jobs were
  // accepted, since otherwise this would only repeat the idle case.
  ASSERT_TRUE(records().device.post(device::DeviceJob::update, {}));
  ASSERT_TRUE(records().downloads.post(catalogue::DownloadJob::refresh, {}));
  QTimer::singleShot(0, &root(), [this] { root().close(); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(records().device.stop_posted());
  EXPECT_TRUE(records().downloads.stop_posted());
}

}  // namespace
