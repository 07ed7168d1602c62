/*
 * Each call tests its own hook, so a pause can be recorded while the clock stays real.
 */
#include "worker_timing.h"

#include <thread>

namespace device {

void WorkerTiming::pause(std::chrono::milliseconds duration) const {
  if (sleep) {
    sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

std::chrono::steady_clock::time_point WorkerTiming::now() const {
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace device
