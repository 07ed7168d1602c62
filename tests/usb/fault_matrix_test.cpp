// The update job with a fault struck at each of its phases, through the virtual
// programmer and through the built-in driver on the emulated USB adapter. In every
// row: no success, the reason in the result, the job ended, the worker still
// serving, and the old firmware never lost: the flash still holds it when the
// fault came before the erase, and the backup holds it (and all else the erases
// clear) when it came after.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "adapter.h"
#include "ch341_usb.h"
#include "device_jobs.h"
#include "device_worker.h"
#include "emulated_ch341.h"
#include "flash_commands.h"
#include "spi_flash_model.h"
#include "temp_folder.h"
#include "update_sequences.h"
#include "vtxsim_client.h"
#include "worker_timing.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using ch341emu::frame_fault;
using device::Adapter;
using device::DeviceJob;
using device::DeviceMailbox;
using device::DeviceResult;
using device::DeviceStatus;
using device::DeviceWorker;
using device::UpdateEnd;

enum class fault { unplug, transfers_fail, stuck_busy, wrong_bits, other_id, backup_unwritable };

constexpr uint8_t kTarget = 0x2A;
constexpr uint32_t kPages = 16;

// No byte 0x00 or 0xFF: a stuck chip's 0xFF and a cleared bit always show.
Bytes make_image() {
  Bytes image(kPages * 256);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(1 + (i * 37 + i / 256) % 254);
  return image;
}
const Bytes kImage = make_image();

// What the transmitter keeps in the target-id sector behind its id byte, which the
// update erases too: up to the sector's last byte.
Bytes make_sector_data() {
  Bytes data(device::kSectorSize - 1);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  return data;
}
const Bytes kSectorData = make_sector_data();

// The transaction at which a phase's fault strikes, known by the bytes it sends.
struct phase {
  const char* name;
  Bytes head;
  uint32_t length;     // of the whole transaction
  int nth;             // which of the transactions that match
  uint32_t address;    // where wrong bits go
  bool read;           // wrong bits in the answer, or in what the chip stores
  bool before_erase;   // the flash is still untouched when it strikes
};

uint32_t page(uint32_t p) { return p * 256; }

const phase kPresence{"presence test", {0x9F}, 6, 1, 0, true, true};
// The second read's piece that holds 0x1234.
const phase kClipCheck{"clip check", {0x03, 0x00, 0x10, 0x00}, 4 + device::kClipCheckPiece, 2, 0x1234, true, true};
const phase kBackup{"backup", {0x06}, 1, 1, 0, false, true};  // the Write Enable right after it
const phase kBlockErase{"block erase", {0xD8}, 4, 1, 0x0105, false, false};
const phase kSectorErase{"sector erase", {0x20}, 4, 1, 0x010000, false, false};
const phase kTargetByte{"target byte", {0x02, 0x01, 0x00, 0x00}, 5, 1, 0x010000, false, false};
const phase kFirstPage{"first page", {0x02, 0x00, 0x00, 0x00}, 260, 1, 5, false, false};
const phase kMiddlePage{"middle page", {0x02, 0x00, 0x08, 0x00}, 260, 1, page(8) + 5, false, false};
const phase kLastPage{"last page", {0x02, 0x00, 0x0F, 0x00}, 260, 1, page(15) + 5, false, false};
const phase kReadBack{"read-back", {0x03, 0x00, 0x08, 0x00}, 260, 1, page(8) + 7, true, false};
const phase kIdReadBack{"id read-back", {0x03, 0x01, 0x00, 0x00}, 16, 1, 0x010000, true, false};

bool matches(const phase& p, std::span<const uint8_t> sent) {
  return sent.size() == p.length && std::equal(p.head.begin(), p.head.end(), sent.begin());
}

uint32_t address_of(std::span<const uint8_t> sent) {
  return uint32_t{sent[1]} << 16 | uint32_t{sent[2]} << 8 | uint32_t{sent[3]};
}

// A bit that the byte finally written at `address` has set, so clearing it shows.
uint8_t bit_to_clear(uint32_t address) {
  const uint8_t expected = address < kImage.size() ? kImage[address] : kTarget;
  return static_cast<uint8_t>(expected & -expected);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A programmer with a fresh virtual transmitter, on which one fault can be armed.
class programmer {
 public:
  virtual ~programmer() = default;
  virtual Adapter& adapter() = 0;
  virtual Bytes flash(uint32_t address, uint32_t length) = 0;
  // Factory contents, no fault armed, the adapter plugged.
  virtual void fresh() = 0;
  virtual void write(uint32_t address, const Bytes& bytes) = 0;
  virtual void arm(const phase& p, fault f) = 0;
  // Takes the fault away: the adapter plugged and answering, the chip idle.
  virtual void disarm() = 0;
};

class virtual_programmer final : public programmer {
 public:
  virtual_programmer() {
    fs::create_directories("dll");
    fs::copy_file(VTXSIM_LIBRARY, "dll/CH341DLL.DLL");
    adapter_ = std::make_unique<Adapter>();
    if (!sim_.bind(adapter_->library())) throw std::runtime_error("the virtual programmer did not load");
  }
  ~virtual_programmer() override { sim_.set_transfer_hook(nullptr, nullptr); }

  Adapter& adapter() override { return *adapter_; }
  Bytes flash(uint32_t address, uint32_t length) override {
    Bytes b(length);
    sim_.read_flash(address, b.data(), length);
    return b;
  }
  void fresh() override {
    sim_.reset();
    sim_.set_timing_us(0, 0, 0);
    sim_.set_recording(0);
  }
  void write(uint32_t address, const Bytes& bytes) override {
    sim_.write_flash(address, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  void arm(const phase& p, fault f) override {
    armed_ = {&p, f, 0, {}, &sim_};
    sim_.set_transfer_hook(&hook, &armed_);
  }
  void disarm() override {
    sim_.set_transfer_hook(nullptr, nullptr);
    sim_.set_plugged(1);
    sim_.set_call_failures(0, 0);
    sim_.set_stuck_busy(0);
    sim_.set_jedec_id(0xEF4014);
    sim_.set_read_fault(armed_.p->address, 0);
  }

 private:
  struct armed {
    const phase* p = nullptr;
    fault f = fault::unplug;
    int seen = 0;
    std::function<void()> after;  // at the start of the next transfer
    vtxsim::Control* sim = nullptr;
  };

  static void hook(void* context, const uint8_t* sent, uint32_t length) {
    armed& a = *static_cast<armed*>(context);
    if (a.after) std::exchange(a.after, {})();
    if (!matches(*a.p, {sent, length}) || ++a.seen != a.p->nth) return;
    vtxsim::Control& sim = *a.sim;
    const uint32_t at = a.p->address;
    switch (a.f) {
      case fault::unplug: sim.schedule(0, VTXSIM_ACTION_UNPLUG); break;
      case fault::transfers_fail: sim.set_call_failures(0, 1); break;
      case fault::stuck_busy: sim.set_stuck_busy(1); break;
      case fault::other_id: sim.set_jedec_id(0x123456); break;
      case fault::wrong_bits:
        if (a.p->read) {
          sim.set_read_fault(at, 0x10);
          a.after = [&sim, at] { sim.set_read_fault(at, 0); };
        } else {
          a.after = [&sim, at] {
            uint8_t b = 0;
            sim.read_flash(at, &b, 1);
            b = static_cast<uint8_t>(b & ~bit_to_clear(at));
            sim.write_flash(at, &b, 1);
          };
        }
        break;
      case fault::backup_unwritable: break;
    }
  }

  test_support::WorkingFolder folder_{"tavrin-matrix-sim-"};
  std::unique_ptr<Adapter> adapter_;
  vtxsim::Control sim_;
  armed armed_;
};

class usb_adapter final : public programmer {
 public:
  usb_adapter() {
    fs::create_directories("dll");  // and no library in it: the built-in driver answers
    auto e = std::make_unique<ch341emu::emulated_ch341>([this](std::span<uint8_t> f) { to_chip(f); });
    emu_ = e.get();
    emu_->check_frames([this](std::span<const uint8_t> f) { return check(f); });
    ch341usb::use_transport(std::move(e));
    adapter_ = std::make_unique<Adapter>();
  }
  ~usb_adapter() override {
    adapter_.reset();
    ch341usb::use_transport(nullptr);
  }

  Adapter& adapter() override { return *adapter_; }
  Bytes flash(uint32_t address, uint32_t length) override {
    const auto c = chip_.contents().subspan(address, length);
    return {c.begin(), c.end()};
  }
  void fresh() override { chip_ = vtxsim::SpiFlashModel(); }
  void write(uint32_t address, const Bytes& bytes) override { chip_.write_raw(address, bytes); }
  void arm(const phase& p, fault f) override {
    armed_ = &p;
    fault_ = f;
    seen_ = 0;
  }
  void disarm() override {
    armed_ = nullptr;
    emu_->plug(true);
    chip_.set_stuck_busy(false);
    chip_.set_jedec_id(vtxsim::SpiFlashModel::kDefaultJedecId);
  }

 private:
  // Before the chip gets a frame; runs under the emulator's lock.
  frame_fault check(std::span<const uint8_t> frame) {
    if (armed_ == nullptr || !matches(*armed_, frame) || ++seen_ != armed_->nth) return frame_fault::none;
    switch (fault_) {
      case fault::unplug: return frame_fault::unplug;
      case fault::transfers_fail: return frame_fault::hang;
      case fault::stuck_busy: chip_.set_stuck_busy(true); break;
      case fault::other_id: chip_.set_jedec_id(0x123456); break;
      case fault::wrong_bits: strike_after_ = true; break;
      case fault::backup_unwritable: break;
    }
    return frame_fault::none;
  }

  void to_chip(std::span<uint8_t> f) {
    const uint32_t from = f.size() >= 4 ? address_of(f) : 0;  // before the answer replaces it
    chip_.frame(f.data(), f.size(), now_us_ += 10);
    if (!std::exchange(strike_after_, false)) return;
    const uint32_t at = armed_->address;
    if (armed_->read) {
      f[4 + (at - from)] ^= 0x10;
    } else {
      const uint8_t b = static_cast<uint8_t>(chip_.contents()[at] & ~bit_to_clear(at));
      chip_.write_raw(at, std::span<const uint8_t>(&b, 1));
    }
  }

  test_support::WorkingFolder folder_{"tavrin-matrix-usb-"};
  vtxsim::SpiFlashModel chip_;
  uint64_t now_us_ = 0;
  ch341emu::emulated_ch341* emu_ = nullptr;
  std::unique_ptr<Adapter> adapter_;
  const phase* armed_ = nullptr;
  fault fault_ = fault::unplug;
  int seen_ = 0;
  bool strike_after_ = false;
};

struct row {
  const phase& at;
  fault f;
  UpdateEnd reason;
};

const row kRows[] = {
    {kPresence, fault::unplug, UpdateEnd::no_chip},
    {kPresence, fault::transfers_fail, UpdateEnd::no_chip},
    {kPresence, fault::stuck_busy, UpdateEnd::no_chip},
    {kPresence, fault::other_id, UpdateEnd::no_chip},
    {kClipCheck, fault::unplug, UpdateEnd::adapter_lost},
    {kClipCheck, fault::transfers_fail, UpdateEnd::adapter_lost},
    {kClipCheck, fault::stuck_busy, UpdateEnd::clip_check_failed},
    {kClipCheck, fault::wrong_bits, UpdateEnd::clip_check_failed},
    {kBackup, fault::unplug, UpdateEnd::adapter_lost},
    {kBackup, fault::transfers_fail, UpdateEnd::adapter_lost},
    {kBackup, fault::stuck_busy, UpdateEnd::chip_busy},
    {kBackup, fault::backup_unwritable, UpdateEnd::backup_not_stored},
    {kBlockErase, fault::unplug, UpdateEnd::adapter_lost},
    {kBlockErase, fault::transfers_fail, UpdateEnd::adapter_lost},
    {kBlockErase, fault::stuck_busy, UpdateEnd::chip_busy},
    {kBlockErase, fault::wrong_bits, UpdateEnd::readback_differs},
    {kSectorErase, fault::unplug, UpdateEnd::adapter_lost},
    {kSectorErase, fault::transfers_fail, UpdateEnd::adapter_lost},
    {kSectorErase, fault::stuck_busy, UpdateEnd::chip_busy},
    {kSectorErase, fault::wrong_bits, UpdateEnd::target_id_differs},
    {kTargetByte, fault::unplug, UpdateEnd::adapter_lost},
    {kTargetByte, fault::transfers_fail, UpdateEnd::adapter_lost},
    {kTargetByte, fault::stuck_busy, UpdateEnd::chip_busy},
    {kTargetByte, fault::wrong_bits, UpdateEnd::target_id_differs},
    {kFirstPage, fault::unplug, UpdateEnd::adapter_lost},
    {kFirstPage, fault::transfers_fail, UpdateEnd::adapter_lost},
    {kFirstPage, fault::stuck_busy, UpdateEnd::chip_busy},
    {kFirstPage, fault::wrong_bits, UpdateEnd::readback_differs},
    {kMiddlePage, fault::unplug, UpdateEnd::adapter_lost},
    {kMiddlePage, fault::transfers_fail, UpdateEnd::adapter_lost},
    {kMiddlePage, fault::stuck_busy, UpdateEnd::chip_busy},
    {kMiddlePage, fault::wrong_bits, UpdateEnd::readback_differs},
    {kLastPage, fault::unplug, UpdateEnd::adapter_lost},
    {kLastPage, fault::transfers_fail, UpdateEnd::adapter_lost},
    {kLastPage, fault::stuck_busy, UpdateEnd::chip_busy},
    {kLastPage, fault::wrong_bits, UpdateEnd::readback_differs},
    {kReadBack, fault::unplug, UpdateEnd::adapter_lost},
    {kReadBack, fault::transfers_fail, UpdateEnd::adapter_lost},
    {kReadBack, fault::stuck_busy, UpdateEnd::readback_differs},
    {kReadBack, fault::wrong_bits, UpdateEnd::readback_differs},
    {kIdReadBack, fault::unplug, UpdateEnd::adapter_lost},
    {kIdReadBack, fault::transfers_fail, UpdateEnd::adapter_lost},
    {kIdReadBack, fault::stuck_busy, UpdateEnd::target_id_differs},
    {kIdReadBack, fault::wrong_bits, UpdateEnd::target_id_differs},
};

const char* fault_name(fault f) {
  static const char* const names[] = {"adapter unplugged", "transfers failing", "chip stuck busy",
                                      "wrong bits read back", "other JEDEC id", "backup not writable"};
  return names[static_cast<int>(f)];
}

enum class kind { virtual_programmer, usb_adapter };

class FaultMatrix : public ::testing::TestWithParam<kind> {
 protected:
  void SetUp() override {
    timing_.sleep = [](std::chrono::milliseconds) {};
    timing_.busy_bound = std::chrono::milliseconds(20);
    if (GetParam() == kind::virtual_programmer) {
      rig_ = std::make_unique<virtual_programmer>();
    } else {
      rig_ = std::make_unique<usb_adapter>();
    }
    worker_ = std::make_unique<DeviceWorker>(rig_->adapter(), jobs_, status_, timing_);
  }
  void TearDown() override {
    worker_.reset();
    rig_.reset();
  }

  // Passes until both the adapter and the chip are found again; the first pass
  // after a failed job may find the adapter gone.
  void reconnect() {
    ASSERT_TRUE(worker_->run_pass());
    for (int pass = 0; pass < 3 && !status_.chip_present.load(); ++pass) ASSERT_TRUE(worker_->run_pass());
    ASSERT_TRUE(status_.adapter_present.load());
    ASSERT_TRUE(status_.chip_present.load());
  }

  // Posts a job, runs the pass that takes it, and hands back its result.
  void run_job(DeviceJob job, device::DeviceRequest request, DeviceResult& result) {
    ASSERT_TRUE(jobs_.post(job, std::move(request)));
    ASSERT_TRUE(worker_->run_pass());
    ASSERT_TRUE(jobs_.ended());
    std::optional<DeviceResult> end = jobs_.take_end();
    ASSERT_TRUE(end.has_value());
    result = std::move(*end);
  }

  device::WorkerTiming timing_;
  DeviceMailbox jobs_;
  DeviceStatus status_;
  std::unique_ptr<programmer> rig_;
  std::unique_ptr<DeviceWorker> worker_;
};

TEST_P(FaultMatrix, NoRowEndsInSuccessOrLosesTheOldFirmware) {
  programmer& rig = *rig_;
  const std::string image_path = fs::absolute("fw.bin").string();
  std::ofstream(image_path, std::ios::binary).write(reinterpret_cast<const char*>(kImage.data()),
                                                    static_cast<std::streamsize>(kImage.size()));
  for (const row& r : kRows) {
    SCOPED_TRACE(testing::Message() << r.at.name << ", " << fault_name(r.f));
    rig.fresh();
    rig.write(device::kTargetIdAddress + 1, kSectorData);
    fs::remove_all("Data");
    reconnect();
    const Bytes old = rig.flash(0, device::kClipCheckLength);

    rig.arm(r.at, r.f);
    if (r.f == fault::backup_unwritable) {
      fs::create_directories("Data");
      std::ofstream("Data/Backup") << "a file where the folder goes";
    }
    DeviceResult updated;
    run_job(DeviceJob::update, {image_path, kTarget}, updated);

    EXPECT_FALSE(updated.succeeded());
    EXPECT_EQ(updated.end, r.reason);
    if (r.at.before_erase) {
      EXPECT_EQ(rig.flash(0, device::kClipCheckLength), old) << "the flash lost its old contents";
    } else {
      const std::string backup = updated.backup_path;
      Bytes kept = read_file(backup);
      kept.resize(device::kClipCheckLength, 0xFF);
      EXPECT_TRUE(kept == old) << "the backup lost what the erases cleared";
      EXPECT_NE(backup.find("-id51"), std::string::npos) << backup;
    }

    // The worker serves on: once the fault is gone, the next passes find the
    // adapter and the chip again and an auto-detect reads the chip.
    rig.disarm();
    fs::remove_all("Data");
    reconnect();
    DeviceResult detected;
    run_job(DeviceJob::auto_detect, {}, detected);
    EXPECT_EQ(detected.target_id, rig.flash(0x010000, 1)[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(BothProgrammers, FaultMatrix, ::testing::Values(kind::virtual_programmer, kind::usb_adapter),
                         [](const auto& param_info) {
                           return param_info.param == kind::virtual_programmer ? "VirtualProgrammer" : "UsbAdapter";
                         });

}  // namespace
