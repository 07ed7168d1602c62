// The main window after construction and after its first ticks, and the message box.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <thread>

#include "mailbox.h"
#include "reasons.h"
#include "ui_fixture.h"

namespace {

using ui_fixture::Window;

// The initialiser registers the environment before main runs, so its set-up comes before the
// tests. googletest takes ownership of the object, so nothing here may delete it; the constant
// only gives the call a place at namespace scope.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ui_fixture::QtEnvironment);

TEST(Placement, TruncatesTowardZero) {
  struct Case { int screen; int window; int offset; };
  // The offset is half of screen minus window: (1366 - 450) / 2 is 458, and 457.5 for a 1365
  // screen becomes 457. The 449 row tells truncation from flooring, since -0.5 must give 0 and not
  // -1. A window larger than the screen keeps its negative offset, as 0 - 450 gives -225.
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
  struct Case { const QWidget* widget; const char* text; QRect geometry; };
  const Case cases[] = {
      {gui().ver_combobox, nullptr, {20, 20, 200, 24}},
      {gui().target_combobox, nullptr, {20, 50, 200, 24}},
      {gui().refresh_btn, "Refresh", {240, 20, 80, 24}},
      {gui().auto_btn, "Auto detect", {240, 50, 80, 24}},
      {gui().load_fw_online_btn, "Load Firmawre(Online)", {20, 100, 150, 24}},
      {gui().load_fw_local_btn, "Load Firmawre(Local)", {180, 100, 150, 24}},
      {gui().update_btn, "Update", {340, 100, 70, 24}},
      {gui().fw_state, "FW:", {300, 140, 74, 20}},
      {gui().prog_state, "PROG", {402, 140, 38, 20}},
      {gui().vtx_state, "VTX", {374, 140, 28, 20}},
      {gui().progressbar, nullptr, {10, 140, 280, 20}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.widget->metaObject()->className();
    EXPECT_EQ(c.widget->parentWidget(), root_.get());
    // Rows without a text, the combo boxes and the progress bar, are done once geometry and parent
    // match.
    if (c.text == nullptr) continue;
    if (const auto* button = qobject_cast<const QPushButton*>(c.widget)) {
      EXPECT_EQ(button->text().toStdString(), c.text);
      // Update is the one button that starts disabled. Wrapping the text in std::string compares
      // characters; two char pointers would compare addresses.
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
  EXPECT_FALSE(gui().ver_combobox->isEditable());
  EXPECT_FALSE(gui().target_combobox->isEditable());
  EXPECT_EQ(gui().progressbar->realValue(), 0.0);
  // A plain QProgressBar starts in its reset state, below its minimum, so this holds only once a
  // value has been set during construction.
  EXPECT_EQ(gui().progressbar->value(), gui().progressbar->minimum());
}

TEST_F(Window, ConstructionSetsTheRootWindowAndTheRecord) {
  build();
  EXPECT_EQ(root_->windowTitle().toStdString(), "Tavrin VTX Programmer v1.0.0");
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(root_->minimumSize(), QSize(450, 170));
  EXPECT_EQ(root_->maximumSize(), QSize(450, 170));
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  // The expected position is worked out from the screen the test runs on, so the check does not
  // depend on a particular resolution.
  EXPECT_EQ(root_->pos(), QPoint(ui::placement_offset(screen.width(), 450),
                                 ui::placement_offset(screen.height(), 170)));
  EXPECT_EQ(ui::background_of(root_.get()).name().toStdString(), "#303030");
  // QIcon::actualSize may return less than it is asked for but never more, so getting 32 for a
  // request of 64 shows that the icon's largest image is 32 by 32.
  const QSize icon = root_->windowIcon().actualSize(QSize(64, 64));
  EXPECT_EQ(icon, QSize(32, 32));
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_EQ(gui().master, root_.get());
  EXPECT_EQ(gui().downloadCommand, 0);
  EXPECT_EQ(gui().ch341Command, 0);
  EXPECT_EQ(gui().updateCnt, 0);
  EXPECT_EQ(gui().ver_index_select, 0);
  EXPECT_EQ(gui().vtx_index_select, 0);
  EXPECT_TRUE(gui().ver_name_select.empty());
  EXPECT_TRUE(gui().vtx_name_select.empty());
}

TEST_F(Window, EmptyCatalogueShowsOnlyThePlaceholders) {
  build();
  ASSERT_EQ(gui().ver_combobox->count(), 1);
  EXPECT_EQ(gui().ver_combobox->currentText().toStdString(), "Choose a Version");
  ASSERT_EQ(gui().target_combobox->count(), 1);
  EXPECT_EQ(gui().target_combobox->currentText().toStdString(), "Choose a VTX");
}

TEST_F(Window, ConstructionTakesTheCatalogueOfTheMoment) {
  // Published before build(), the catalogue fills the lists during construction, with no tick
  // needed. SecondRunReloadsTheLists covers the opposite order.
  Download::publish(ui_fixture::sample_catalogue());
  build();
  EXPECT_EQ(gui().ver_combobox->count(), 3);
  EXPECT_EQ(gui().ver_combobox->currentIndex(), 0);
  EXPECT_EQ(gui().target_combobox->count(), 5);
  EXPECT_EQ(gui().target_combobox->itemText(4).toStdString(), "nolink");
}

TEST_F(Window, FirstTickFollowsTheHardware) {
  struct Case { int dev, flash; bool controls; const char* prog; const char* vtx; };
  // Flash without adapter is left out here: its result depends on the colour an earlier tick gave,
  // which VtxIndicatorWaitsForTheFlashFlag sets up first.
  const Case cases[] = {
      {0, 0, false, "#a0a0a0", "#a0a0a0"},
      {1, 0, false, "#42a459", "#a0a0a0"},
      {1, 1, true, "#42a459", "#42a459"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dev " << c.dev << " flash " << c.flash);
    set_presence(c.dev, c.flash);
    build();
    update_connection_state();
    // The casts give the braced list a single element type; without them the mixed combo box and
    // button pointers would not compile as a range.
    for (const QWidget* control : {static_cast<QWidget*>(gui().ver_combobox),
                                   static_cast<QWidget*>(gui().target_combobox),
                                   static_cast<QWidget*>(gui().refresh_btn),
                                   static_cast<QWidget*>(gui().auto_btn)}) {
      EXPECT_EQ(control->isEnabled(), c.controls);
    }
    // Construction leaves both load buttons enabled, so the tick is what turns them off. They stay
    // off even with adapter and flash present, because nothing has been chosen in the lists yet.
    EXPECT_FALSE(gui().load_fw_online_btn->isEnabled());
    EXPECT_FALSE(gui().load_fw_local_btn->isEnabled());
    EXPECT_FALSE(gui().update_btn->isEnabled());
    EXPECT_EQ(colour(gui().prog_state), c.prog);
    EXPECT_EQ(colour(gui().vtx_state), c.vtx);
    EXPECT_EQ(fw_text(), "FW:");
    EXPECT_EQ(gui().prog_state->text().toStdString(), "PROG");
    EXPECT_EQ(gui().vtx_state->text().toStdString(), "VTX");
    EXPECT_EQ(gui().updateCnt, 1);
    EXPECT_TRUE(messages().empty());
    // Dropping the window lets the next row build a fresh one, which is why updateCnt is 1 in each
    // row and no colour carries over.
    my_gui.reset();
  }
}

// The VTX indicator keeps its colour in the instant between the adapter's and the
// flash's loss.
TEST_F(Window, VtxIndicatorWaitsForTheFlashFlag) {
  set_presence(1, 1);
  build();
  update_connection_state();
  // The adapter flag drops first. PROG follows it on this tick, while VTX stays green until the
  // flash flag is cleared as well.
  set_presence(0, 1);
  update_connection_state();
  EXPECT_EQ(colour(gui().prog_state), "#a0a0a0");
  EXPECT_EQ(colour(gui().vtx_state), "#42a459");
  set_presence(0, 0);
  update_connection_state();
  EXPECT_EQ(colour(gui().vtx_state), "#a0a0a0");
}

TEST_F(Window, TickRearmsAndCountsToTen) {
  build();
  // Building the window does not start the timer; the first call of update_connection_state does.
  EXPECT_FALSE(gui().tick_timer->isActive());
  // Twelve runs go past the limit on purpose: runs 10, 11 and 12 must all read 10, so the counter
  // stops there and does not wrap or keep growing.
  for (int run = 1; run <= 12; ++run) {
    update_connection_state();
    EXPECT_EQ(gui().updateCnt, std::min(run, 10)) << run;
    // A single-shot timer goes idle after it fires, so each run has to start it again. A run that
    // returned without doing so would end the polling for good.
    EXPECT_TRUE(gui().tick_timer->isActive());
    EXPECT_TRUE(gui().tick_timer->isSingleShot());
    EXPECT_EQ(gui().tick_timer->interval(), 100);
  }
}

// The start-up load of the catalogue may end after the window is built: the second
// run takes the lists again, and no later run does.
TEST_F(Window, SecondRunReloadsTheLists) {
  set_presence(1, 1);
  build();
  update_connection_state();
  Download::publish(ui_fixture::sample_catalogue());
  // Publishing alone touches no widget; the lists change only when a run reads the catalogue.
  EXPECT_EQ(gui().ver_combobox->count(), 1);
  update_connection_state();
  EXPECT_EQ(gui().ver_combobox->count(), 3);
  EXPECT_EQ(gui().target_combobox->count(), 5);
  // A choice other than index 0 makes an unwanted reload show twice, in the item count and in a
  // lost selection.
  pick(gui().ver_combobox, 2);
  // This is a copy with one more version and a target list to go with it. If the third run read
  // it, the version box would hold 4 items instead of 3.
  auto later = std::make_shared<Download::Catalogue>(*ui_fixture::sample_catalogue());
  later->version_list.push_back("v3");
  later->vtx_name_list.push_back({"Choose a VTX"});
  Download::publish(later);
  update_connection_state();
  EXPECT_EQ(gui().ver_combobox->count(), 3);
  EXPECT_EQ(gui().ver_combobox->currentIndex(), 2);
  EXPECT_EQ(gui().target_combobox->count(), 5);
}

TEST_F(Window, ProgressBarTakesRealValuesAndShowsFullFromOneHundred) {
  build();
  struct Case { double value; int shown; };
  // The bar counts in hundredths of a percent, so 17.5 shows as 1750. 100.5 would be 10050 and is
  // held at the maximum of 10000, while realValue() still returns 100.5. These values have exact
  // binary forms, so comparing doubles with EXPECT_EQ holds.
  const Case cases[] = {{0.0, 0}, {17.5, 1750}, {50.5, 5050}, {100.0, 10000}, {100.5, 10000}};
  for (const Case& c : cases) {
    gui().progressbar->setRealValue(c.value);
    EXPECT_EQ(gui().progressbar->realValue(), c.value);
    EXPECT_EQ(gui().progressbar->value(), c.shown) << c.value;
    EXPECT_EQ(gui().progressbar->value() == gui().progressbar->maximum(), c.value >= 100.0);
  }
}

TEST_F(Window, MessageBoxShowsItsTextAndReturnsAtOnce) {
  build();
  QWidget* box = create_window("Refresh success");
  ASSERT_NE(box, nullptr);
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
  // QRect::bottom() is top + height - 1, the last row inside the rectangle, so a difference of 20
  // leaves 19 free rows between label and button.
  EXPECT_GE(ok->geometry().top(), label->geometry().bottom() + 20);
  EXPECT_LE(ok->geometry().bottom(), 100 - 10);
  // QIcon has no equality operator; equal cache keys mean that both icons share the same data.
  EXPECT_EQ(box->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

// A dialog of the main window: the desktop keeps it above the main window, which it
// cannot otherwise be raised over while the box holds the input.
TEST_F(Window, MessageBoxIsADialogOfTheMainWindow) {
  build();
  // Showing the main window gives it its QWindow. Before that windowHandle() is null, and the
  // transient parent below would have nothing to match.
  root_->show();
  QWidget* box = create_window("Update failed");
  EXPECT_EQ(box->windowType(), Qt::Dialog);
  EXPECT_EQ(box->parentWidget(), root_.get());
  ASSERT_NE(box->windowHandle(), nullptr);
  EXPECT_EQ(box->windowHandle()->transientParent(), root_->windowHandle());
  // The grab is the box's own, not the toolkit's modality, so an older box never
  // takes the input back when a newer one closes.
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
}

// Every failure text, with the longest reasons the workers can record, fits the fixed
// box at the default font: two whole lines. A larger font wraps, and the gap above
// the button gives way before anything is clipped.
TEST_F(Window, EveryFailureTextFitsTheBox) {
  build();
  std::vector<std::pair<std::string, std::string>> texts;
  // The loops walk the enums by value, so they rely on enumerators that run from 0 without gaps
  // and on the named one being the last. An enumerator added after it is not covered until the
  // bound moves.
  for (int r = 0; r <= static_cast<int>(update_end::target_id_differs); ++r) {
    texts.emplace_back("Update failed", ui::update_reason_text(static_cast<update_end>(r), 0x1FFFF));
  }
  for (int r = 0; r <= static_cast<int>(Download::job_end::failed); ++r) {
    const Download::JobReason reason{static_cast<Download::job_end>(r), 503, 1797442920};
    texts.emplace_back("Refresh failed", ui::download_reason_text(reason));
    texts.emplace_back("Load firmware(online) failed", ui::download_reason_text(reason));
  }
  for (int r = 0; r <= static_cast<int>(ui::unpack_failure::not_writable); ++r) {
    texts.emplace_back("Load firmware(online) failed", ui::unpack_reason_text(static_cast<ui::unpack_failure>(r)));
  }
  for (const auto& [first, reason] : texts) {
    const std::string text = ui::with_reason(first, reason);
    SCOPED_TRACE(text);
    QWidget* box = create_window(text);
    const auto* label = box->findChild<QLabel*>("message_text");
    const auto* ok = box->findChild<QPushButton*>("message_ok");
    EXPECT_EQ(label->text().toStdString(), text);
    EXPECT_EQ(box->size(), QSize(300, 100));
    EXPECT_GE(label->x(), 10);
    EXPECT_LE(label->x() + label->width(), 300 - 10);
    EXPECT_GE(label->y(), 10);
    // heightForWidth counts wrapped lines too, so this shows that nothing is cut off vertically
    // but not that the text stayed on two lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // Both lines whole: the first as it always was, the reason on one line of its own.
    for (const std::string& line : {first, reason}) {
      // Each line is measured unwrapped in the label's own font, so one that is too wide fails
      // here even if the label was made tall enough to wrap it.
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(QString::fromStdString(line)),
                label->contentsRect().width())
          << line;
    }
    EXPECT_GT(ok->y(), label->y() + label->height());
    // The button may move down to make room for the text, but it must not be squeezed below the
    // height its caption needs.
    EXPECT_GE(ok->height(), ok->sizeHint().height());
    EXPECT_LE(ok->y() + ok->height(), 100 - 10);
    // Closing the box before the next round keeps older boxes and their grab out of the following
    // measurements.
    box->close();
  }
}

TEST_F(Window, MessageBoxesCloseOneByOneAndTheNewestHoldsTheGrab) {
  build();
  QWidget* first = create_window("first");
  QWidget* second = create_window("second");
  EXPECT_EQ(ui::grab_holder(), second);
  EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second"}));

  // The main window and the older box get no input while the newest holds the grab.
  int presses = 0;
  QObject::connect(gui().refresh_btn, &QPushButton::clicked, [&] { ++presses; });
  QTest::mouseClick(gui().refresh_btn, Qt::LeftButton);
  // Clicking ok on the older box must have no effect either: the list still holds both messages
  // afterwards.
  QTest::mouseClick(first->findChild<QPushButton*>("message_ok"), Qt::LeftButton);
  EXPECT_EQ(presses, 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second"}));

  QTest::mouseClick(second->findChild<QPushButton*>("message_ok"), Qt::LeftButton);
  EXPECT_EQ(messages(), (std::vector<std::string>{"first"}));
  // The grab is released, not handed back to the older box, although that one is still open.
  EXPECT_EQ(ui::grab_holder(), nullptr);

  // With the grab gone the older box no longer holds the main window.
  QTest::mouseClick(gui().refresh_btn, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
  QTest::mouseClick(first->findChild<QPushButton*>("message_ok"), Qt::LeftButton);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Window, ClosingABoxByItsOwnWindowIsLikeOk) {
  build();
  create_window("first");
  QWidget* second = create_window("second");
  // close() goes through the window's close event and not through the ok button, so releasing the
  // grab must not depend on the button's handler.
  second->close();
  EXPECT_EQ(messages(), (std::vector<std::string>{"first"}));
  EXPECT_EQ(ui::grab_holder(), nullptr);
  // The closed box is deleted later, through a posted event. No event loop runs in this test, so
  // the event is delivered by hand; otherwise the closed box would still be found among the
  // children.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(root_->findChildren<QWidget*>("message_box", Qt::FindDirectChildrenOnly).size(), 1);
}

// A worker that sees the download stop also sees the device stop posted before it.
TEST_F(Window, CloseRequestPostsBothStopsAndEndsTheLoop) {
  build();
  root_->set_close_handler(on_closing);
  root_->show();
  std::atomic<bool> order_kept{true};
  std::atomic<bool> watching{true};
  // The watcher polls the download mailbox first and looks at the device mailbox only after
  // finding a stop there. If the stops were posted the other way round, it could run between the
  // two posts and clear order_kept.
  std::thread watcher([&] {
    while (watching.load()) {
      if (mailbox::take(Download::downloadCommand) == mailbox::kStop) {
        if (mailbox::take(ch341->command) != mailbox::kStop) order_kept = false;
        return;
      }
    }
  });
  // The zero timer fires once exec() is running. Closing before that would ask a loop to quit that
  // has not started, and exec() would then not return.
  QTimer::singleShot(0, root_.get(), [this] { root_->close(); });
  EXPECT_EQ(QApplication::exec(), 0);
  // Ends the watcher if it has not seen a stop; without this, join() could wait for ever.
  watching = false;
  watcher.join();
  // The watcher may have taken both stops by now, yet both must still read 255, so a stop has to
  // stay in its mailbox after take().
  EXPECT_EQ(ch341->command.load(), 255);
  EXPECT_EQ(Download::downloadCommand.load(), 255);
  EXPECT_TRUE(order_kept.load());
}

TEST_F(Window, CloseDuringAJobStillPostsBothStops) {
  build();
  // Mailboxes and window record both show a job under way, and nothing in this test serves it. The
  // stops must therefore replace the waiting 2 and 1 at once instead of waiting for the jobs to
  // end.
  mailbox::post(ch341->command, 2);
  gui().ch341Command = 2;
  mailbox::post(Download::downloadCommand, 1);
  gui().downloadCommand = 1;
  // The handler is called directly, without a close event, so the test covers on_closing alone.
  QTimer::singleShot(0, [] { on_closing(); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(ch341->command.load(), 255);
  EXPECT_EQ(Download::downloadCommand.load(), 255);
}

}  // namespace
