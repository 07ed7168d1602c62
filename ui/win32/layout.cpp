// The places and the font follow the DPI. The calls that take a DPI came with
// Windows 10 (1607); they are looked up, so that older systems fall back on the
// system's DPI instead of failing to start.
#include "layout.h"

#include <cmath>

#include "menu_actions.h"

namespace ui {
namespace {

// Null when the export does not exist, so callers test the pointer and carry a fallback.
// GetModuleHandleW takes no reference, so nothing is released here.
template <typename Function>
Function user32_function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

// The DPI for systems without the per-window calls; 96 when no screen context can be had.
unsigned screen_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : kBaseDpi;
}

}  // namespace

// Client coordinates at 96 DPI, as x, y, width, height; callers scale them. A value outside the
// enumeration gives an empty place.
Place place_of(Control control) {
  switch (control) {
    case Control::version_list: return {20, 20, 200, 24};
    case Control::target_list: return {20, 50, 200, 24};
    case Control::refresh: return {240, 20, 80, 24};
    case Control::auto_detect: return {240, 50, 80, 24};
    case Control::load_online: return {20, 100, 150, 24};
    case Control::load_local: return {180, 100, 150, 24};
    case Control::update: return {340, 100, 70, 24};
  }
  return {};
}

Place place_of(Indicator indicator) {
  switch (indicator) {
    case Indicator::fw: return {300, 140, 74, 20};
    case Indicator::vtx: return {374, 140, 28, 20};
    case Indicator::prog: return {402, 140, 38, 20};
  }
  return {};
}

Place bar_place() { return {10, 140, 280, 20}; }

Place menu_button_place() {
  return {kMenuButtonPlace.x, kMenuButtonPlace.y, kMenuButtonPlace.width, kMenuButtonPlace.height};
}

// MulDiv rounds to the nearest pixel instead of cutting off: 74 at 120 DPI is 92.5 and gives 93.
int scaled(int pixels, unsigned dpi) { return MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(kBaseDpi)); }

// Position and size round separately, so edges can shift by a pixel: 10 and 10 at 120 DPI give 13
// + 13 = 26, while 20 gives 25.
Place scaled(const Place& place, unsigned dpi) {
  return {scaled(place.x, dpi), scaled(place.y, dpi), scaled(place.width, dpi), scaled(place.height, dpi)};
}

unsigned dpi_of(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
  const UINT dpi = get_dpi_for_window != nullptr && window != nullptr ? get_dpi_for_window(window) : 0;
  return dpi != 0 ? dpi : screen_dpi();
}

SIZE outer_size(int width, int height, DWORD style, DWORD ex_style, unsigned dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = user32_function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  // The adjustment moves the left and top edges below zero, so the outer size is the difference of
  // the edges, not right and bottom alone.
  RECT rect{0, 0, width, height};
  if (adjust_for_dpi == nullptr || !adjust_for_dpi(&rect, style, FALSE, ex_style, dpi)) {
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The doubles keep the subtraction from overflowing. A window larger than the screen gets a
// negative offset: 768 and 801 give -16.5, so -16.
int placement_offset(int screen, int window) {
  return static_cast<int>(std::trunc((static_cast<double>(screen) - static_cast<double>(window)) / 2.0));
}

POINT centred_on_primary_screen(SIZE size) {
  return {placement_offset(GetSystemMetrics(SM_CXSCREEN), size.cx),
          placement_offset(GetSystemMetrics(SM_CYSCREEN), size.cy)};
}

HFONT create_message_font(unsigned dpi) {
  using MetricsForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto metrics_for_dpi = user32_function<MetricsForDpiFn>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (metrics_for_dpi != nullptr &&
      metrics_for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    return CreateFontIndirectW(&metrics.lfMessageFont);
  }
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    // These metrics are for the system's DPI, so the height is scaled from that and not from 96:
    // -12 on a 96 DPI system becomes -18 at 144.
    metrics.lfMessageFont.lfHeight =
        MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(screen_dpi()));
    return CreateFontIndirectW(&metrics.lfMessageFont);
  }
  // A stock font; deleting it does no harm, so callers treat it like the created ones.
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

}  // namespace ui
