#include "win32_face.h"

namespace ui {

Win32Face::Win32Face(Workers workers) : logic_(workers, window_) {
  window_.connect_to(logic_);
  logic_.start();
}

Win32Face::~Win32Face() {
  // The window outlives the logic by a moment; nothing it still receives may reach it.
  window_.disconnect();
}

void Win32Face::dispatch(MSG& message) {
  if (window_.boxes().take_dialog_message(message)) return;
  if (window_.repository().take_dialog_message(message)) return;
  if (window_.take_shortcut(message)) return;
  if (window_.handle() != nullptr && IsDialogMessageW(window_.handle(), &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int run_win32_face(Workers workers) { return run_win32_face(workers, {}); }

int run_win32_face(Workers workers, const Win32FaceHooks& hooks) {
  int status = 0;
  {
    Win32Face face(workers);
    if (hooks.file_dialog) face.window().set_file_dialog(hooks.file_dialog);
    if (hooks.open_path) face.window().set_path_opener(hooks.open_path);
    face.window().set_pre_releases(hooks.show_pre_releases, hooks.save_pre_releases);
    face.window().set_repository_hooks(hooks.repository);
    face.window().run_tick();
    ShowWindow(face.window().handle(), SW_SHOW);
    UpdateWindow(face.window().handle());
    if (hooks.loop_starting) hooks.loop_starting(face);
    MSG message{};
    for (;;) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        status = static_cast<int>(message.wParam);
        break;
      }
      if (got == -1) {
        status = 1;
        break;
      }
      face.dispatch(message);
    }
  }
  // The loop ends with the close, which has posted both stops; posting them again
  // costs nothing and keeps the frame from waiting on a worker for ever.
  workers.device.post_stop();
  workers.downloads.post_stop();
  return status;
}

}  // namespace ui
