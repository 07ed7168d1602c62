#pragma once
// Calls that might wait on a FIFO for good, run so that a test fails in bounded time
// instead of hanging: on a thread of their own, watched for a limit.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

inline void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
}

namespace fifo_guard_detail {

// The other ends a call may wait for at the FIFOs named: a reader for each FIFO
// found there, kept open and drained (a writer's open returns and its writes never
// fill the pipe), and a writer that leaves at once (a reader's open returns and its
// reads end). FIFOs that appear later, or move, are found on a later round.
class OtherEnds {
 public:
  explicit OtherEnds(std::vector<std::filesystem::path> fifos) : fifos_(std::move(fifos)) {}
  ~OtherEnds() {
    for (const int reader : readers_) ::close(reader);
  }
  OtherEnds(const OtherEnds&) = delete;
  OtherEnds& operator=(const OtherEnds&) = delete;

  void give() {
    for (const auto& fifo : fifos_) {
      struct stat info {};
      if (::stat(fifo.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) continue;
      const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
      if (std::find(held_.begin(), held_.end(), id) == held_.end()) {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader >= 0) {
          readers_.push_back(reader);
          held_.push_back(id);
        }
      }
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    char sink[4096];
    for (const int reader : readers_) {
      while (::read(reader, sink, sizeof sink) > 0) {
      }
    }
  }

 private:
  std::vector<std::filesystem::path> fifos_;
  std::vector<std::pair<dev_t, ino_t>> held_;
  std::vector<int> readers_;
};

}  // namespace fifo_guard_detail

// Runs `call` on a thread of its own; true when it returned within `limit`. When it
// did not, the FIFOs at `fifos` get the other ends that a call waiting on them needs
// until it returns, and the thread is joined. A call that has still not returned
// after a second `limit` ends the test program: a failure, where waiting would hang.
inline bool returns_in_time(std::function<void()> call, const std::vector<std::filesystem::path>& fifos,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  const auto progress = std::make_shared<Progress>();
  std::thread runner([progress, call = std::move(call)] {
    call();
    const std::lock_guard lock(progress->mutex);
    progress->done = true;
    progress->changed.notify_all();
  });
  std::unique_lock lock(progress->mutex);
  const auto done = [&] { return progress->done; };
  const bool in_time = progress->changed.wait_for(lock, limit, done);
  if (!in_time) {
    fifo_guard_detail::OtherEnds other_ends(fifos);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    do {
      if (std::chrono::steady_clock::now() > give_up) {
        std::fputs("a call waited on a FIFO and never returned\n", stderr);
        std::abort();
      }
      lock.unlock();
      other_ends.give();
      lock.lock();
    } while (!progress->changed.wait_for(lock, std::chrono::milliseconds(10), done));
  }
  lock.unlock();
  runner.join();
  return in_time;
}

}  // namespace test_support
#endif
