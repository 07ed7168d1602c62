// Start-up of the Windows face against a bare Win32 window of the same size, each in
// a process of its own, alternating, in one run: from the process's creation to its
// first window shown. The face's process loads the virtual programmer from dll\ and
// runs the device worker as the program does; the download side is not part of it.
//   startup_bench.exe [runs]       (the children are this program again)
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_worker.h"
#include "temp_folder.h"
#include "win32_face.h"

namespace {

namespace fs = std::filesystem;

// Milliseconds since this process was created.
double since_creation_ms() {
  // A FILETIME counts ticks of 100 ns, split over two 32-bit halves that are joined before
  // subtracting. Dividing by 10000 gives milliseconds: 1,234,567 ticks are 123.4567 ms.
  FILETIME created, ended, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;
}

// The temporary stream is closed at the end of the statement, so the figure is in the file before
// the caller goes on to close its window.
void report(const wchar_t* out, double ms) { std::ofstream(fs::path(out)) << ms << "\n"; }

LRESULT CALLBACK bare_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The window is not destroyed here: DefWindowProcW would destroy it without posting WM_QUIT, and
  // the loop in run_bare would wait forever.
  if (message == WM_CLOSE) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int run_bare(const wchar_t* out) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = bare_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"BareWindow";
  RegisterClassExW(&window_class);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // This is the client area. AdjustWindowRectEx grows it by the borders and caption, moving left
  // and top below zero, so the window's size is taken from differences.
  RECT rect{0, 0, 450, 170};
  AdjustWindowRectEx(&rect, style, FALSE, 0);
  HWND window = CreateWindowExW(0, L"BareWindow", L"Bare", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ShowWindow(window, SW_SHOW);
  // Sends any pending WM_PAINT at once instead of leaving it to the message loop, so the first
  // paint falls inside the measured time.
  UpdateWindow(window);
  report(out, since_creation_ms());
  // Queued before the loop starts, so the loop ends by itself and the child exits.
  PostMessageW(window, WM_CLOSE, 0, 0);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  DestroyWindow(window);
  return 0;
}

int run_face(const wchar_t* out) {
  catalogue::CatalogueStore store;
  catalogue::DownloadMailbox downloads;
  device::DeviceMailbox jobs;
  device::DeviceStatus status;
  device::Adapter adapter;
  device::WorkerTiming timing;
  // The worker holds references to the locals above, so it must be joined before this function
  // returns.
  std::thread worker([&] { device::run_device_worker(adapter, jobs, status, timing); });
  ui::Win32FaceHooks hooks;
  // Takes the figure when the face reports that its loop is starting, then queues the close that
  // ends the run.
  hooks.loop_starting = [&](ui::Win32Face& face) {
    report(out, since_creation_ms());
    PostMessageW(face.window().handle(), WM_CLOSE, 0, 0);
  };
  const int result = ui::run_win32_face({store, downloads, jobs, status}, hooks);
  worker.join();
  return result;
}

// Runs this program as `mode` in `folder`; the child's figure, or a negative one.
double run_child(const std::wstring& mode, const fs::path& folder) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path out = folder / "shown.txt";
  // Removes the previous run's figure, which would otherwise be read again if this child wrote
  // none.
  fs::remove(out);
  // Both paths are quoted because they may contain spaces. CreateProcessW may write into its
  // command line, hence the mutable buffer.
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + mode + L" \"" + out.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The child starts in `folder`, where main has laid out dll\.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.wstring().c_str(), &startup,
                      &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Stays -1 when the child left no file to open.
  double ms = -1;
  std::ifstream(out) >> ms;
  return ms;
}

void print(const char* what, std::vector<double> figures) {
  // Sorting the by-value copy leaves the caller's order alone. The list must not be empty; for an
  // even count the median is the upper middle one, so 10 runs give the sixth smallest.
  std::sort(figures.begin(), figures.end());
  std::printf("%-28s runs %zu  min %7.1f ms  median %7.1f ms  max %7.1f ms\n", what, figures.size(), figures.front(),
              figures[figures.size() / 2], figures.back());
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // The children take these branches, before any folder is made or child started.
  if (argc == 3 && std::wstring(argv[1]) == L"--bare") return run_bare(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"--face") return run_face(argv[2]);
  // _wtoi gives 0 for text that is no number, which becomes one run, so the lists are never empty.
  const int runs = argc >= 2 ? std::max(1, _wtoi(argv[1])) : 10;

  const test_support::TempFolder folder("tavrin-win32-startup-");
  fs::create_directories(folder.path() / "dll");
  fs::copy_file(TAVRIN_VIRTUAL_PROGRAMMER, folder.path() / "dll" / "CH341DLL.DLL");
  std::vector<double> face, bare;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(run_child(L"--bare", folder.path()));
    face.push_back(run_child(L"--face", folder.path()));
  }
  // A single negative figure fails the whole benchmark, so no statistics are printed from a
  // partial set.
  if (std::min(*std::min_element(face.begin(), face.end()), *std::min_element(bare.begin(), bare.end())) < 0) {
    std::fprintf(stderr, "a child did not report its first window\n");
    return 1;
  }
  std::printf("start to the first shown window, each in a process of its own:\n");
  print("bare Win32 window", bare);
  print("Windows face (device worker)", face);
  return 0;
}
