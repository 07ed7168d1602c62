// What the update job does before it erases anything, and how the jobs end when
// the adapter fails them, through the real binding and the virtual programmer.
#include <fstream>
#include <iterator>
#include <regex>

#include "backup.h"

#include "sim_fixture.h"

namespace devtest {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool is_write_command(const Transfer& t) {
  return t.opcode() == 0x06 || t.opcode() == 0x02 || t.opcode() == 0xD8 || t.opcode() == 0x20;
}

std::size_t files_in(const fs::path& folder) {
  if (!fs::exists(folder)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Runs `act` at the start of the `nth` transfer whose bytes begin with `head` and
// whose length is `length` (0: any), before the transfer itself.
struct Trigger {
  Bytes head;
  uint32_t length = 0;
  int nth = 1;
  std::function<void(vtxsim::Control&)> act;
  vtxsim::Control* sim = nullptr;
  int seen = 0;

  static void hook(void* context, const uint8_t* sent, uint32_t length) {
    auto* t = static_cast<Trigger*>(context);
    if (length < t->head.size() || (t->length != 0 && length != t->length)) return;
    if (!std::equal(t->head.begin(), t->head.end(), sent)) return;
    if (++t->seen == t->nth) t->act(*t->sim);
  }
};

constexpr uint32_t kAreaRead = 4 + kClipCheckPiece;  // a whole piece of the clip check

class UpdateSafety : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    connect();
  }
  void TearDown() override {
    sim_.set_transfer_hook(nullptr, nullptr);
    DeviceTest::TearDown();
  }

  void arm(Trigger& t) {
    t.sim = &sim_;
    t.seen = 0;
    sim_.set_transfer_hook(&Trigger::hook, &t);
  }
  // Everything the update erases: the image area and the target-id sector.
  Bytes old_contents() { return flash(0, kClipCheckLength); }
  void expect_no_write_command() {
    for (const Transfer& t : transfers()) EXPECT_FALSE(is_write_command(t)) << std::hex << int{t.opcode()};
  }
  // The adapter and the chip as they were, found again by a pass.
  void recover() {
    sim_.set_transfer_hook(nullptr, nullptr);
    sim_.set_plugged(1);
    sim_.set_call_failures(0, 0);
    sim_.set_stuck_busy(0);
    connect();
  }
};

TEST_F(UpdateSafety, KeepsABackupOfTheOldContentsBeforeTheFirstErase) {
  const Bytes old = old_contents();
  // Whatever the backup folder holds when the block erase goes out.
  struct Seen {
    std::vector<fs::path> files;
    Bytes backup_at_erase;
  } seen;
  sim_.set_transfer_hook(
      [](void* p, const uint8_t* sent, uint32_t) {
        auto* s = static_cast<Seen*>(p);
        if (sent[0] != 0xD8 || !fs::exists("Data/Backup")) return;
        for (const auto& entry : fs::directory_iterator("Data/Backup")) s->files.push_back(entry.path());
        if (s->files.size() == 1) s->backup_at_erase = read_file(s->files[0].string());
      },
      &seen);
  const Bytes image = pattern_image(3000);
  update(image, 0x2A);
  ASSERT_TRUE(result_.succeeded());

  // The fresh virtual transmitter: a 40,000-byte image, its last page filled with
  // 0xFF, nothing but 0xFF after it, and target id 0x51 in a sector of 0xFF: the
  // backup ends with the id byte's page.
  Bytes kept(old.begin(), old.begin() + 0x10100);
  const std::string first = result_.backup_path;
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\./Data/Backup/vtx-\d{4}-\d\d-\d\d-\d{6}-id51\.bin)"))) << first;
  ASSERT_EQ(seen.files.size(), 1u) << "the backup alone, under its name, before the erase";
  EXPECT_EQ(seen.files[0].filename(), fs::path(first).filename());
  EXPECT_EQ(seen.backup_at_erase, kept) << "whole on disk before the erase";
  EXPECT_EQ(read_file(first), kept);
  EXPECT_EQ(files_in("Data/Backup"), 1u) << "no temporary file left";

  // Both reads of the clip check come before the first command that writes.
  const auto t = transfers();
  std::vector<std::size_t> area_reads;
  std::size_t first_write = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].opcode() == 0x03 && t[i].sent.size() == kAreaRead && t[i].address() == 0) area_reads.push_back(i);
    if (is_write_command(t[i]) && first_write == t.size()) first_write = i;
  }
  ASSERT_EQ(area_reads.size(), 2u);
  EXPECT_LT(area_reads[1], first_write);
  EXPECT_EQ(t[area_reads[0]].address(), 0u);

  // The next update keeps what the first one wrote, beside the first backup.
  update(pattern_image(100, 3), 0x10);
  ASSERT_TRUE(result_.succeeded());
  Bytes second(image.begin(), image.end());
  second.resize(0x10100, 0xFF);
  second[0x10000] = 0x2A;
  EXPECT_EQ(read_file(result_.backup_path), second);
  EXPECT_NE(result_.backup_path.find("-id2a"), std::string::npos);
  EXPECT_EQ(read_file(first), kept);
}

// The update erases the whole target-id sector: whatever else the transmitter kept
// there is in the backup, which ends at the last page that is not erased. What the
// update writes there is as ever the target id byte alone.
TEST_F(UpdateSafety, TheBackupHoldsEverythingTheUpdateErases) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint8_t>> sector;  // bytes set in the target-id sector
    std::size_t kept;
    const char* id;  // in the backup's name
  };
  const Case cases[] = {
      {"the id byte alone", {}, 0x10100, "-id51"},
      {"data up to the sector's last byte", {{0x010001, 0x12}, {0x0107FF, 0x00}, {0x010FFF, 0x56}}, 0x11000, "-id51"},
      {"an erased id byte before data", {{0x010000, 0xFF}, {0x010800, 0x34}}, 0x10900, "-idff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.reset();
    sim_.set_timing_us(0, 0, 0);
    connect();
    for (const auto& [at, value] : c.sector) sim_.fill_flash(at, 1, value);
    const Bytes old = old_contents();
    fs::remove_all("Data");
    update(pattern_image(3000), 0x2A);
    ASSERT_TRUE(result_.succeeded());
    const std::string backup = result_.backup_path;
    EXPECT_NE(backup.find(c.id), std::string::npos) << backup;
    EXPECT_EQ(read_file(backup), Bytes(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(c.kept)));
    Bytes sector(kSectorSize, 0xFF);
    sector[0] = 0x2A;
    EXPECT_EQ(flash(kTargetIdAddress, kSectorSize), sector);
  }
}

// The two reads disagree: a poor contact. The job ends before any command that
// writes, the flash keeps its firmware and no backup is taken.
TEST_F(UpdateSafety, ClipCheckThatDisagreesLeavesTheFlashAlone) {
  struct Case {
    const char* name;
    std::function<void(vtxsim::Control&)> second_read;
    uint32_t address;  // the first that differs
  };
  const Case cases[] = {
      {"an image byte read wrong once", [](vtxsim::Control& s) { s.set_read_fault(0x1234, 0x10); }, 0x1234},
      {"the target id byte read wrong once", [](vtxsim::Control& s) { s.set_read_fault(0x010000, 0x01); }, 0x010000},
      {"a byte of the target-id sector read wrong once", [](vtxsim::Control& s) { s.set_read_fault(0x010ABC, 0x01); },
       0x010ABC},
      {"the chip stops answering", [](vtxsim::Control& s) { s.set_chip_present(0); }, 0},
  };
  const Bytes old = old_contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trigger second{{0x03, 0x00, 0x00, 0x00}, kAreaRead, 2, c.second_read};
    arm(second);
    update(pattern_image(1000), 0x2A);
    EXPECT_FALSE(result_.succeeded());
    EXPECT_EQ(result_.end, UpdateEnd::clip_check_failed);
    EXPECT_EQ(result_.address, c.address);
    EXPECT_EQ(result_.backup_path, "");
    EXPECT_EQ(status_.percent.load(), 0.0);
    expect_no_write_command();
    EXPECT_EQ(old_contents(), old);
    EXPECT_EQ(files_in("Data/Backup"), 0u);
    sim_.set_read_fault(c.address, 0);
    sim_.set_chip_present(1);
    recover();
  }
}

TEST_F(UpdateSafety, BackupThatCannotBeStoredLeavesTheFlashAlone) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const auto file_at = [this](const char* path) {
    return [this, path] {
      fs::create_directories(fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path());
      folder_->write_file(path, {'x'});
    };
  };
  std::vector<Case> cases = {
      {"the backup folder is a file", file_at("Data/Backup")},
      {"the data folder is a file", file_at("Data")},
  };
#ifndef _WIN32
  // With the temporary name's unique part fixed, a link planted at that name for
  // this second and the next two.
  cases.push_back({"a link at the backup's temporary name", [] {
                     fs::create_directories("Data/Backup");
                     std::ofstream("victim") << "victim";
                     for (std::time_t t = std::time(nullptr), end = t + 3; t < end; ++t) {
                       std::tm local{};
                       localtime_r(&t, &local);
                       fs::create_symlink(fs::absolute("victim"),
                                          "Data/Backup/" + backup_file_name(local, 0x51, 1) + ".fixed.part");
                     }
                   }});
#endif
  worker().use_backup_temp_token([] { return std::string("fixed"); });
  const Bytes old = old_contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    update(pattern_image(1000), 0x2A);
    EXPECT_FALSE(result_.succeeded());
    EXPECT_EQ(result_.end, UpdateEnd::backup_not_stored);
    EXPECT_EQ(result_.backup_path, "");
    expect_no_write_command();
    EXPECT_EQ(old_contents(), old);
    if (fs::exists("victim")) {
      EXPECT_EQ(read_file("victim"), (Bytes{'v', 'i', 'c', 't', 'i', 'm'}));
    }
    fs::remove_all("Data");
  }
}

// A transfer that the adapter reports failed ends the job at once: the failed call
// is the last call the adapter sees. Before, these updates reported success.
TEST_F(UpdateSafety, AFailedTransferEndsTheUpdateAtOnce) {
  auto unplug = [](vtxsim::Control& s) { s.schedule(0, VTXSIM_ACTION_UNPLUG); };
  auto stream_fails = [](vtxsim::Control& s) { s.set_call_failures(0, 1); };
  auto set_stream_fails = [](vtxsim::Control& s) { s.set_call_failures(1, 0); };
  struct Case {
    const char* name;
    Bytes image;
    int id;
    Trigger at;
    bool erased;  // whether the block erase went through before the failure
  };
  const Case cases[] = {
      {"unplugged after the clip check, one 0x00 byte for id 0", {0x00}, 0, {{0x06}, 1, 1, unplug}, false},
      {"unplugged at the block erase, 512 zero bytes for id 0", Bytes(512, 0x00), 0, {{0xD8}, 4, 1, unplug}, false},
      {"transfers failing from the third page", pattern_image(1024), 0x2A,
       {{0x02, 0x00, 0x02, 0x00}, 260, 1, stream_fails}, true},
      {"stream mode refused after the sector erase", pattern_image(1024), 0x2A, {{0x20}, 4, 1, set_stream_fails}, true},
      {"unplugged in the read-back", pattern_image(1024), 0x2A, {{0x03, 0x00, 0x02, 0x00}, 260, 1, unplug}, true},
      {"unplugged at the target id read-back", pattern_image(1024), 0x2A, {{0x03, 0x01, 0x00, 0x00}, 16, 1, unplug}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes old = old_contents();
    Trigger at = c.at;
    arm(at);
    update(c.image, c.id);
    EXPECT_FALSE(result_.succeeded());
    EXPECT_EQ(result_.end, UpdateEnd::adapter_lost);
    const auto all = calls();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().result, 0) << "a call after the one that failed";
    if (!c.erased) {
      EXPECT_EQ(old_contents(), old);
    }
    recover();
  }
}

TEST_F(UpdateSafety, NoAcceptedChipMeansNoEraseOrProgram) {
  struct Case {
    const char* name;
    std::function<void(vtxsim::Control&, bool)> fault;  // on, then off
  };
  const Case cases[] = {
      {"another JEDEC id", [](vtxsim::Control& s, bool on) { s.set_jedec_id(on ? 0x123456 : 0xEF4014); }},
      {"no chip on the clip", [](vtxsim::Control& s, bool on) { s.set_chip_present(on ? 0 : 1); }},
      {"no adapter", [](vtxsim::Control& s, bool on) { s.set_plugged(on ? 0 : 1); }},
  };
  const Bytes old = old_contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(sim_, true);
    update(pattern_image(1000), 0x2A);
    EXPECT_FALSE(status_.chip_present.load());
    EXPECT_FALSE(result_.succeeded());
    EXPECT_EQ(result_.end, UpdateEnd::no_chip);
    EXPECT_LE(transfers().size(), 1u) << "nothing but the presence test's id read";
    EXPECT_EQ(old_contents(), old);
    c.fault(sim_, false);
    recover();
  }
}

// An adapter that fails the read never makes the transmitter look like target id 0:
// the job finds no target, and the window keeps the one it had.
TEST_F(UpdateSafety, AutoDetectThroughAFailedTransferFindsNoTarget) {
  const std::function<void(vtxsim::Control&)> faults[] = {
      [](vtxsim::Control& s) { s.schedule(0, VTXSIM_ACTION_UNPLUG); },
      [](vtxsim::Control& s) { s.set_call_failures(0, 1); },
      [](vtxsim::Control& s) { s.set_call_failures(1, 0); },
  };
  for (const auto& fault : faults) {
    Trigger at{{0x03, 0x01, 0x00, 0x00}, 16, 1, fault};
    arm(at);
    auto_detect();
    EXPECT_EQ(result_.target_id, std::nullopt);
    recover();
  }
}

}  // namespace
}  // namespace devtest
