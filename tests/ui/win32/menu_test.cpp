// The Windows face's menu, driven through its message loop: the button in the free
// corner and the popup's items, the shortcuts while the popup is closed (and not
// while a box holds the input), the job log and the backups folder handed to the
// opener, the repository dialog on the real settings file, and Quit.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "face_driver.h"
#include "menu_settings.h"
#include "popup_menu.h"
#include "repository_dialog.h"
#include "settings_file.h"
#include "temp_folder.h"
#include "window_texts.h"
#include "worker_records.h"

namespace {

namespace fs = std::filesystem;
using namespace win32_test;
using Items = std::vector<std::string>;

std::shared_ptr<const catalogue::Catalogue> with_pre_release() {
  auto c = std::make_shared<catalogue::Catalogue>(*ui_test::sample_catalogue());
  c->prereleases = {"v2"};
  return c;
}

// The face in a working folder of its own, with a catalogue holding a pre-release;
// `script` runs inside its loop, and the window is closed after it unless the
// script has closed it.
struct MenuFace {
  test_support::WorkingFolder folder{"tavrin-win32-menu-"};
  ui_test::WorkerRecords records;
  ui::Win32FaceHooks hooks;
  std::vector<std::string> opened;
  bool opener_works = true;

  MenuFace() {
    records.store.publish(with_pre_release());
    records.store.mark_startup_load_done();
    hooks.open_path = [this](const std::string& path) {
      opened.push_back(path);
      return opener_works;
    };
  }

  int run(const std::function<void(ui::Win32Face&)>& script) {
    hooks.loop_starting = [&](ui::Win32Face& face) {
      script(face);
      if (!records.device.stop_posted()) PostMessageW(face.window().handle(), WM_CLOSE, 0, 0);
    };
    return ui::run_win32_face(records.workers(), hooks);
  }
};

// Hands the face every message now queued.
void pump_queued(ui::Win32Face& face) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    face.dispatch(message);
  }
}

// A key pressed on the main window, with Ctrl held or not, as the loop gets it.
void press(ui::Win32Face& face, WPARAM key, bool ctrl) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_CONTROL] = ctrl ? 0x80 : 0;
  SetKeyboardState(keys);
  PostMessageW(face.window().handle(), WM_KEYDOWN, key, 0);
  PostMessageW(face.window().handle(), WM_KEYUP, key, 0);
  pump_queued(face);
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
}

Items versions(ui::Win32Face& face) {
  HWND list = control(face, ui::Control::version_list);
  Items shown;
  const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    shown.push_back(ui::to_utf8(text));
  }
  return shown;
}

bool pre_releases_checked(ui::Win32Face& face) {
  const UINT state = GetMenuState(face.window().menu(), static_cast<UINT>(ui::id_of(ui::MenuCommand::pre_releases)),
                                  MF_BYCOMMAND);
  return (state & MF_CHECKED) != 0;
}

void close_boxes(ui::Win32Face& face) {
  while (HWND box = newest_box(face)) SendMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST(Win32Menu, TheButtonSitsInTheFreeCornerAndThePopupHoldsTheItemsInOrder) {
  MenuFace menu;
  menu.run([](ui::Win32Face& face) {
    HWND button = face.window().controls().menu_button;
    EXPECT_EQ(text_of(button), "Menu");
    RECT place;
    GetWindowRect(button, &place);
    MapWindowPoints(nullptr, face.window().handle(), reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, 350);
    EXPECT_EQ(place.top, 20);
    EXPECT_EQ(place.right - place.left, 80);
    EXPECT_EQ(place.bottom - place.top, 24);

    HMENU popup = face.window().menu();
    Items shown;
    for (int i = 0; i < GetMenuItemCount(popup); ++i) {
      wchar_t text[128] = {};
      MENUITEMINFOW item{};
      item.cbSize = sizeof item;
      item.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE;
      item.dwTypeData = text;
      item.cch = 128;
      ASSERT_TRUE(GetMenuItemInfoW(popup, static_cast<UINT>(i), TRUE, &item));
      shown.push_back((item.fType & MFT_SEPARATOR) != 0 ? "-" : ui::to_utf8(text) +
                                                                    ((item.fState & MFS_CHECKED) != 0 ? " [x]" : ""));
    }
    EXPECT_EQ(shown, (Items{"About\tF1", "Open the job log\tCtrl+L", "Open the backups folder\tCtrl+B", "-",
                            "Firmware repository...\tCtrl+R", "Show pre-releases\tCtrl+P [x]", "-", "Quit\tCtrl+Q"}));
  });
}

// The check follows the saved choice; each Ctrl+P switches the marking in the
// version list and is kept, and one that cannot be kept says so and still holds.
TEST(Win32Menu, CtrlPSwitchesThePreReleaseMarkingAndKeepsTheChoice) {
  struct Case {
    const char* what;
    bool saved;
    bool keeps;
    Items before;
    Items after;
    Items boxes;
  };
  const Items marked = {"Choose a Version", "v1", "v2 (pre-release)"};
  const Items hidden = {"Choose a Version", "v1"};
  const Case cases[] = {
      {"shown, then hidden", true, true, marked, hidden, {}},
      {"saved hidden, then shown", false, true, hidden, marked, {}},
      {"cannot keep it", true, false, marked, hidden,
       {"Cannot save the settings\nPre-releases are hidden until the program ends"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuFace menu;
    std::vector<bool> kept;
    menu.hooks.show_pre_releases = c.saved;
    menu.hooks.save_pre_releases = [&](bool shown) {
      kept.push_back(shown);
      return c.keeps;
    };
    menu.run([&](ui::Win32Face& face) {
      EXPECT_EQ(versions(face), c.before);
      EXPECT_EQ(pre_releases_checked(face), c.saved);
      press(face, 'P', true);
      EXPECT_EQ(versions(face), c.after);
      EXPECT_EQ(pre_releases_checked(face), !c.saved);
      EXPECT_EQ(kept, std::vector<bool>{!c.saved});
      Items boxes;
      for (HWND box : face.window().boxes().open()) boxes.push_back(box_text(box));
      EXPECT_EQ(boxes, c.boxes);
      close_boxes(face);
      // P alone is no shortcut.
      press(face, 'P', false);
      EXPECT_EQ(versions(face), c.after);
    });
  }
}

// While a box holds the input the window's shortcuts wait: the box is answered first.
TEST(Win32Menu, ShortcutsWaitWhileABoxHoldsTheInput) {
  MenuFace menu;
  menu.run([](ui::Win32Face& face) {
    face.window().show_box("A box", "");
    press(face, 'P', true);
    EXPECT_TRUE(pre_releases_checked(face));
    EXPECT_EQ(versions(face).size(), 3u);
    close_boxes(face);
    press(face, 'P', true);
    EXPECT_FALSE(pre_releases_checked(face));
  });
}

TEST(Win32Menu, F1ShowsWhatTheProgramIs) {
  MenuFace menu;
  menu.run([](ui::Win32Face& face) {
    press(face, VK_F1, false);
    HWND box = newest_box(face);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_text(box), ui::window_title() + "\nMIT License; source: " + TAVRIN_SOURCE_DIR);
  });
}

// The log and the backups go to the opener as absolute paths; what cannot be opened
// says so, and the backups folder is made when missing.
TEST(Win32Menu, TheLogAndTheBackupsGoToTheOpenerOnTheirShortcuts) {
  struct Case {
    const char* what;
    char key;
    bool log_written;
    bool opener_works;
    bool opened;
    Items boxes;  // "@" stands for the path opened
  };
  const Case cases[] = {
      {"no log yet", 'L', false, true, false, {"No job log yet\nEach job's end adds a line to ./Data/log.txt"}},
      {"the log", 'L', true, true, true, {}},
      {"the backups folder, made when missing", 'B', false, true, true, {}},
      {"no program to open it", 'B', false, false, true, {"Cannot open the backups folder\n@"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuFace menu;
    menu.opener_works = c.opener_works;
    if (c.log_written) {
      fs::create_directories("Data");
      std::ofstream("Data/log.txt") << "a line\n";
    }
    const fs::path expected = fs::current_path() / "Data" / (c.key == 'L' ? "log.txt" : "Backup");
    menu.run([&](ui::Win32Face& face) {
      press(face, static_cast<WPARAM>(c.key), true);
      Items boxes;
      for (HWND box : face.window().boxes().open()) boxes.push_back(box_text(box));
      Items expected_boxes = c.boxes;
      for (std::string& box : expected_boxes) {
        if (const std::size_t at = box.find('@'); at != std::string::npos) box.replace(at, 1, expected.string());
      }
      EXPECT_EQ(boxes, expected_boxes);
    });
    EXPECT_EQ(menu.opened, c.opened ? Items{expected.string()} : Items{});
    if (c.key == 'B') {
      EXPECT_TRUE(fs::is_directory("Data/Backup"));
    }
  }
}

// Ctrl+R opens the dialog on the kept URLs; an http URL is refused with its reason
// and the dialog stays, holding the input; an https one is saved to
// Data/settings.json and the dialog goes.
TEST(Win32Menu, TheRepositoryDialogRefusesHttpAndSavesHttps) {
  MenuFace menu;
  const app::MenuSettings settings = app::menu_settings();
  menu.hooks.repository = settings.repository;
  menu.run([](ui::Win32Face& face) {
    press(face, 'R', true);
    HWND dialog = face.window().repository().handle();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text_of(dialog), "Firmware repository");
    EXPECT_FALSE(IsWindowEnabled(face.window().handle()));
    HWND releases = GetDlgItem(dialog, ui::kReleasesFieldId);
    HWND common = GetDlgItem(dialog, ui::kCommonFieldId);
    const std::string built_in_common = text_of(common);
    EXPECT_EQ(built_in_common.rfind("https://", 0), 0u) << built_in_common;
    EXPECT_EQ(text_of(GetDlgItem(dialog, ui::kRepositoryNoteId)),
              "Both must be https URLs. They take effect at the next start.");
    HWND refusal = GetDlgItem(dialog, ui::kRepositoryRefusalId);
    EXPECT_FALSE(IsWindowVisible(refusal));

    SetWindowTextW(releases, L" http://mirror.example/r ");
    click(GetDlgItem(dialog, IDOK));
    EXPECT_EQ(face.window().repository().handle(), dialog);
    EXPECT_TRUE(IsWindowVisible(refusal));
    EXPECT_EQ(text_of(refusal), "Not an https URL: http://mirror.example/r");
    EXPECT_FALSE(fs::exists("Data/settings.json"));

    SetWindowTextW(releases, L" https://mirror.example/r ");
    click(GetDlgItem(dialog, IDOK));
    EXPECT_EQ(face.window().repository().handle(), nullptr);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(IsWindowEnabled(face.window().handle()));
    std::ostringstream errors;
    const SavedSettings saved = read_settings_file(kSettingsPath, errors);
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(saved.releases_url, "https://mirror.example/r");
    EXPECT_EQ(saved.common_url, built_in_common);
  });
}

// A box that opens over the dialog (a job's end) gives the input back to the
// dialog when it closes, not to the main window.
TEST(Win32Menu, ABoxOverTheRepositoryDialogHandsTheInputBackToIt) {
  MenuFace menu;
  menu.run([](ui::Win32Face& face) {
    press(face, 'R', true);
    HWND dialog = face.window().repository().handle();
    ASSERT_NE(dialog, nullptr);
    face.window().show_box("Load firmware(online) success", "");
    EXPECT_FALSE(IsWindowEnabled(dialog));
    close_boxes(face);
    EXPECT_TRUE(IsWindowEnabled(dialog));
    EXPECT_FALSE(IsWindowEnabled(face.window().handle()));
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(face.window().repository().handle(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(face.window().handle()));
  });
}

// Escape leaves the dialog without keeping anything.
TEST(Win32Menu, EscapeLeavesTheRepositoryDialogUnsaved) {
  MenuFace menu;
  int saves = 0;
  menu.hooks.repository.save = [&](const ui::RepositoryUrls&) {
    ++saves;
    return std::string();
  };
  menu.run([](ui::Win32Face& face) {
    press(face, 'R', true);
    HWND dialog = face.window().repository().handle();
    ASSERT_NE(dialog, nullptr);
    HWND field = GetDlgItem(dialog, ui::kReleasesFieldId);
    PostMessageW(field, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(field, WM_KEYUP, VK_ESCAPE, 0);
    ASSERT_TRUE(pump_until(face, [&] { return face.window().repository().handle() == nullptr; }));
    EXPECT_TRUE(IsWindowEnabled(face.window().handle()));
  });
  EXPECT_EQ(saves, 0);
}

TEST(Win32Menu, CtrlQWhileIdleClosesLikeTheWindowsClose) {
  MenuFace menu;
  menu.run([&](ui::Win32Face& face) {
    press(face, 'Q', true);
    // The close ran at once: both stops posted and the loop told to end.
    EXPECT_TRUE(menu.records.device.stop_posted());
    EXPECT_TRUE(menu.records.downloads.stop_posted());
    MSG message;
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  });
}

}  // namespace
