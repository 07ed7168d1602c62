// Dispatch, the auto-detect job and the update job, through the real binding and
// the virtual programmer.
#include <numeric>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "sim_fixture.h"

namespace devtest {
namespace {

using Bytes = std::vector<uint8_t>;

uint16_t sum16(const Bytes& bytes) {
  return static_cast<uint16_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// The image as it lands in the chip: whole pages, 0xFF past the image's end.
Bytes padded(const Bytes& image) {
  Bytes out = image;
  out.resize((image.size() + 255) / 256 * 256, 0xFF);
  return out;
}

bool is_program_or_erase(const Transfer& t) {
  return t.opcode() == 0x02 || t.opcode() == 0xD8 || t.opcode() == 0x20;
}

class DeviceJobs : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    connect();
  }
};

// With no job posted a pass runs its presence tests and leaves the mailbox idle.
// (The word under the typed mailbox only ever holds a job, the idle word or the
// stop; what a pass does with any other value is the mailbox's own test.)
TEST_F(DeviceJobs, APassWithNoJobOnlyTestsPresence) {
  for (int pass = 0; pass < 3; ++pass) {
    sim_.clear_calls();
    EXPECT_TRUE(worker().run_pass());
    EXPECT_FALSE(jobs_.pending().has_value());
    EXPECT_FALSE(jobs_.take_end().has_value());
    ASSERT_EQ(transfers().size(), 1u);  // the presence test's id read only
    EXPECT_EQ(transfers()[0].opcode(), 0x9F);
  }
}

TEST_F(DeviceJobs, StopWhileIdleEndsAfterThePresenceTests) {
  jobs_.post_stop();
  sim_.clear_calls();
  EXPECT_FALSE(worker().run_pass());
  EXPECT_TRUE(jobs_.stop_posted());
  const auto c = calls();
  ASSERT_EQ(c.size(), 4u);  // open, then the id read's three calls
  EXPECT_EQ(c[0].function, VTXSIM_FN_OPEN_DEVICE);
  EXPECT_EQ(transfers()[0].opcode(), 0x9F);
}

TEST_F(DeviceJobs, AutoDetectReadsTheTargetIdByte) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    int expected;
  };
  const Case cases[] = {
      {"fresh transmitter", [] {}, 0x51},
      {"erased sector", [this] { sim_.fill_flash(0x010000, 4096, 0xFF); }, 255},
      {"id 0", [this] { sim_.fill_flash(0x010000, 1, 0x00); }, 0},
      {"id 0x80", [this] { sim_.fill_flash(0x010000, 1, 0x80); }, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    auto_detect();
    EXPECT_EQ(result_.target_id, c.expected);
    EXPECT_EQ(result_.end, UpdateEnd::none);
    const auto t = transfers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].sent.size(), 16u);
    EXPECT_EQ(Bytes(t[1].sent.begin(), t[1].sent.begin() + 5), (Bytes{0x03, 0x01, 0x00, 0x00, 0x00}));
  }
}

// A whole update on the wire, with each busy wait seeing the chip busy once.
TEST_F(DeviceJobs, UpdateSendsExactlyTheseTransactions) {
  sim_.set_busy_reads(1);
  const Bytes image = pattern_image(257);
  update(image, 0x2A);
  EXPECT_TRUE(result_.succeeded());
  EXPECT_EQ(result_.end, UpdateEnd::success);
  EXPECT_EQ(result_.address, 0u);
  EXPECT_EQ(result_.target_id, std::nullopt);

  struct Expected {
    Bytes head;  // the bytes the command places
    std::size_t length;
  };
  const Expected wait_busy = {{0x05, 0x00}, 2};
  std::vector<Expected> expected = {
      {Bytes(6, 0x9F), 6},  // the pass's presence test
      {{0x05, 0x00}, 2},    // the chip is idle before it is read
  };
  // The clip check reads the image area and the target id byte twice, in 2 KiB
  // pieces; the data positions go out as 0x00 the first time and 0xFF the second.
  for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    for (uint32_t at = 0; at < kClipCheckLength; at += kClipCheckPiece) {
      const uint32_t n = std::min(kClipCheckPiece, kClipCheckLength - at);
      expected.push_back({{0x03, static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8), 0x00, fill}, 4 + n});
    }
  }
  // The status register, read once after the backup; no protection bit is set,
  // so nothing is written to it.
  expected.push_back({{0x05, 0x00}, 2});
  expected.insert(expected.end(), {
      {{0x06}, 1}, {{0xD8, 0x00, 0x00, 0x00}, 4}, wait_busy, wait_busy, {{0x04}, 1},
      {{0x06}, 1}, {{0x20, 0x01, 0x00, 0x00}, 4}, wait_busy, wait_busy, {{0x04}, 1},
      {{0x06}, 1}, {{0x02, 0x01, 0x00, 0x00, 0x2A}, 5}, {{0x04}, 1}, wait_busy, wait_busy,
  });
  const Bytes pages = padded(image);
  for (uint32_t p = 0; p < 2; ++p) {
    Bytes program = {0x02, 0x00, static_cast<uint8_t>(p), 0x00};
    program.insert(program.end(), pages.begin() + p * 256, pages.begin() + (p + 1) * 256);
    expected.insert(expected.end(), {{{0x06}, 1}, {program, 260}, {{0x04}, 1}, wait_busy, wait_busy});
  }
  expected.push_back({{0x03, 0x00, 0x00, 0x00, 0x00}, 260});
  expected.push_back({{0x03, 0x00, 0x01, 0x00, 0x00}, 260});
  expected.push_back({{0x03, 0x01, 0x00, 0x00, 0x00}, 16});

  const auto t = transfers();
  ASSERT_EQ(t.size(), expected.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    ASSERT_EQ(t[i].sent.size(), expected[i].length) << "transaction " << i;
    EXPECT_EQ(Bytes(t[i].sent.begin(), t[i].sent.begin() + static_cast<std::ptrdiff_t>(expected[i].head.size())),
              expected[i].head)
        << "transaction " << i;
  }
  // Each transaction is the three calls, all on device index 0.
  const auto c = calls();
  EXPECT_EQ(c.size(), 1 + 3 * t.size());
  for (std::size_t i = 1; i < c.size(); i += 3) {
    EXPECT_EQ(c[i].function, VTXSIM_FN_SET_STREAM);
    EXPECT_EQ(c[i].arg, 0x81u);
    EXPECT_EQ(c[i + 1].function, VTXSIM_FN_STREAM_SPI4);
    EXPECT_EQ(c[i + 1].arg, 0x80u);
    EXPECT_EQ(c[i + 2].arg, 0x80u);
  }
}

TEST_F(DeviceJobs, UpdateWritesImagesOfEverySizeAndVerifies) {
  for (std::size_t size : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257},
                           std::size_t{700}, std::size_t{65535}, std::size_t{65536}}) {
    SCOPED_TRACE(size);
    sim_.reset();
    sim_.set_timing_us(0, 0, 0);
    sim_.fill_flash(0x011000, 4096, 0x33);  // beyond the target-id sector: left alone
    const Bytes image = pattern_image(size, static_cast<uint32_t>(size));
    update(image, 0x2A);

    EXPECT_TRUE(result_.succeeded());
    const int pages = static_cast<int>((size + 255) / 256);
    EXPECT_EQ(report().pages, pages);
    EXPECT_EQ(report().image_size, size);
    Bytes area = padded(image);
    area.resize(65536, 0xFF);
    EXPECT_EQ(flash(0, 65536), area);
    Bytes sector(4096, 0xFF);
    sector[0] = 0x2A;
    EXPECT_EQ(flash(0x010000, 4096), sector);
    EXPECT_EQ(flash(0x011000, 4096), Bytes(4096, 0x33));
    EXPECT_EQ(report().write_sum, sum16(padded(image)));
    EXPECT_EQ(report().read_sum, report().write_sum);

    int programs = 0;
    int reads = 0;
    for (const Transfer& t : transfers()) {
      programs += t.opcode() == 0x02 && t.sent.size() == 260;
      reads += t.opcode() == 0x03 && t.sent.size() == 260;
    }
    EXPECT_EQ(programs, pages);
    EXPECT_EQ(reads, pages);
  }
}

TEST_F(DeviceJobs, OneByteImageSumsItsFillBytes) {
  update({0x3C}, 7);
  EXPECT_TRUE(result_.succeeded());
  EXPECT_EQ(report().write_sum, (0x3C + 65025) % 65536);
  Bytes page(256, 0xFF);
  page[0] = 0x3C;
  EXPECT_EQ(flash(0, 256), page);
}

TEST_F(DeviceJobs, EmptyImageErasesWritesTheIdAndSucceeds) {
  std::vector<double> seen;
  struct Ctx {
    DeviceStatus* status;
    std::vector<double>* seen;
  } ctx{&status_, &seen};
  sim_.set_transfer_hook(
      [](void* c, const uint8_t*, uint32_t) {
        auto* x = static_cast<Ctx*>(c);
        x->seen->push_back(x->status->percent.load());
      },
      &ctx);
  status_.percent.store(42.0);
  update({}, 0x10);
  EXPECT_TRUE(result_.succeeded());
  EXPECT_EQ(report().pages, 0);
  EXPECT_EQ(report().write_sum, 0);
  EXPECT_EQ(report().read_sum, 0);
  EXPECT_EQ(status_.percent.load(), 0.0);
  EXPECT_EQ(flash(0, 65536), Bytes(65536, 0xFF));
  EXPECT_EQ(flash(0x010000, 2), (Bytes{0x10, 0xFF}));
  for (const Transfer& t : transfers()) EXPECT_NE(t.sent.size(), 260u);
  // The presence test ran before the job set percent to 0.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], 0.0);
}

TEST_F(DeviceJobs, TargetIdOutsideAByteIsWrittenAs0xFF) {
  for (int id : {-1, 256, 300}) {
    update(pattern_image(10), id);
    EXPECT_TRUE(result_.succeeded()) << id;
    EXPECT_EQ(flash(0x010000, 1), Bytes{0xFF}) << id;
  }
}

// percent before each page's work, in the image write and in the read-back.
TEST_F(DeviceJobs, PercentStepsPerPage) {
  struct Case {
    std::size_t size;
    std::vector<double> write, read;  // leading values
    std::size_t pages;
  };
  const Case cases[] = {
      {0, {}, {}, 0},
      {1, {1.0}, {51.0}, 1},
      {512, {1.0, 26.0}, {51.0, 76.0}, 2},
      {513, {1.0, 17.5, 34.0}, {51.0, 67.5, 84.0}, 3},
      {65536, {1.0, 1.0, 1.0, 1.5, 1.5, 1.5, 2.0, 2.0, 2.5}, {51.0, 51.0, 51.0, 51.5}, 256},
  };
  struct Ctx {
    DeviceStatus* status;
    std::vector<double> write, read, other;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Ctx ctx{&status_, {}, {}, {}};
    sim_.set_transfer_hook(
        [](void* p, const uint8_t* sent, uint32_t length) {
          auto* x = static_cast<Ctx*>(p);
          const double v = x->status->percent.load();
          if (length == 260 && sent[0] == 0x02) {
            x->write.push_back(v);
          } else if (length == 260 && sent[0] == 0x03) {
            x->read.push_back(v);
          } else if (sent[0] == 0xD8 || sent[0] == 0x20 || (sent[0] == 0x02 && length == 5) ||
                     (sent[0] == 0x03 && length != 260 && length != 16)) {
            x->other.push_back(v);  // the clip check, the erases and the target id byte
          }
        },
        &ctx);
    update(pattern_image(c.size), 1);
    sim_.set_transfer_hook(nullptr, nullptr);

    ASSERT_EQ(ctx.write.size(), c.pages);
    ASSERT_EQ(ctx.read.size(), c.pages);
    for (std::size_t i = 0; i < c.write.size(); ++i) EXPECT_EQ(ctx.write[i], c.write[i]) << "write " << i;
    for (std::size_t i = 0; i < c.read.size(); ++i) EXPECT_EQ(ctx.read[i], c.read[i]) << "read " << i;
    ASSERT_EQ(ctx.other.size(), 3u + 2 * ((kClipCheckLength + kClipCheckPiece - 1) / kClipCheckPiece));
    for (double v : ctx.other) EXPECT_EQ(v, 0.0);
    if (c.pages > 0) {
      EXPECT_TRUE(std::is_sorted(ctx.write.begin(), ctx.write.end()));
      EXPECT_TRUE(std::is_sorted(ctx.read.begin(), ctx.read.end()));
      if (c.pages == 256) {
        EXPECT_EQ(ctx.write.back(), 50.5);
        EXPECT_EQ(ctx.read.back(), 100.5);
      }
      EXPECT_EQ(status_.percent.load(), ctx.read.back());
    } else {
      EXPECT_EQ(status_.percent.load(), 0.0);
    }
    EXPECT_TRUE(result_.succeeded());
  }
}

// Files that cannot be written whole end the job before any flash command.
TEST_F(DeviceJobs, UnwritableImagesAreRefusedBeforeAnyFlashCommand) {
  struct Case {
    const char* name;
    std::function<std::string()> path;
    UpdateEnd reason;
  };
  const Case cases[] = {
      {"65,537 bytes", [this] { return folder_->write_file("big.bin", pattern_image(65537)); }, UpdateEnd::image_too_large},
      {"1 MiB", [this] { return folder_->write_file("huge.bin", Bytes(1 << 20, 0)); }, UpdateEnd::image_too_large},
      {"missing", [] { return std::string("no/such/file.bin"); }, UpdateEnd::image_unreadable},
      {"a folder", [this] { return folder_->path().string(); }, UpdateEnd::image_unreadable},
      {"empty path", [] { return std::string(); }, UpdateEnd::image_unreadable},
#ifndef _WIN32
      // With no writer, a plain open of a FIFO would hold the worker for good.
      {"a FIFO", [this] {
         const fs::path fifo = folder_->path() / "fifo.bin";
         if (!fs::exists(fifo)) ::mkfifo(fifo.c_str(), 0600);
         return fifo.string();
       }, UpdateEnd::image_unreadable},
#endif
  };
  const Bytes before = flash(0, 0x20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_.percent.store(77.0);
    post(DeviceJob::update, {c.path(), 0x2A});
    run_job_pass();
    EXPECT_FALSE(result_.succeeded());
    EXPECT_EQ(result_.end, c.reason);
    EXPECT_EQ(status_.percent.load(), 0.0);
    ASSERT_EQ(transfers().size(), 1u);  // the presence test's id read only
    EXPECT_EQ(flash(0, 0x20000), before);
    EXPECT_FALSE(fs::exists("Data/Backup"));
  }
  // The worker goes on serving its mailbox.
  update(pattern_image(300), 9);
  EXPECT_TRUE(result_.succeeded());
}

// The sums alone cannot tell these read-backs from good ones.
TEST_F(DeviceJobs, AnyByteReadingBackWrongFails) {
  struct Fault {
    uint32_t address;
    uint8_t mask;
  };
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    bool sums_equal;
    UpdateEnd reason;
    uint32_t address;  // the first that differs
  };
  // Image of 0x40 bytes: 0x40^0x01 = 0x41 (+1), 0x40^0x7F = 0x3F (-1).
  const Case cases[] = {
      {"two errors that cancel in the sum", {{10, 0x01}, {600, 0x7F}}, true, UpdateEnd::readback_differs, 10},
      {"one wrong byte", {{300, 0x04}}, false, UpdateEnd::readback_differs, 300},
      {"a fill byte past the image", {{1000, 0x80}}, false, UpdateEnd::readback_differs, 1000},
      {"the target id byte", {{0x010000, 0x01}}, true, UpdateEnd::target_id_differs, 0x010000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Fault& f : c.faults) sim_.set_read_fault(f.address, f.mask);
    update(Bytes(900, 0x40), 0x2A);
    EXPECT_FALSE(result_.succeeded());
    EXPECT_EQ(result_.end, c.reason);
    EXPECT_EQ(result_.address, c.address);
    EXPECT_EQ(report().write_sum == report().read_sum, c.sums_equal);
    for (const Fault& f : c.faults) sim_.set_read_fault(f.address, 0);
  }
  update(Bytes(900, 0x40), 0x2A);
  EXPECT_TRUE(result_.succeeded());
}

// A chip that never finishes one operation: the job sends Write Disable, programs
// and erases nothing more, fails, and the worker serves the next job.
TEST_F(DeviceJobs, StuckBusyChipFailsTheUpdateWithinTheBound) {
  timing_.busy_bound = milliseconds(20);
  struct Case {
    const char* name;
    Bytes stuck_after;  // the chip sticks in the operation these bytes start
  };
  const Case cases[] = {
      {"block erase", {0xD8, 0x00, 0x00, 0x00}},
      {"sector erase", {0x20, 0x01, 0x00, 0x00}},
      {"target id byte", {0x02, 0x01, 0x00, 0x00}},
      {"third page", {0x02, 0x00, 0x02, 0x00}},
  };
  struct Ctx {
    vtxsim::Control* sim;
    Bytes match;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ctx ctx{&sim_, c.stuck_after};
    sim_.set_transfer_hook(
        [](void* p, const uint8_t* sent, uint32_t length) {
          auto* x = static_cast<Ctx*>(p);
          if (length >= 4 && std::equal(x->match.begin(), x->match.end(), sent)) {
            x->sim->schedule(1, VTXSIM_ACTION_STICK_BUSY);  // after this command is taken
          }
        },
        &ctx);
    update(pattern_image(1024), 0x2A);
    sim_.set_transfer_hook(nullptr, nullptr);
    EXPECT_FALSE(result_.succeeded());
    EXPECT_EQ(result_.end, UpdateEnd::chip_busy);

    const auto t = transfers();
    std::size_t onset = 0;
    auto starts_stuck_op = [&](const Transfer& x) {
      return x.sent.size() >= c.stuck_after.size() &&
             std::equal(c.stuck_after.begin(), c.stuck_after.end(), x.sent.begin());
    };
    while (onset < t.size() && !starts_stuck_op(t[onset])) ++onset;
    ASSERT_LT(onset, t.size());
    for (std::size_t i = onset + 1; i < t.size(); ++i) {
      EXPECT_FALSE(is_program_or_erase(t[i])) << "transaction " << i;
      EXPECT_NE(t[i].opcode(), 0x03) << "no read-back after giving up";
    }
    EXPECT_EQ(t.back().sent, Bytes{0x04});
    EXPECT_EQ(t[t.size() - 2].opcode(), 0x05);

    // The next job runs normally.
    sim_.set_stuck_busy(0);
    update(pattern_image(1024), 0x2A);
    EXPECT_TRUE(result_.succeeded());
  }
}

TEST_F(DeviceJobs, UnplugMidUpdateFails) {
  struct Ctx {
    vtxsim::Control* sim;
  } ctx{&sim_};
  sim_.set_transfer_hook(
      [](void* p, const uint8_t* sent, uint32_t length) {
        // Pulled out while the second page goes out.
        if (length == 260 && sent[0] == 0x02 && sent[2] == 0x01) {
          static_cast<Ctx*>(p)->sim->schedule(0, VTXSIM_ACTION_UNPLUG);
        }
      },
      &ctx);
  const Bytes image = pattern_image(2048);
  update(image, 0x2A);
  EXPECT_FALSE(result_.succeeded());
  EXPECT_EQ(result_.end, UpdateEnd::adapter_lost);
  EXPECT_EQ(flash(0, 256), Bytes(image.begin(), image.begin() + 256));
  EXPECT_EQ(flash(256, 256), Bytes(256, 0xFF));
  // Nothing after the transfer that failed: it is the record's last call.
  const auto c = calls();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back().function, VTXSIM_FN_STREAM_SPI4);
  EXPECT_EQ(c.back().result, 0);
  // The flags keep their values through the job and drop at the next pass.
  EXPECT_TRUE(status_.adapter_present.load());
  ASSERT_TRUE(worker().run_pass());
  EXPECT_FALSE(status_.adapter_present.load());
  EXPECT_FALSE(status_.chip_present.load());
}

// Stop posted while the update runs: the job completes, the stop stays posted and
// the worker ends without another pass.
TEST_F(DeviceJobs, StopDuringAnUpdateLetsItFinish) {
  struct Ctx {
    DeviceMailbox* jobs;
  } ctx{&jobs_};
  sim_.set_transfer_hook(
      [](void* p, const uint8_t* sent, uint32_t length) {
        if (length == 260 && sent[0] == 0x02 && sent[2] == 0x01) static_cast<Ctx*>(p)->jobs->post_stop();
      },
      &ctx);
  const Bytes image = pattern_image(1024);
  post(DeviceJob::update, update_request(image, 0x2A));
  EXPECT_FALSE(worker().run_pass());
  EXPECT_TRUE(jobs_.stop_posted());
  const std::optional<DeviceResult> end = jobs_.take_end_after_worker();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->succeeded());
  EXPECT_EQ(flash(0, 1024), image);
}

}  // namespace
}  // namespace devtest
