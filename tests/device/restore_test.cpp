// Restoring a backup: a local load of a file named as backups are named, up to the
// whole erased area, and an update that writes all of it back but the target id
// byte, which is the chosen target's as in every update.
#include <fstream>

#include "sim_fixture.h"

namespace devtest {
namespace {

using Bytes = std::vector<uint8_t>;

// A backup as the tool writes it: the image area, then the target-id sector up to
// its last page that holds anything.
Bytes backup_bytes(std::size_t size, uint8_t id) {
  Bytes bytes = pattern_image(size, 11);
  if (size > kTargetIdAddress) bytes[kTargetIdAddress] = id;
  return bytes;
}

class Restore : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    connect();
  }

  void run_update_of(const std::string& name, const Bytes& bytes, int id) {
    post(DeviceJob::update, {folder_->write_file(name, bytes), id});
    run_job_pass();
  }
};

TEST_F(Restore, WritesTheWholeErasedAreaButTheTargetIdByte) {
  struct Case {
    const char* name;
    const char* file;
    std::size_t size;
  };
  const Case cases[] = {
      {"the whole erased area", "vtx-2026-12-16-174501-id51.bin", 0x11000},
      {"the image area and the id byte", "vtx-2026-12-16-174501-id51.bin", 65537},
      {"a later copy of the same second, to the id byte's page", "vtx-2026-12-16-174501-id51-2.bin", 0x10100},
      {"a sector's page more", "vtx-2026-12-16-174501-idff-13.bin", 0x10201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.fill_flash(0, 0x12000, 0x00);  // the erases must clear all of it
    const Bytes backup = backup_bytes(c.size, 0x51);
    run_update_of(c.file, backup, 0x33);

    EXPECT_TRUE(result_.succeeded());
    EXPECT_EQ(result_.end, UpdateEnd::success);
    Bytes expected = backup;
    expected.resize(kClipCheckLength, 0xFF);
    expected[kTargetIdAddress] = 0x33;
    EXPECT_TRUE(flash(0, kClipCheckLength) == expected);
    EXPECT_EQ(flash(kClipCheckLength, 4096), Bytes(4096, 0x00)) << "beyond the erased area: left alone";
    EXPECT_EQ(report().write_sum, report().read_sum);
    EXPECT_EQ(status_.percent.load(), 100.5);

    // The id byte is programmed once, with the chosen id; the sector's first page
    // starts behind it, and every page written is read back.
    int id_programs = 0;
    std::vector<uint32_t> programmed, read_back;
    for (const Transfer& t : transfers()) {
      if (t.opcode() == 0x02 && t.address() == kTargetIdAddress) {
        ++id_programs;
        EXPECT_EQ(t.sent, (Bytes{0x02, 0x01, 0x00, 0x00, 0x33}));
      }
      if (t.opcode() == 0x02 && t.address() > kTargetIdAddress) programmed.push_back(t.address());
      if (t.opcode() == 0x03 && t.sent.size() <= 260 && t.address() > kTargetIdAddress) {
        read_back.push_back(t.address());
      }
    }
    EXPECT_EQ(id_programs, 1);
    std::vector<uint32_t> pages = {0x010001};
    for (uint32_t at = 0x010100; at < c.size; at += 256) pages.push_back(at);
    EXPECT_EQ(programmed, pages);
    EXPECT_EQ(read_back, pages);
  }
}

// The sector's bytes are verified like the image's.
TEST_F(Restore, ASectorByteReadingBackWrongFails) {
  struct Case {
    const char* name;
    uint32_t address;
    UpdateEnd reason;
  };
  const Case cases[] = {
      {"the sector's second byte", 0x010001, UpdateEnd::readback_differs},
      {"the backup's last byte", 0x010FFF, UpdateEnd::readback_differs},
      {"the target id byte", 0x010000, UpdateEnd::target_id_differs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wrong only once the old contents are read and kept.
    sim_.fill_flash(0, 0x11000, 0xFF);
    sim_.set_read_fault(c.address, 0x01);
    run_update_of("vtx-2026-12-16-174501-id51.bin", backup_bytes(0x11000, 0x51), 0x2A);
    sim_.set_read_fault(c.address, 0);
    EXPECT_FALSE(result_.succeeded());
    EXPECT_EQ(result_.end, c.reason);
    EXPECT_EQ(result_.address, c.address);
  }
}

// Only a backup goes past the image area, and only as far as the erases reach.
TEST_F(Restore, OnlyBackupsUpToTheErasedAreaAreTaken) {
  struct Case {
    const char* name;
    const char* file;
    std::size_t size;
    UpdateEnd reason;
  };
  const Case cases[] = {
      {"a backup of the whole erased area", "vtx-2026-12-16-174501-id51.bin", 0x11000, UpdateEnd::success},
      {"a backup a byte longer", "vtx-2026-12-16-174501-id51.bin", 0x11001, UpdateEnd::image_too_large},
      {"another file past the image area", "fw.bin", 65537, UpdateEnd::image_too_large},
      {"a renamed backup", "vtx-2026-12-16-174501-id51.bin.old", 65537, UpdateEnd::image_too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = flash(0, 0x20000);
    run_update_of(c.file, backup_bytes(c.size, 0x51), 0x2A);
    EXPECT_EQ(result_.end, c.reason);
    EXPECT_EQ(image_size_limit(c.file), c.reason == UpdateEnd::image_too_large ? c.size - 1 : c.size);
    if (c.reason != UpdateEnd::success) {
      EXPECT_EQ(transfers().size(), 1u) << "nothing but the presence test";
      EXPECT_EQ(flash(0, 0x20000), before);
    }
  }
}

}  // namespace
}  // namespace devtest
