// SHA-256 against the published test vectors, in memory and over a file.
#include <gtest/gtest.h>

#include <string>

#include "firmware_hash.h"
#include "temp_folder.h"

namespace {

// Hashes each known message twice, as a string in memory and from a temporary file, and expects
// the same lowercase hex digest both ways. The 56-byte message needs two 64-byte blocks because
// its padding takes at least 9 more bytes, 65 in all. A second test covers paths that give no
// digest.
struct Vector {
  const char* what;
  std::string message;
  const char* sha256;
};

// FIPS 180-2's examples, and a message longer than one read of the file.
const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(FirmwareHash, KnownVectors) {
  test_support::TempFolder folder;
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.what);
    EXPECT_EQ(catalogue::sha256_hex(v.message).value_or(""), v.sha256);
    const std::string path =
        folder.write_file("image.bin", std::vector<uint8_t>(v.message.begin(), v.message.end()));
    const std::optional<catalogue::FileDigest> digest = catalogue::digest_file(path);
    // An assertion, not an expectation: the checks below dereference the digest, so the test must
    // end here without one.
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->sha256, v.sha256);
    EXPECT_EQ(digest->size, v.message.size());
  }
}

TEST(FirmwareHash, AFileThatCannotBeReadHasNoDigest) {
  test_support::TempFolder folder;
  EXPECT_FALSE(catalogue::digest_file((folder.path() / "missing.bin").string()).has_value());
  // A folder exists but has no bytes to hash, so finding the path is not enough.
  EXPECT_FALSE(catalogue::digest_file(folder.path().string()).has_value());
}

}  // namespace
