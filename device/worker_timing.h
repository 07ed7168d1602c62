#pragma once
// The device worker's pauses and the bound of its busy wait. Whoever starts the
// worker hands them in: the program its own values, a test shorter ones or a
// recorder of the pauses taken.
#include <chrono>
#include <functional>

namespace device {

struct WorkerTiming {
  std::chrono::milliseconds pass{100};           // after every pass
  std::chrono::milliseconds unaccepted_id{500};  // after an id read finding no accepted chip
  std::chrono::milliseconds busy_poll{1};        // after each further status read
  std::chrono::milliseconds busy_bound{5000};    // longest busy wait
  // Every pause goes through here; empty: the thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The worker's clock, for what it judges over seconds (a clip's contact);
  // empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;

  void pause(std::chrono::milliseconds duration) const;
  std::chrono::steady_clock::time_point now() const;
};

}  // namespace device
