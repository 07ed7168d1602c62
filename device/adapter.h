#pragma once
// The programmer adapter as the device worker uses it: the library binding, the
// transfer buffer, the SPI transaction, the adapter presence test and the JEDEC id
// read. Device worker only, but for its creation.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library_binding.h"

namespace device {

class Adapter {
 public:
  static constexpr std::size_t kBufferSize = 65544;

  // Loads the adapter library from `library_path`, relative to the working folder
  // of this moment.
  explicit Adapter(std::string library_path = "./dll/CH341DLL.DLL");
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  const std::string& library_path() const { return library_path_; }
  // The loaded adapter library, null when none was loaded (no library at all, or
  // the built-in driver answering instead). The library stays loaded while the
  // adapter lives.
  void* library() const { return binding_ ? binding_->library() : nullptr; }

  // CH341OpenDevice; with nothing bound, a result that means no adapter.
  intptr_t open_device(uint32_t index);

  // The adapter presence test: opens device 0 anew and reads the answer against
  // what the last test found. Absent until an open gives more than 0, present until
  // one gives less than 0; with nothing bound, always absent and nothing called.
  bool test_presence(bool was_present);
  // Why the last presence test found no usable adapter, where that is known.
  AdapterProblem adapter_problem() const { return binding_ ? binding_->adapter_problem() : AdapterProblem::none; }

  // The transfer buffer: a transaction sends its first bytes and puts the bytes
  // received in their place. Allocated once; no transaction clears it.
  std::span<uint8_t> buffer() { return buffer_; }

  // One SPI transaction on the first `length` bytes of the buffer: stream mode
  // 0x81, the transfer, stream mode 0x80, on device index 0. False when a call
  // failed: the adapter then stops at that call, and no transaction goes out until
  // clear_transfer_failure, since the buffer holds no answer and a command may have
  // been cut short.
  bool transact(std::size_t length);
  // One transaction per frame, in order, on frames laid one after another in
  // `frames` (frame i `lengths[i]` bytes, each at most kBufferSize), each answered
  // in place. Where the built-in driver is bound they go out together, sent as far
  // ahead as the adapter can take them; else each goes through the buffer as
  // transact. Afterwards the buffer holds what those transactions would have left
  // in it. False when a transfer failed: no frame after that one went out (or its
  // answer is lost), and a failure stands as for transact.
  bool transact_frames(std::span<uint8_t> frames, std::span<const uint32_t> lengths);
  // A transaction whose answer nobody reads (the buffer keeps what was sent). The
  // built-in driver may hold it back and send it packed with the next transaction
  // or flush, where a failure then shows; an adapter library gets it at once.
  bool send(std::size_t length);
  // Sends what is held back and leaves chip select high; false when that failed.
  // Sends nothing while a failure stands.
  bool flush();
  bool transfer_failed() const { return transfer_failed_; }
  // At the start of each pass, whose presence tests find out whether the adapter
  // is still there.
  void clear_transfer_failure() { transfer_failed_ = false; }

  // Read JEDEC ID: manufacturer, memory type and capacity bytes, high byte first;
  // nothing when the transfer failed.
  std::optional<uint32_t> read_jedec_id();

 private:
  int32_t set_stream(uint32_t mode);

  std::string library_path_;
  std::optional<LibraryBinding> binding_;
  std::vector<uint8_t> buffer_;
  bool transfer_failed_ = false;
};

}  // namespace device
