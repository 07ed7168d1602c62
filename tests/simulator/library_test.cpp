// The virtual programmer library through its exports, loaded as a program would.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "vtxsim_client.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A private copy of the library in a temporary folder. Each copy is a file of its
// own, so the loader gives it a state of its own.
class LoadedCopy {
 public:
  // Copies the built library to `folder / name`, loads that copy and binds `sim` to its exports.
  // copy_file refuses a target that already exists, so copies in the same folder need different
  // names. A failed load or bind throws, which fails the test before any call goes through an
  // unbound `sim`.
  explicit LoadedCopy(const fs::path& folder, const std::string& name = "CH341DLL.DLL") {
    path_ = folder / name;
    fs::copy_file(VTXSIM_LIBRARY, path_);
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr || !sim.bind(handle_)) throw std::runtime_error("cannot load " + path_.string());
  }
  ~LoadedCopy() { unload(); }
  // Nulling the handle makes a second call harmless, so a test may unload early and the destructor
  // still runs. `sim` must not be used after this, because its functions live in the library.
  void unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }
  vtxsim::Control sim;

 private:
  fs::path path_;
  void* handle_ = nullptr;
};

// Each test gets its own folder and its own loaded copy, so plug state, chip contents and recorded
// calls cannot pass from one test to the next.
class VtxsimLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the load, so that a value from the surrounding shell cannot reach this copy.
    unsetenv("VTXSIM_FLASH_FILE");
    lib_ = std::make_unique<LoadedCopy>(dir_);
    // With zero times, programs and erases finish at once and tests can read back without waiting.
    // Tests about the busy state set times of their own.
    lib_->sim.set_timing_us(0, 0, 0);
  }
  void TearDown() override {
    // Unloaded here, while `folder_` still exists; members are destroyed only after TearDown.
    lib_.reset();
    unsetenv("VTXSIM_FLASH_FILE");
  }

  vtxsim::Control& sim() { return lib_->sim; }

  // SPI is full duplex: the received bytes replace the sent ones in the same buffer. The call's
  // result is dropped, so a failed transfer shows as the bytes coming back exactly as sent.
  Bytes transfer(Bytes bytes, uint32_t index = 0) {
    sim().stream_spi4(index, 0x80, static_cast<uint32_t>(bytes.size()), bytes.data());
    return bytes;
  }

  // Must stay above `dir_`, which is initialized from it.
  test_support::TempFolder folder_{"tavrin-vtxsim-"};
  fs::path dir_ = folder_.path();
  std::unique_ptr<LoadedCopy> lib_;
};

TEST_F(VtxsimLibrary, AdapterCallsAnswerForIndexZeroOnly) {
  EXPECT_GT(sim().open_device(0), 0);
  EXPECT_LT(sim().open_device(1), 0);
  EXPECT_EQ(sim().set_stream(0, 0x81), 1);
  EXPECT_EQ(sim().set_stream(1, 0x81), 0);
  // The first byte is clocked in while the opcode 0x9F goes out and so carries no answer; the ID
  // EF 40 14 follows.
  EXPECT_EQ(transfer({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x14}));
  EXPECT_EQ(transfer({0x9F, 0, 0, 0}, 1), (Bytes{0x9F, 0, 0, 0}));
}

TEST_F(VtxsimLibrary, UnpluggedAdapterFailsAndLeavesTheBuffer) {
  sim().set_plugged(0);
  EXPECT_LT(sim().open_device(0), 0);
  EXPECT_EQ(sim().set_stream(0, 0x81), 0);
  Bytes buffer = {0x9F, 1, 2, 3};
  EXPECT_EQ(sim().stream_spi4(0, 0x80, 4, buffer.data()), 0);
  EXPECT_EQ(buffer, (Bytes{0x9F, 1, 2, 3}));

  sim().set_plugged(1);
  EXPECT_GT(sim().open_device(0), 0);
  EXPECT_EQ(transfer({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x14}));
}

// A failing cable: the adapter still opens, but the calls that it fails leave the
// buffer as it was and never reach the chip; reset mends it.
TEST_F(VtxsimLibrary, FailingCallsLeaveTheAdapterPluggedAndTheChipUntouched) {
  struct Case {
    int32_t set_stream_fails, stream_fails;
  };
  // Both flags are set anew in each round, so {0, 1} also shows that the set_stream failure of {1,
  // 0} is gone.
  for (const Case& c : {Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.set_stream_fails << "/" << c.stream_fails);
    sim().set_call_failures(c.set_stream_fails, c.stream_fails);
    EXPECT_GT(sim().open_device(0), 0);
    EXPECT_EQ(sim().set_stream(0, 0x81), c.set_stream_fails ? 0 : 1);
    Bytes buffer = {0x9F, 1, 2, 3};
    EXPECT_EQ(sim().stream_spi4(0, 0x80, 4, buffer.data()), c.stream_fails ? 0 : 1);
    EXPECT_EQ(buffer, c.stream_fails ? (Bytes{0x9F, 1, 2, 3}) : (Bytes{0xFF, 0xEF, 0x40, 0x14}));
    if (c.stream_fails) {
      // Write Enable and a block erase at 0, sent over the failing stream. Both checks below are
      // needed: a Write Enable that got through alone would leave the latch set, while the pair
      // together would clear the latch again but leave FF in the first bytes.
      transfer({0x06});
      transfer({0xD8, 0, 0, 0});
      EXPECT_EQ(sim().write_enabled(), 0);
      Bytes first(4);
      sim().read_flash(0, first.data(), 4);
      EXPECT_NE(first, Bytes(4, 0xFF)) << "the erase reached the chip";
    }
  }
  sim().reset();
  EXPECT_EQ(sim().set_stream(0, 0x81), 1);
  EXPECT_EQ(transfer({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x14}));
}

TEST_F(VtxsimLibrary, ReplugPowerCyclesTheChip) {
  // A block erase of 4,000,000,000 us lasts over an hour, so only the power cycle can end the busy
  // state within the test.
  sim().set_timing_us(0, 0, 4000000000u);
  transfer({0x06});
  transfer({0xD8, 0, 0, 0});
  EXPECT_EQ(sim().is_busy(), 1);
  sim().set_plugged(0);
  sim().set_plugged(1);
  EXPECT_EQ(sim().is_busy(), 0);
  // Now the latch alone, with no erase running: losing power must drop it too.
  transfer({0x06});
  sim().set_plugged(0);
  sim().set_plugged(1);
  EXPECT_EQ(sim().write_enabled(), 0);
}

TEST_F(VtxsimLibrary, OpenResultOverrideAndChipAbsence) {
  for (int64_t r : {int64_t{0}, int64_t{-5}, int64_t{7}}) {
    sim().set_open_result(1, r);
    EXPECT_EQ(sim().open_device(0), r);
  }
  sim().set_open_result(0, 0);
  EXPECT_EQ(sim().open_device(0), 0x100);

  // Without a chip the transfer still succeeds and reads FF, unlike an unplugged adapter, which
  // leaves the buffer as sent.
  sim().set_chip_present(0);
  EXPECT_EQ(transfer({0x9F, 0, 0, 0}), Bytes(4, 0xFF));
  sim().set_chip_present(1);
  sim().set_jedec_id(0x123456);
  EXPECT_EQ(transfer({0x9F, 0, 0, 0}), (Bytes{0xFF, 0x12, 0x34, 0x56}));
}

TEST_F(VtxsimLibrary, RecordsEveryCallWithItsBytes) {
  // Starts the record at index 0, whatever the fixture's set-up has left in it.
  sim().clear_calls();
  sim().open_device(0);
  sim().set_stream(0, 0x81);
  transfer({0x03, 0x01, 0x00, 0x00, 0x00, 0x00});
  ASSERT_EQ(sim().call_count(), 3u);
  vtxsim_call c{};
  ASSERT_EQ(sim().get_call(0, &c), 1);
  EXPECT_EQ(c.function, VTXSIM_FN_OPEN_DEVICE);
  EXPECT_EQ(c.result, 0x100);
  ASSERT_EQ(sim().get_call(1, &c), 1);
  EXPECT_EQ(c.function, VTXSIM_FN_SET_STREAM);
  EXPECT_EQ(c.arg, 0x81u);
  EXPECT_EQ(c.result, 1);
  ASSERT_EQ(sim().get_call(2, &c), 1);
  EXPECT_EQ(c.function, VTXSIM_FN_STREAM_SPI4);
  EXPECT_EQ(c.arg, 0x80u);
  EXPECT_EQ(c.length, 6u);
  EXPECT_EQ(sim().get_call(3, &c), 0);

  Bytes sent(6), received(6);
  // The third-from-last argument picks the direction: 0 for the bytes sent, 1 for those received.
  // The received side has four FF for the opcode and address, then the cells 0x010000 (51) and
  // 0x010001 (FF).
  EXPECT_EQ(sim().get_call_data(2, 0, sent.data(), 6), 6u);
  EXPECT_EQ(sim().get_call_data(2, 1, received.data(), 6), 6u);
  EXPECT_EQ(sent, (Bytes{0x03, 0x01, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(received, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x51, 0xFF}));
  EXPECT_EQ(sim().get_call_data(1, 0, sent.data(), 6), 0u);
  // With no buffer the call still returns the full length, so a caller can ask for the size first.
  EXPECT_EQ(sim().get_call_data(2, 0, nullptr, 0), 6u);

  // Recording off stops the call list but not the transfer counter: the count stays at 3 calls
  // while the transfers go from 1 to 2.
  sim().set_recording(0);
  transfer({0x06});
  EXPECT_EQ(sim().call_count(), 3u);
  EXPECT_EQ(sim().transfer_count(), 2u);
  sim().clear_calls();
  EXPECT_EQ(sim().call_count(), 0u);
}

TEST_F(VtxsimLibrary, ScheduledActionsTakeEffectAtTheirTransfer) {
  // The number is how many transfers pass before the action, counted from the schedule call: 2
  // acts at the third. The failed third transfer counts as well, or the replug at 3 would come one
  // transfer too late.
  sim().schedule(2, VTXSIM_ACTION_UNPLUG);
  sim().schedule(3, VTXSIM_ACTION_REPLUG);
  EXPECT_NE(transfer({0x9F, 0, 0, 0})[1], 0);      // 1st: before
  EXPECT_NE(transfer({0x9F, 0, 0, 0})[1], 0);      // 2nd
  EXPECT_EQ(transfer({0x9F, 0, 0, 0})[1], 0);      // 3rd: unplugged, buffer left
  EXPECT_EQ(transfer({0x9F, 0, 0, 0})[1], 0xEF);   // 4th: back

  sim().schedule(0, VTXSIM_ACTION_STICK_BUSY);
  EXPECT_EQ(transfer({0x05, 0})[1] & 1, 1);
  sim().schedule(1, VTXSIM_ACTION_UNSTICK);
  EXPECT_EQ(transfer({0x05, 0})[1] & 1, 1);
  EXPECT_EQ(transfer({0x05, 0})[1] & 1, 0);
}

TEST_F(VtxsimLibrary, TransferHookSeesTheBytesBeforeTheChipAndMayUseTheControls) {
  struct Ctx {
    vtxsim::Control* sim;
    Bytes seen;
  } ctx{&sim(), {}};
  // The hook has no captures, since it must convert to a plain function pointer; its state travels
  // through the void pointer. It changes the ID from inside the transfer, and the same transfer
  // must already answer with the new one.
  sim().set_transfer_hook(
      [](void* p, const uint8_t* sent, uint32_t length) {
        auto* x = static_cast<Ctx*>(p);
        x->seen.assign(sent, sent + length);
        x->sim->set_jedec_id(0x5E6014);
      },
      &ctx);
  EXPECT_EQ(transfer({0x9F, 0, 0, 0}), (Bytes{0xFF, 0x5E, 0x60, 0x14}));
  EXPECT_EQ(ctx.seen, (Bytes{0x9F, 0, 0, 0}));
  // `ctx` is a local, so the hook goes before the library could call it with a dead pointer.
  sim().set_transfer_hook(nullptr, nullptr);
}

TEST_F(VtxsimLibrary, RawAccessAndResetToTheFreshTransmitter) {
  const Bytes data = {1, 2, 3};
  // 0xFFFFF is the last cell of the 1 MiB chip: 1 lands there, 2 and 3 at addresses 0 and 1.
  EXPECT_EQ(sim().write_flash(0xFFFFF, data.data(), 3), 3u);  // wraps
  Bytes back(3);
  sim().read_flash(0xFFFFF, back.data(), 3);
  EXPECT_EQ(back, data);
  sim().fill_flash(0x010000, 1, 0x22);
  sim().set_read_fault(0x010000, 0x01);
  // The fault flips bits on the way out: 0x22 ^ 0x01 = 0x23.
  EXPECT_EQ(transfer({0x03, 0x01, 0x00, 0x00, 0x00})[4], 0x23);

  sim().set_plugged(0);
  sim().set_jedec_id(0);
  sim().reset();
  EXPECT_GT(sim().open_device(0), 0);
  EXPECT_EQ(transfer({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x14}));
  // 0x51 proves two things at once: the fill is undone, and the fault is gone, which would have
  // given 0x50.
  EXPECT_EQ(transfer({0x03, 0x01, 0x00, 0x00, 0x00})[4], 0x51);
  EXPECT_EQ(sim().call_count(), 3u);  // the record starts afresh at reset
}

TEST_F(VtxsimLibrary, DatasheetTimingAtLoadAndAfterReset) {
  // The fixture's copy already has its times set to zero, so the values at load need a second,
  // untouched copy.
  LoadedCopy fresh(dir_, "fresh.so");
  uint32_t pp = 0, se = 0, be = 0;
  fresh.sim.get_timing_us(&pp, &se, &be);
  EXPECT_EQ(pp, VTXSIM_PAGE_PROGRAM_US);
  EXPECT_EQ(se, VTXSIM_SECTOR_ERASE_US);
  EXPECT_EQ(be, VTXSIM_BLOCK_ERASE_US);
  EXPECT_EQ(pp, 700u);
  EXPECT_EQ(se, 45000u);
  EXPECT_EQ(be, 150000u);

  sim().get_timing_us(&pp, &se, &be);
  EXPECT_EQ(be, 0u);  // as the fixture set it
  // Reset brings back the datasheet times, not the fixture's zeros; a test that erases after a
  // reset has to set them again.
  sim().reset();
  sim().get_timing_us(&pp, &se, &be);
  EXPECT_EQ(be, 150000u);
}

TEST_F(VtxsimLibrary, SaveAndLoadWholeChipImages) {
  const std::string file = (dir_ / "chip.bin").string();
  sim().fill_flash(0, 16, 0x77);
  ASSERT_EQ(sim().save_flash(file.c_str()), 1);
  // Puts the factory contents back, so the 0x77 read below can only come from the file.
  sim().reset();
  ASSERT_EQ(sim().load_flash(file.c_str()), 1);
  EXPECT_EQ(transfer({0x03, 0, 0, 0, 0})[4], 0x77);
  EXPECT_EQ(sim().load_flash((dir_ / "none.bin").c_str()), 0);
  EXPECT_EQ(sim().save_flash(nullptr), 0);
}

// With VTXSIM_FLASH_FILE a virtual transmitter keeps its firmware from one run
// (one load of the library) to the next.
TEST_F(VtxsimLibrary, FlashFileKeepsTheChipBetweenLoads) {
  const std::string file = (dir_ / "vtx.bin").string();
  // Set after the fixture's copy was loaded; `first` and `second` are the copies loaded with it in
  // place.
  setenv("VTXSIM_FLASH_FILE", file.c_str(), 1);
  {
    LoadedCopy first(dir_, "first.so");
    first.sim.set_timing_us(0, 0, 0);
    EXPECT_FALSE(fs::exists(file));  // nothing changed yet
    Bytes we = {0x06};
    first.sim.stream_spi4(0, 0x80, 1, we.data());
    Bytes program = {0x02, 0x01, 0x00, 0x00, 0x07};
    first.sim.stream_spi4(0, 0x80, 5, program.data());
    first.sim.open_device(0);  // the program's next pass
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 1u << 20);

    // No open_device follows this change, so only the save at unload can carry it to `second`.
    first.sim.fill_flash(0x20, 1, 0x00);
    first.unload();  // saved once more on the way out
  }
  LoadedCopy second(dir_, "second.so");
  Bytes read = {0x03, 0x01, 0x00, 0x00, 0x00};
  second.sim.stream_spi4(0, 0x80, 5, read.data());
  // Programming only clears bits, so 0x07 over the factory 0x51 leaves 0x01.
  EXPECT_EQ(read[4], 0x07 & 0x51);
  Bytes cell(1);
  second.sim.read_flash(0x20, cell.data(), 1);
  EXPECT_EQ(cell[0], 0x00);
}

}  // namespace
