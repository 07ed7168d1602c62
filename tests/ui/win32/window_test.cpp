// The Windows face without workers: its places at 96 DPI, the first state it shows,
// and the message box (its lines, its keys, and which window takes input).
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <vector>

#include "face_driver.h"
#include "hints.h"
#include "temp_folder.h"
#include "worker_records.h"

namespace {

using namespace win32_test;
using ui::Control;
using ui::Indicator;

// Runs the face with no adapter and no catalogue; `script` runs inside its loop,
// then the window closes.
void with_face(const std::function<void(ui::Win32Face&)>& script) {
  // Declared first and so destroyed last, after the records and hooks that the face uses.
  const test_support::WorkingFolder folder("tavrin-win32-window-");
  ui_test::WorkerRecords records;
  ui::Win32FaceHooks hooks;
  hooks.loop_starting = [&](ui::Win32Face& face) {
    script(face);
    // Posted, not sent: the close is handled by the loop once the script has returned. A failed
    // ASSERT in a script leaves only the script's own lambda, so the window still closes.
    PostMessageW(face.window().handle(), WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(ui::run_win32_face(records.workers(), hooks), 0);
  // The close posts a stop for both workers even though no worker thread runs here.
  EXPECT_TRUE(records.device.stop_posted());
  EXPECT_TRUE(records.downloads.stop_posted());
}

// The window's rectangle in its parent's client coordinates. GetWindowRect answers in screen
// coordinates; the RECT is then mapped as two points, its top left and bottom right corners.
RECT client_place(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

TEST(Win32Window, ControlsSitWhereTheQtFacePutsThemAt96Dpi) {
  with_face([](ui::Win32Face& face) {
    // Another scale would move every place in the table, so the test stops here instead of
    // reporting each control.
    ASSERT_EQ(face.window().dpi(), 96u) << "the places below are the 96 DPI ones";
    RECT client;
    GetClientRect(face.window().handle(), &client);
    EXPECT_EQ(client.right, 450);
    EXPECT_EQ(client.bottom, 170);
    struct Expected {
      HWND window;
      int x, y, width, height;  // height -1: a drop-down, whose window reaches over its list
    };
    // The bottom row leaves no gap between the labels: 300 + 74 = 374, 374 + 28 = 402, and 402 +
    // 38 = 440, ten short of the client width of 450. The bar ends at 290, ten before the first
    // label.
    const std::vector<Expected> places = {
        {control(face, Control::version_list), 20, 20, 200, -1},
        {control(face, Control::target_list), 20, 50, 200, -1},
        {control(face, Control::refresh), 240, 20, 80, 24},
        {control(face, Control::auto_detect), 240, 50, 80, 24},
        {control(face, Control::load_online), 20, 100, 150, 24},
        {control(face, Control::load_local), 180, 100, 150, 24},
        {control(face, Control::update), 340, 100, 70, 24},
        {label(face, Indicator::fw), 300, 140, 74, 20},
        {label(face, Indicator::vtx), 374, 140, 28, 20},
        {label(face, Indicator::prog), 402, 140, 38, 20},
        {face.window().controls().bar, 10, 140, 280, 20},
    };
    for (const Expected& e : places) {
      SCOPED_TRACE(text_of(e.window));
      const RECT r = client_place(e.window);
      EXPECT_EQ(r.left, e.x);
      EXPECT_EQ(r.top, e.y);
      EXPECT_EQ(r.right - r.left, e.width);
      if (e.height >= 0) {
        EXPECT_EQ(r.bottom - r.top, e.height);
      }
    }
  });
}

TEST(Win32Window, FirstShownStateIsGreyWithTheTickArmedAndTheTitleVersioned) {
  with_face([](ui::Win32Face& face) {
    // The script runs before the loop has handled a timer message, so the count is still that of
    // the one tick made at the start.
    EXPECT_EQ(face.logic().tick_count(), 1) << "the first tick runs before the window is shown";
    EXPECT_TRUE(face.window().tick_timer_armed());
    EXPECT_TRUE(IsWindowVisible(face.window().handle()));
    EXPECT_EQ(text_of(face.window().handle()), std::string("Tavrin VTX Programmer v") + TAVRIN_PROJECT_VERSION);
    for (Indicator which : {Indicator::prog, Indicator::vtx, Indicator::fw}) {
      EXPECT_EQ(background_of(face, which), kGrey);
    }
    EXPECT_EQ(text_of(label(face, Indicator::fw)), "FW:");
    EXPECT_EQ(text_of(control(face, Control::load_online)), "Load Firmawre(Online)");
    // No programmer: the tick has disabled every control.
    for (Control which : {Control::version_list, Control::refresh, Control::update}) {
      EXPECT_FALSE(IsWindowEnabled(control(face, which)));
    }
  });
}

// Windows gives a disabled control no mouse messages; they reach its parent instead. So each
// control has two tools, one for itself and one for its area of the main window, and both must
// carry the same text.
TEST(Win32Window, TooltipsCarryTheLogicsTextsForEnabledAndDisabledControls) {
  with_face([](ui::Win32Face& face) {
    HWND tip = face.window().tooltip_window();
    ASSERT_NE(tip, nullptr);
    // Asked for the tool of the control itself and for the main window's tool at
    // its place: both give the text that the logic set.
    auto tip_text = [&](HWND window, bool by_place) {
      wchar_t text[512] = {};
      TOOLINFOW tool{};
      tool.cbSize = sizeof tool;
      tool.hwnd = face.window().handle();
      // The main window is the owner in both cases; only the id tells the tools apart: the
      // control's handle for its own tool, its dialog id for the area.
      tool.uId = by_place ? static_cast<UINT_PTR>(GetDlgCtrlID(window)) : reinterpret_cast<UINT_PTR>(window);
      tool.lpszText = text;
      // The 512 is the buffer's size in characters, not bytes, and must match the array above.
      SendMessageW(tip, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
      return ui::to_utf8(text);
    };
    for (bool by_place : {false, true}) {
      SCOPED_TRACE(by_place ? "the main window's tool" : "the control's tool");
      EXPECT_EQ(tip_text(label(face, Indicator::prog), by_place), ui::prog_tip(false));
      EXPECT_EQ(tip_text(control(face, Control::update), by_place), "Waits for the programmer (PROG)");
    }
  });
}

// Each case gets a new face, so a box left open by one way of closing cannot disturb the next.
TEST(Win32MessageBox, ShowsOneOrTwoLinesAndClosesOnOkReturnAndEscape) {
  enum class Close { ok_click, return_key, escape_key };
  struct Case {
    const char* what;
    std::string second_line;
    Close close;
  };
  const Case cases[] = {
      {"one line, closed by its ok button", "", Close::ok_click},
      {"two lines, closed by Return", "the flash chip did not answer", Close::return_key},
      {"two lines, closed by Escape", "the flash chip did not answer", Close::escape_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    with_face([&](ui::Win32Face& face) {
      HWND main = face.window().handle();
      face.window().show_box("Update failed", c.second_line);
      HWND box = newest_box(face);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(GetWindow(box, GW_OWNER), main) << "a dialog of the main window";
      // An empty second line must add no line at all, not a blank one, so the expected text has no
      // newline then.
      EXPECT_EQ(box_text(box), c.second_line.empty() ? "Update failed" : "Update failed\n" + c.second_line);
      EXPECT_FALSE(IsWindowEnabled(main)) << "the box holds the input";
      switch (c.close) {
        case Close::ok_click: click(GetDlgItem(box, IDOK)); break;
        case Close::return_key: press_key(face, box, VK_RETURN); break;
        case Close::escape_key: press_key(face, box, VK_ESCAPE); break;
      }
      // Waits until the window itself is destroyed; only then do the list of open boxes and the
      // main window's input state count as settled.
      EXPECT_TRUE(pump_until(face, [&] { return !IsWindow(box); }));
      EXPECT_TRUE(face.window().boxes().open().empty());
      EXPECT_TRUE(IsWindowEnabled(main));
    });
  }
}

// Opening a second box takes the input from the first as well as from the main window. Closing it
// does not pass the input back down to the older box: the main window is enabled while that box is
// still open.
TEST(Win32MessageBox, TheNewestBoxHoldsTheInputUntilItCloses) {
  with_face([](ui::Win32Face& face) {
    HWND main = face.window().handle();
    face.window().show_box("Refresh failed", "");
    HWND older = newest_box(face);
    face.window().show_box("Update success", "");
    HWND newest = newest_box(face);
    ASSERT_NE(older, newest);
    EXPECT_FALSE(IsWindowEnabled(main));
    EXPECT_FALSE(IsWindowEnabled(older));
    EXPECT_TRUE(IsWindowEnabled(newest));
    click(GetDlgItem(newest, IDOK));
    EXPECT_TRUE(pump_until(face, [&] { return !IsWindow(newest); }));
    // The grab went with its holder: the older box still open holds none.
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_TRUE(IsWindowEnabled(older));
    EXPECT_EQ(face.window().boxes().holder(), nullptr);
  });
}

// The bar's words: kept as its text, drawn over the bar, gone when empty.
std::vector<COLORREF> bar_pixels(HWND bar) {
  // Draws the bar into a bitmap in memory, so the result does not depend on what covers the window
  // on the screen. Pixels are listed row by row from the top, and two results are equal only if
  // every pixel is.
  RECT client;
  GetClientRect(bar, &client);
  HDC screen = GetDC(bar);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the bar's own context: a new memory context holds a monochrome bitmap, and one
  // compatible with it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  // The background is asked for too, as the new bitmap's contents are undefined and would
  // otherwise show through in the comparison.
  SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) pixels.push_back(GetPixel(dc, x, y));
  }
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(bar, screen);
  return pixels;
}

TEST(Win32Window, TheBarShowsItsWordsInsideItAndNoneWhenEmpty) {
  with_face([](ui::Win32Face& face) {
    HWND bar = face.window().controls().bar;
    face.window().set_bar(42.0);
    // Taken after the position is set and before any words, so the later differences come from the
    // words alone.
    const std::vector<COLORREF> bare = bar_pixels(bar);
    face.window().set_bar_text("Writing 42%");
    EXPECT_EQ(text_of(bar), "Writing 42%");
    EXPECT_NE(bar_pixels(bar), bare) << "the words are drawn over the bar";
    // The bar counts in hundredths of a percent: 42.0 is position 4200.
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 4200) << "the words leave the bar's position";
    face.window().set_bar_text("");
    EXPECT_EQ(text_of(bar), "");
    // Clearing the words must repaint the bar exactly as it was, with no trace of them left.
    EXPECT_EQ(bar_pixels(bar), bare);
  });
}

// The box that offers "Write anyway": the button beside ok, ok still Return's, and
// every press closes the box (what the press starts is the face test's).
TEST(Win32MessageBox, WriteAnywaySitsBesideOkAndClosesTheBox) {
  enum class Press { write_anyway, ok_click, return_key };
  const Press presses[] = {Press::write_anyway, Press::ok_click, Press::return_key};
  for (const Press press : presses) {
    SCOPED_TRACE(static_cast<int>(press));
    with_face([&](ui::Win32Face& face) {
      face.window().offer_write_anyway("Update failed", "This VTX is alpha (0x10); chosen: beta (0x51)");
      HWND box = newest_box(face);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box_text(box), "Update failed\nThis VTX is alpha (0x10); chosen: beta (0x51)");
      HWND anyway = GetDlgItem(box, ui::kWriteAnywayId);
      HWND ok = GetDlgItem(box, IDOK);
      ASSERT_NE(anyway, nullptr);
      EXPECT_EQ(text_of(anyway), "Write anyway");
      // Both places are relative to the box, the parent of the two buttons, so they can be
      // compared with each other and with its client area.
      const RECT a = client_place(anyway);
      const RECT o = client_place(ok);
      EXPECT_EQ(a.top, o.top) << "beside ok";
      // Strictly less, so at least one pixel stays free between the buttons.
      EXPECT_LT(a.right, o.left) << "left of ok";
      RECT inside;
      GetClientRect(box, &inside);
      // The left button's left edge, the right one's right edge and the bottom are enough to show
      // that the pair fits inside the box.
      EXPECT_GE(a.left, 0);
      EXPECT_LE(o.right, inside.right);
      EXPECT_LE(a.bottom, inside.bottom);
      switch (press) {
        case Press::write_anyway: click(anyway); break;
        case Press::ok_click: click(ok); break;
        case Press::return_key: press_key(face, box, VK_RETURN); break;
      }
      EXPECT_TRUE(pump_until(face, [&] { return !IsWindow(box); }));
      EXPECT_TRUE(face.window().boxes().open().empty());
      EXPECT_TRUE(IsWindowEnabled(face.window().handle()));
    });
  }
}

TEST(Win32MessageBox, APlainBoxHasNoWriteAnyway) {
  with_face([](ui::Win32Face& face) {
    face.window().show_box("Update failed", "the flash chip did not answer");
    // Needed before the check below: GetDlgItem also gives null for a null box, so without a box
    // the test would pass for nothing.
    ASSERT_NE(newest_box(face), nullptr);
    EXPECT_EQ(GetDlgItem(newest_box(face), ui::kWriteAnywayId), nullptr);
  });
}

}  // namespace
