#pragma once
// The hand-off between the UI thread and a worker: one job at a time, its request
// in, its result out.
//
// A command word carries every hand-off: the poster writes the request, then posts
// the job (release); the worker takes it (acquire), runs the job, writes the result
// and returns the word to 0 (release). The return to 0 is a compare-and-exchange
// from the job's own value, so a stop posted meanwhile is never overwritten. The
// request and the result need no lock of their own: each side touches them only
// while the word says it is that side's turn.
#include <atomic>
#include <optional>
#include <utility>

namespace mailbox {

inline constexpr int kIdle = 0;
inline constexpr int kStop = 255;

// Job values run from 1 to the worker's last job; 0 is the idle word, 255 the stop,
// and any other value is left alone.
inline bool is_job(int value, int last_job = 2) { return value > kIdle && value <= last_job; }

// Poster side: the request must be written before this call.
inline void post(std::atomic<int>& word, int value) { word.store(value, std::memory_order_release); }

// Either side: the current word, with every write made before its store visible.
inline int take(const std::atomic<int>& word) { return word.load(std::memory_order_acquire); }

// Worker side, after the job's result is written. Returns false when a stop arrived
// while the job ran: the word keeps 255 and the worker must end.
inline bool finish(std::atomic<int>& word, int job) {
  int expected = job;
  if (word.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) return true;
  return expected != kStop;
}

// One dispatch of a worker pass. Runs `run_job(value)` for a job value and hands
// the word back; leaves any other value alone. Returns false when the worker ends.
template <class RunJob>
bool dispatch(std::atomic<int>& word, RunJob&& run_job, int last_job = 2) {
  const int value = take(word);
  if (value == kStop) return false;
  if (!is_job(value, last_job)) return true;
  run_job(value);
  return finish(word, value);
}

// A typed mailbox for one worker: `Job` is an enum class numbered from 1 up to
// `kLastJob`.
//
// The poster keeps its own pending record (the job it posted and has not yet seen
// end) so that a press while busy is ignored: `post` refuses while one is pending,
// and `take_end` gives the ended job's result once, clearing the record.
template <class Job, class Request, class Result, Job kLastJob>
class Mailbox {
 public:
  // Poster side. False (and nothing posted) while an earlier job has not been seen
  // to end.
  bool post(Job job, Request request) {
    if (pending_) return false;
    request_ = std::move(request);
    result_.reset();
    pending_ = job;
    mailbox::post(word_, static_cast<int>(job));
    return true;
  }

  // Poster side: asks the worker to end after its current job. The pending record
  // stays: a job that was running still ends and can still be taken.
  void post_stop() { mailbox::post(word_, kStop); }

  // Poster side: the job posted and not yet seen to end, if any.
  std::optional<Job> pending() const { return pending_; }

  // Poster side: the request of the job last posted. The worker only reads it, so
  // the poster may too, at any time.
  const Request& posted_request() const { return request_; }

  // Poster side: true once the pending job has ended (its result is then readable).
  bool ended() const { return pending_ && take(word_) == kIdle; }

  // Poster side: the ended job's result, once; clears the pending record. Nothing
  // while no job has ended.
  std::optional<Result> take_end() {
    if (!ended()) return std::nullopt;
    pending_.reset();
    return std::exchange(result_, std::nullopt);
  }

  // Poster side, once the worker's thread has been joined after a stop: the result of
  // the job that was pending, when the worker ran it to its end; once.
  std::optional<Result> take_end_after_worker() {
    if (!pending_) return std::nullopt;
    pending_.reset();
    return std::exchange(result_, std::nullopt);
  }

  // Worker side: one pass. Runs `run(job, request)` for a posted job, which returns
  // the result; returns false when the worker must end.
  template <class Run>
  bool serve(Run&& run) {
    const auto run_job = [&](int value) { result_ = run(static_cast<Job>(value), std::as_const(request_)); };
    return dispatch(word_, run_job, static_cast<int>(kLastJob));
  }

  // Worker side, inside a job: true once a stop has been posted (a long transfer
  // ends early).
  bool stop_posted() const { return take(word_) == kStop; }

 private:
  std::atomic<int> word_{kIdle};
  std::optional<Job> pending_;  // poster side only
  Request request_{};
  std::optional<Result> result_;  // set by the worker at a job's end
};

}  // namespace mailbox
