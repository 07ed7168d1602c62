// Not a test: makes the README's picture of the Windows face under wine (or on
// Windows), with the virtual programmer attached, a release and target chosen and
// a local image loaded. Writes the window, frame included, as a 24-bit BMP.
//   ui_win32_face_screenshot.exe <out.bmp>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "device_worker.h"
#include "face_driver.h"
#include "temp_folder.h"
#include "worker_records.h"

namespace {

namespace fs = std::filesystem;
using namespace win32_test;

// Copies the screen at the window's rectangle, not the window itself, so anything lying over it
// would land in the picture; main therefore brings the window to the front and repaints it first.
bool write_bmp(const fs::path& out, HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GetDIBits needs a bitmap that is selected into no device context, so it is taken out before
  // the read below.
  SelectObject(memory, previous);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as BMP files store it
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of four bytes: a width of 450 gives 1350 bytes, rounded up
  // to 1352.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER file{};
  file.bfType = 0x4d42;
  // The pixels follow the two headers directly, since 24-bit rows need no colour table: 14 + 40 =
  // 54 bytes.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
  std::ofstream stream(out, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(&file), sizeof file);
  stream.write(reinterpret_cast<const char*>(&info), sizeof info);
  stream.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out.bmp>\n", argv[0]);
    return 2;
  }
  // Made absolute before the working folder exists, so a relative argument keeps meaning the
  // caller's directory.
  const fs::path out = fs::absolute(argv[1]);
  const test_support::WorkingFolder folder("tavrin-win32-screenshot-");
  fs::create_directories(folder.path() / "dll");
  fs::copy_file(VTXSIM_LIBRARY, folder.path() / "dll" / "CH341DLL.DLL");
  const std::string image = folder.write_file("fw.bin", std::vector<uint8_t>(4096, 0x5a));
  ui_test::WorkerRecords records;
  // No download worker runs here, so its part is played by hand: without the mark the wait for the
  // lists below would not come true.
  records.store.publish(ui_test::sample_catalogue());
  records.store.mark_startup_load_done();
  device::Adapter adapter;
  device::WorkerTiming timing;
  // The thread holds references to the adapter and the records, so it must be joined before they
  // go; closing the window posts the stop that lets the join return.
  std::thread worker([&] { device::run_device_worker(adapter, records.device, records.status, timing); });
  bool written = false;
  ui::Win32FaceHooks hooks;
  hooks.file_dialog = [&] { return std::optional<std::string>(image); };
  hooks.loop_starting = [&](ui::Win32Face& face) {
    const bool ready = pump_until(face, [&] {
      return background_of(face, ui::Indicator::vtx) == kGreen && !face.logic().lists_await_startup() &&
             IsWindowEnabled(control(face, ui::Control::version_list)) != FALSE;
    });
    if (ready) {
      // Position 0 is the list's prompt, so 2 is the second release. The release comes first
      // because the targets belong to it.
      choose(face, ui::Control::version_list, 2);
      choose(face, ui::Control::target_list, 1);
      click(control(face, ui::Control::load_local));
      pump_until(face, [&] { return IsWindowEnabled(control(face, ui::Control::update)) != FALSE; });
      // A few more ticks, so that every control has painted its last state.
      const int tick = face.logic().tick_count();
      pump_until(face, [&] { return face.logic().tick_count() != tick && face.logic().tick_count() > 3; });
      SetForegroundWindow(face.window().handle());
      // RDW_UPDATENOW paints before the call returns, so the copy that follows sees the finished
      // window.
      RedrawWindow(face.window().handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      written = write_bmp(out, face.window().handle());
    }
    // Posted even when the window never became ready; otherwise the loop would not end and the
    // join would wait on.
    PostMessageW(face.window().handle(), WM_CLOSE, 0, 0);
  };
  ui::run_win32_face(records.workers(), hooks);
  worker.join();
  if (!written) std::fprintf(stderr, "the window was not ready or could not be written\n");
  return written ? 0 : 1;
}
