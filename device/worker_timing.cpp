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

}  // namespace device
