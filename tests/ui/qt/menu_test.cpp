// The window's menu: its place in the free corner, its actions and their shortcuts,
// each reached with the menu closed.
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <filesystem>
#include <fstream>

#include "qt_fixture.h"
#include "window_texts.h"

namespace {

namespace fs = std::filesystem;
using ui_test::Window;

// Registered while the program starts, before main runs, so that its SetUp makes the QApplication
// ahead of the first test and its TearDown destroys it after the last. GoogleTest owns the object;
// the pointer is kept only so that the call can be an initialiser.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ui_test::QtEnvironment);

class Menu : public Window {
 protected:
  // The order matters: the base makes the working folder that the tests' relative paths land in,
  // and build_attached makes face_, without which neither the timer nor root() can be reached.
  void SetUp() override {
    Window::SetUp();
    build_attached();
    // From here a tick runs only when a test asks for it, so none can change the window between a
    // key press and the checks after it.
    face_->tick_timer().stop();
    // Stands in for the desktop. The path is recorded before the answer is given, so a refused
    // opening still shows up in opened_; opener_works_ is read at each call, so a test can change
    // it after SetUp.
    root().set_url_opener([this](const QUrl& url) {
      opened_.push_back(url.toLocalFile().toStdString());
      return opener_works_;
    });
    root().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root()));
    root().activateWindow();
    // Being exposed is not enough: a window shortcut fires only while its window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root()));
  }

  // The keys go to the native window, not to a chosen widget, so the shortcut has to be matched by
  // the window itself with the menu closed.
  void press(const QKeySequence& keys) {
    QTest::keySequence(root().windowHandle(), keys);
  }

  std::vector<std::string> opened_;
  bool opener_works_ = true;
};

// The button sits in the corner no other control uses, inside the window.
TEST_F(Menu, TheButtonTakesTheFreeTopRightCorner) {
  const QRect button = gui().menu.button->geometry();
  EXPECT_TRUE(root().rect().contains(button));
  // QRect::right() is the last column inside the rectangle: a control at x = 100 that is 50 wide
  // gives 149, and a button starting at 150 passes.
  EXPECT_GE(button.left(), gui().refresh->geometry().right());
  // Direct children only, because geometry() is relative to the parent and only siblings share the
  // button's coordinates. Hidden ones take up no room and are skipped.
  for (const QWidget* widget : root().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (widget == gui().menu.button || !widget->isVisible()) continue;
    EXPECT_FALSE(widget->geometry().intersects(button)) << widget->metaObject()->className();
  }
}

TEST_F(Menu, ItHoldsEachActionWithItsShortcut) {
  // The order counts too, since the two vectors are compared element by element.
  const std::vector<std::pair<std::string, QKeySequence>> expected = {
      {"About", QKeySequence(Qt::Key_F1)},
      {"Open the job log", QKeySequence(Qt::CTRL | Qt::Key_L)},
      {"Open the backups folder", QKeySequence(Qt::CTRL | Qt::Key_B)},
      {"Firmware repository...", QKeySequence(Qt::CTRL | Qt::Key_R)},
      {"Show pre-releases", QKeySequence(Qt::CTRL | Qt::Key_P)},
      {"Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
  };
  std::vector<std::pair<std::string, QKeySequence>> shown;
  for (const QAction* action : gui().menu.button->menu()->actions()) {
    // A separator is also an action in the menu's list, so it would otherwise appear as an extra
    // entry.
    if (!action->isSeparator()) shown.emplace_back(action->text().toStdString(), action->shortcut());
  }
  EXPECT_EQ(shown, expected);
}

TEST_F(Menu, F1ShowsWhatTheProgramIs) {
  press(QKeySequence(Qt::Key_F1));
  const std::vector<std::string> boxes = messages();
  // Asserted, not just expected, because the next lines index the first box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], ui::window_title() + "\n" + ui::about_second_line());
  EXPECT_NE(boxes[0].find("MIT License; source: /"), std::string::npos) << boxes[0];
}

// The log and the backups open in the desktop's own programs; what cannot be
// opened says so.
TEST_F(Menu, TheLogAndTheBackupsOpenOnTheirShortcuts) {
  // The path need not exist yet: it is built from the current folder, which is the fixture's own,
  // and compared whole with what the opener was given.
  const std::string log = QDir::current().absoluteFilePath("Data/log.txt").toStdString();
  const std::string backups = QDir::current().absoluteFilePath("Data/Backup").toStdString();
  struct Case {
    const char* what;
    QKeySequence keys;
    bool log_written;
    bool opener_works;
    std::vector<std::string> opened;
    std::vector<std::string> boxes;
  };
  // With no log the opener is not called at all and a box explains why. When the opener refuses,
  // both lists are filled: the path it was offered and the box that reports the failure.
  const Case cases[] = {
      {"no log yet", QKeySequence(Qt::CTRL | Qt::Key_L), false, true, {},
       {"No job log yet\nEach job's end adds a line to ./Data/log.txt"}},
      {"the log", QKeySequence(Qt::CTRL | Qt::Key_L), true, true, {log}, {}},
      {"the backups folder, made when missing", QKeySequence(Qt::CTRL | Qt::Key_B), false, true, {backups}, {}},
      {"no program to open it", QKeySequence(Qt::CTRL | Qt::Key_B), false, false, {backups},
       {"Cannot open the backups folder\n" + backups}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the folder, whatever the one before left there; removing a missing
    // folder is not an error.
    fs::remove_all("Data");
    if (c.log_written) {
      fs::create_directories("Data");
      // The temporary stream is closed at the end of this statement, so the line is in the file
      // before the shortcut is pressed.
      std::ofstream("Data/log.txt") << "a line\n";
    }
    opened_.clear();
    opener_works_ = c.opener_works;
    // A shortcut belongs to the active window, which a closed box hands back.
    root().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root()));
    press(c.keys);
    EXPECT_EQ(opened_, c.opened);
    EXPECT_EQ(messages(), c.boxes);
    // messages() reports every box still visible, so one left open would be counted in the next
    // case.
    for (QWidget* box : root().findChildren<QWidget*>("message_box", Qt::FindDirectChildrenOnly)) box->close();
    QApplication::processEvents();
  }
}

// The check follows the saved choice, and each switch changes the version list
// and is kept; a switch that cannot be kept says so and still holds for now.
TEST_F(Menu, CtrlPSwitchesPreReleasesAndKeepsTheChoice) {
  // A copy, so that marking v2 as a pre-release leaves the shared sample as it was.
  auto catalogue = std::make_shared<catalogue::Catalogue>(*ui_test::sample_catalogue());
  catalogue->prereleases = {"v2"};
  struct Case {
    const char* what;
    bool saved;
    bool keeps;
    std::vector<bool> kept;
    std::vector<std::string> boxes;
    std::vector<std::string> versions;
  };
  // The hook receives the new state, not the old one: saved on, one press passes false and v2
  // leaves the list; saved off, it passes true and v2 returns with its suffix.
  const Case cases[] = {
      {"on by default", true, true, {false}, {}, {"Choose a Version", "v1"}},
      {"saved off", false, true, {true}, {}, {"Choose a Version", "v1", "v2 (pre-release)"}},
      {"cannot keep it", true, false, {false},
       {"Cannot save the settings\nPre-releases are hidden until the program ends"}, {"Choose a Version", "v1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the window made in SetUp and that of the previous case along with its boxes, so the
    // hook, showing and activation all have to be done again below.
    build_attached(catalogue);
    std::vector<bool> kept;
    root().set_pre_releases(c.saved, [&](bool shown) {
      kept.push_back(shown);
      return c.keeps;
    });
    EXPECT_EQ(gui().menu.pre_releases->isChecked(), c.saved);
    // The placeholder entry counts as well: it makes three with v1 and v2, and two once v2 is
    // hidden.
    EXPECT_EQ(gui().version_list->count(), c.saved ? 3 : 2);
    root().show();
    root().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root()));
    press(QKeySequence(Qt::CTRL | Qt::Key_P));
    // Exactly one entry also shows that handing over the saved choice did not itself call the
    // hook.
    EXPECT_EQ(kept, c.kept);
    // Flipped in the third case as well, where the hook answered that it could not keep the
    // choice.
    EXPECT_EQ(gui().menu.pre_releases->isChecked(), !c.saved);
    std::vector<std::string> versions;
    for (int i = 0; i < gui().version_list->count(); ++i) {
      versions.push_back(gui().version_list->itemText(i).toStdString());
    }
    EXPECT_EQ(versions, c.versions);
    EXPECT_EQ(messages(), c.boxes);
  }
}

// Ctrl+R opens the two URLs as kept; OK keeps the edited ones, or shows why not and
// stays open; the note says when they apply and which environment variables win.
TEST_F(Menu, CtrlREditsTheRepositoryForTheNextStart) {
  struct Case {
    const char* what;
    // An empty answer means accepted; other text keeps the dialog open and is shown in it.
    std::string refusal;    // what the keeping answers
    std::string overriding; // environment variables set
    bool stays_open;
    std::string note;
  };
  const std::string when = "Both must be https URLs. They take effect at the next start.";
  const Case cases[] = {
      {"kept", "", "", false, when},
      {"refused", "Not an https URL: http://mirror.example/r", "", true, when},
      {"the environment wins", "", "TAVRIN_RELEASES_URL", false,
       when + "\nTAVRIN_RELEASES_URL set in the environment still wins over them."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> kept;
    // The hooks in order give the current URLs, keep the edited ones and name the overriding
    // variables. The last two hold references to this pass's locals, so each pass installs its own
    // before opening the dialog.
    root().set_repository_hooks({[] { return ui::RepositoryUrls{"https://a.example/r", "https://a.example/c"}; },
                                 [&](const ui::RepositoryUrls& urls) {
                                   kept.emplace_back(urls.releases, urls.common);
                                   return c.refusal;
                                 },
                                 [&] { return c.overriding; }});
    root().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root()));
    press(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Found straight after the key press, so the shortcut opens the dialog without waiting for it
    // to end.
    auto* dialog = root().findChild<QDialog*>("repository_dialog", Qt::FindDirectChildrenOnly);
    ASSERT_NE(dialog, nullptr);
    auto* releases = dialog->findChild<QLineEdit*>("releases_url");
    auto* common = dialog->findChild<QLineEdit*>("common_url");
    EXPECT_EQ(releases->text().toStdString(), "https://a.example/r");
    EXPECT_EQ(common->text().toStdString(), "https://a.example/c");
    EXPECT_EQ(dialog->findChild<QLabel*>("repository_note")->text().toStdString(), c.note);
    // The same http URL is accepted in two cases and refused in one: here the keeping hook's
    // answer decides, not the dialog.
    releases->setText(QStringLiteral(" http://mirror.example/r "));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    // What was typed, without the spaces around it.
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{{"http://mirror.example/r", "https://a.example/c"}}));
    EXPECT_EQ(dialog->isVisible(), c.stays_open);
    const auto* refusal = dialog->findChild<QLabel*>("repository_refusal");
    EXPECT_EQ(refusal->isVisible(), c.stays_open);
    if (c.stays_open) {
      EXPECT_EQ(refusal->text().toStdString(), c.refusal);
    }
    dialog->close();
    // Deleted at once, because a dialog that is merely closed can remain a child of the window,
    // and the next pass's search by name could then find it with its edited text.
    delete dialog;
  }
}

TEST_F(Menu, CtrlQClosesLikeTheWindowsClose) {
  // No worker threads run in this fixture, so the stops stay in the mailboxes where the checks can
  // see them.
  press(QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_TRUE(records().device.stop_posted());
  EXPECT_TRUE(records().downloads.stop_posted());
}

}  // namespace
