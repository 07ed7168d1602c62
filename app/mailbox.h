#pragma once
// The job mailbox hand-off shared by the UI thread and both workers.
//
// A command word carries every hand-off: the UI writes a job's parameters, then
// posts the job value (release); a worker takes it (acquire), runs the job, writes
// the results and returns the word to 0 (release). The return to 0 is a
// compare-and-exchange from the job's own value, so a stop posted meanwhile is
// never overwritten.
#include <atomic>

namespace mailbox {

inline constexpr int kIdle = 0;
inline constexpr int kStop = 255;

inline bool is_job(int value) { return value == 1 || value == 2; }

// UI side: parameters must be written before this call.
inline void post(std::atomic<int>& word, int value) {
  word.store(value, std::memory_order_release);
}

// Either side: the current word, with every write made before its store visible.
inline int take(const std::atomic<int>& word) {
  return word.load(std::memory_order_acquire);
}

// Worker side, after the job's results are written. Returns false when a stop
// command arrived while the job ran: the word keeps 255 and the worker must end.
inline bool finish(std::atomic<int>& word, int job) {
  int expected = job;
  if (word.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) {
    return true;
  }
  return expected != kStop;
}

// One dispatch of a worker pass. Runs `run_job(value)` for a job value and hands
// the word back; leaves any other value alone. Returns false when the worker ends.
template <class RunJob>
bool dispatch(std::atomic<int>& word, RunJob&& run_job) {
  const int value = take(word);
  if (value == kStop) return false;
  if (!is_job(value)) return true;
  run_job(value);
  return finish(word, value);
}

}  // namespace mailbox
