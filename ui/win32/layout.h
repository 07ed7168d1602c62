#pragma once
// Where the controls go: the Qt face's pixel places at 96 DPI, scaled with the
// DPI of the monitor the window is on, and the font that goes with them.
#include <windows.h>

#include "view.h"

namespace ui {

struct Place {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The main window's client area at 96 DPI.
inline constexpr int kWindowWidth = 450;
inline constexpr int kWindowHeight = 170;
inline constexpr unsigned kBaseDpi = 96;

Place place_of(Control control);
Place place_of(Indicator indicator);
Place bar_place();
Place menu_button_place();

int scaled(int pixels, unsigned dpi);
Place scaled(const Place& place, unsigned dpi);

// The DPI a window is drawn at (the system's where Windows cannot say per window).
unsigned dpi_of(HWND window);
// The outer size of a window whose client area is width x height at `dpi`.
SIZE outer_size(int width, int height, DWORD style, DWORD ex_style, unsigned dpi);
// Offset of a window centred on a screen: (screen - window) / 2, truncated toward zero.
int placement_offset(int screen, int window);
// The top-left corner of a window of `size` centred on the primary screen.
POINT centred_on_primary_screen(SIZE size);
// The message font of the system at `dpi`; the caller deletes it.
HFONT create_message_font(unsigned dpi);

}  // namespace ui
