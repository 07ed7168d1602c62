// The two parsers, reading the documents cached in the local store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cached_catalogue.h"
#include "files.h"
#include "https_server.h"

namespace {

using catalogue_test::header_with_block;
using catalogue_test::kCommonCache;
using catalogue_test::kReleasesCache;
using catalogue_test::release_json;
using catalogue_test::write_file;
using catalogue::Catalogue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

using Targets = std::vector<std::string>;
using Ids = std::vector<std::pair<std::string, long long>>;

// Each helper writes one document where its reader looks, then runs only that reader into a fresh
// Catalogue. Nothing carries over from one call to the next, so the case loops below can call a
// helper again and again. A test that needs both documents, or neither, calls the readers itself.
class Parse : public ::testing::Test {
 protected:
  Catalogue parse_index(const std::string& json) {
    write_file(kReleasesCache, json);
    Catalogue into;
    catalogue::add_cached_release_index(into);
    return into;
  }
  // Only the header reader runs here, so targets holds just list zero, the one that exists before
  // any release is read.
  Catalogue parse_header(const std::string& text) {
    write_file(kCommonCache, text);
    Catalogue into;
    catalogue::add_cached_target_header(into);
    return into;
  }
  test_support::WorkingFolder folder_;
};

// ---- release index ----

TEST_F(Parse, BothDocumentsMissingLeaveInitialValues) {
  // No document is written before the two readers run. The placeholders are the starting state the
  // other tests build on: versions[0] and targets[0] are there from the start, and each release
  // read adds one entry to both, so versions[i] and targets[i] belong together.
  Catalogue into;
  catalogue::add_cached_release_index(into);
  catalogue::add_cached_target_header(into);
  EXPECT_THAT(into.versions, ElementsAre("Choose a Version"));
  EXPECT_THAT(into.targets, ElementsAre(ElementsAre("Choose a VTX")));
  EXPECT_THAT(into.archive_urls, IsEmpty());
  EXPECT_TRUE(into.target_ids.empty());
}

TEST_F(Parse, AssetNameIsTheLastSegmentUpToTheFirstZip) {
  struct Case { std::string url; std::string name; };
  const Case cases[] = {
      {"https://h/fw/a.b.zip", "a.b"},
      {"https://h/fw/x.zip.zip", "x"},
      {"https://h/fw/y.zipped", "y"},
      {"plain.zip", "plain"},
      {"https://h/fw/Target_A.zip", "Target_A"},
      {"https://h/v1.0.0%2B360/fw%2B360.zip", "fw%2B360"},
      {"https://h/fw/v.zip?x=1", "v"},
      {"https://h/fw/.zip", ""},
  };
  for (const Case& c : cases) {
    const Catalogue got = parse_index("[" + release_json("v1", {c.url}) + "]");
    EXPECT_THAT(got.targets, ElementsAre(ElementsAre("Choose a VTX"), ElementsAre("Choose a VTX", c.name)))
        << c.url;
    // Only the name is cut; the link is kept whole, with its query and escapes.
    EXPECT_THAT(got.archive_urls.at("v1"), ElementsAre(Pair(c.name, c.url))) << c.url;
  }
}

TEST_F(Parse, ReleasesInIndexOrderWithRepeatsKept) {
  // Two of the three links under the first v2 end in a.zip, and v1 has no assets at all, so this
  // covers repeats on both levels, among tags and among asset names.
  const Catalogue got = parse_index(
      "[" + release_json("v2", {"https://h/2/b.zip", "https://h/2/a.zip", "https://h/2x/a.zip"}) + "," +
      release_json("v1", {}) + "," + release_json("v2", {"https://h/3/c.zip"}) + "]");
  EXPECT_THAT(got.versions, ElementsAre("Choose a Version", "v2", "v1", "v2"));
  // The lists follow the order of the releases and of their assets, unsorted and with repeats: the
  // first v2 gives b, a, a. A release without assets still gets its own list, which keeps the
  // later indexes in step with versions.
  EXPECT_THAT(got.targets, ElementsAre(ElementsAre("Choose a VTX"),
                                             ElementsAre("Choose a VTX", "b", "a", "a"),
                                             ElementsAre("Choose a VTX"),
                                             ElementsAre("Choose a VTX", "c")));
  // A repeated tag's later release replaces the earlier link map.
  EXPECT_THAT(got.archive_urls,
              ElementsAre(Pair("v1", IsEmpty()), Pair("v2", ElementsAre(Pair("c", "https://h/3/c.zip")))));
}

// The target list and the link map can differ in size: the list shows "a" twice, but the map has
// one entry per name, so both lead to the second link.
TEST_F(Parse, RepeatedAssetNameKeepsTheLastUrl) {
  const Catalogue got =
      parse_index("[" + release_json("v1", {"https://h/1/a.zip", "https://h/2/a.zip"}) + "]");
  EXPECT_THAT(got.targets[1], ElementsAre("Choose a VTX", "a", "a"));
  EXPECT_THAT(got.archive_urls.at("v1"), ElementsAre(Pair("a", "https://h/2/a.zip")));
}

// Each failure keeps what came before it; a release cut off among its assets keeps
// its tag, an empty link map and a placeholder-only target list.
TEST_F(Parse, ReleaseIndexFailures) {
  // The faulty part comes after the good release v1 and, in most cases, before the sound release
  // v9. That shows both what is kept and that reading does not resume after a fault.
  const std::string good = release_json("v1", {"https://h/a.zip"});
  const std::string later = release_json("v9", {"https://h/z.zip"});
  struct Case {
    const char* what;
    std::string index;
    Targets versions;
    // Counts the placeholder list too: 1 means no release was kept, 2 means v1 only, 3 means v1
    // and the broken v2.
    std::size_t target_lists;
    bool v2_map_empty;  // v2 has a (now empty) link map
  };
  // The outcome depends on where the fault lies. Text that is not valid JSON as a whole, even if
  // only by a stray "x" after the array, keeps no release at all. A release whose tag cannot be
  // read adds nothing. A release with a good tag but bad assets keeps the tag and loses all its
  // links, including those before the fault: b.zip precedes the asset without URL and is still not
  // listed.
  const Case cases[] = {
      {"not JSON", "[" + good + ",", {"Choose a Version"}, 1, false},
      {"top level object", good, {"Choose a Version"}, 1, false},
      {"release not an object", "[" + good + ",[],\"v2\"," + later + "]", {"Choose a Version", "v1"}, 2, false},
      {"no tag_name", "[" + good + R"(,{"assets":[]},)" + later + "]", {"Choose a Version", "v1"}, 2, false},
      {"null tag_name", "[" + good + R"(,{"tag_name":null,"assets":[]},)" + later + "]", {"Choose a Version", "v1"}, 2, false},
      {"no assets", "[" + good + R"(,{"tag_name":"v2"},)" + later + "]", {"Choose a Version", "v1", "v2"}, 3, true},
      {"assets null", "[" + good + R"(,{"tag_name":"v2","assets":null},)" + later + "]", {"Choose a Version", "v1", "v2"}, 3, true},
      {"asset without URL",
       "[" + good + R"(,{"tag_name":"v2","assets":[{"browser_download_url":"https://h/b.zip"},{"name":"c.zip"}]},)" + later + "]",
       {"Choose a Version", "v1", "v2"}, 3, true},
      {"asset URL without .zip",
       "[" + good + "," + release_json("v2", {"https://h/b.zip", "https://h/sounds.json"}) + "," + later + "]",
       {"Choose a Version", "v1", "v2"}, 3, true},
      {".zip only before the last slash",
       "[" + good + "," + release_json("v2", {"https://h/b.zip/c"}) + "," + later + "]",
       {"Choose a Version", "v1", "v2"}, 3, true},
      {"not JSON after the last release", "[" + good + "," + later + "] x", {"Choose a Version"}, 1, false},
      {"tag_name an object", "[" + good + R"(,{"tag_name":{"v2":"v2"},"assets":[]},)" + later + "]", {"Choose a Version", "v1"}, 2, false},
      {"second tag_name not a string", "[" + good + R"(,{"tag_name":"v2","tag_name":2,"assets":[]},)" + later + "]",
       {"Choose a Version", "v1"}, 2, false},
      {"assets an object", "[" + good + R"(,{"tag_name":"v2","assets":{"browser_download_url":"https://h/b.zip"}},)" + later + "]",
       {"Choose a Version", "v1", "v2"}, 3, true},
      {"second assets null", "[" + good + R"(,{"tag_name":"v2","assets":[],"assets":null},)" + later + "]",
       {"Choose a Version", "v1", "v2"}, 3, true},
      {"asset an array", "[" + good + R"(,{"tag_name":"v2","assets":[["https://h/b.zip"]]},)" + later + "]",
       {"Choose a Version", "v1", "v2"}, 3, true},
      {"URL an array", "[" + good + R"(,{"tag_name":"v2","assets":[{"browser_download_url":["https://h/b.zip"]}]},)" + later + "]",
       {"Choose a Version", "v1", "v2"}, 3, true},
  };
  for (const Case& c : cases) {
    const Catalogue got = parse_index(c.index);
    EXPECT_EQ(got.versions, c.versions) << c.what;
    // This must be an ASSERT: the checks below index targets[1] and targets[2], which would be out
    // of range if the count were wrong.
    ASSERT_EQ(got.targets.size(), c.target_lists) << c.what;
    // With only the placeholder list there is no v1 either, and at("v1") would throw.
    if (c.target_lists > 1) {
      EXPECT_THAT(got.targets[1], ElementsAre("Choose a VTX", "a")) << c.what;
      EXPECT_THAT(got.archive_urls.at("v1"), ElementsAre(Pair("a", "https://h/a.zip"))) << c.what;
    }
    if (c.target_lists > 2) {
      EXPECT_THAT(got.targets[2], ElementsAre("Choose a VTX")) << c.what;
    }
    // The count tells a tag without a map from a tag with an empty one, which at() alone could not
    // do without throwing.
    EXPECT_EQ(got.archive_urls.count("v2"), c.v2_map_empty ? 1u : 0u) << c.what;
    if (c.v2_map_empty) {
      EXPECT_THAT(got.archive_urls.at("v2"), IsEmpty()) << c.what;
    }
    EXPECT_EQ(got.archive_urls.count("v9"), 0u) << c.what;
  }
}

// As in any JSON object, the last of two equal keys counts; keys of the same names
// elsewhere in a release mean nothing.
TEST_F(Parse, LastOfRepeatedKeysCounts) {
  // Each value that must win has a rival: tag v0 before v1, a null assets before the array, x.zip
  // before a.zip. The null does no harm because a later assets key replaces it; in the failure
  // cases above the null comes last and cuts the release off. The keys inside notes and uploader
  // are nested objects and are passed over.
  const Catalogue got = parse_index(R"([{"tag_name":"v0","assets":null,"tag_name":"v1",)"
                                    R"("notes":{"tag_name":"v9","assets":[{"browser_download_url":"https://h/n.zip"}]},)"
                                    R"("assets":[{"browser_download_url":"https://h/x.zip","browser_download_url":"https://h/a.zip",)"
                                    R"("uploader":{"browser_download_url":"https://h/u.zip"}}]}])");
  EXPECT_THAT(got.versions, ElementsAre("Choose a Version", "v1"));
  EXPECT_THAT(got.targets[1], ElementsAre("Choose a VTX", "a"));
  EXPECT_THAT(got.archive_urls, ElementsAre(Pair("v1", ElementsAre(Pair("a", "https://h/a.zip")))));
}

// Only a release's own "prerelease": true marks it; a later release of the same tag
// decides for it, and the same key inside an asset or as a string marks nothing.
TEST_F(Parse, PreReleasesAreMarkedByTheirOwnFlag) {
  // v3-rc1 is the plain case. v2 has the flag only inside an asset, v1 has the string "true", and
  // v0-rc comes twice, first true and then false.
  const Catalogue got = parse_index(
      R"([{"tag_name":"v3-rc1","prerelease":true,"assets":[]},)"
      R"({"tag_name":"v2","prerelease":false,"assets":[{"prerelease":true,"browser_download_url":"https://h/a.zip"}]},)"
      R"({"tag_name":"v1","prerelease":"true","assets":[]},)"
      R"({"tag_name":"v0-rc","prerelease":true,"assets":[]},{"tag_name":"v0-rc","prerelease":false,"assets":[]}])");
  // The flag hides nothing: pre-releases stay in versions like the others, and prereleases is a
  // separate set of marks.
  EXPECT_THAT(got.versions, ElementsAre("Choose a Version", "v3-rc1", "v2", "v1", "v0-rc", "v0-rc"));
  // v0-rc is missing because its second release says false, which takes back the mark set by the
  // first.
  EXPECT_THAT(got.prereleases, ElementsAre("v3-rc1"));
}

// The second v1 fails on readme.txt, which has no ".zip". Its empty map still replaces the one
// holding a.zip, so the tag no longer leads to the earlier release's link.
TEST_F(Parse, CutOffReleaseEmptiesTheMapOfAnEarlierReleaseWithItsTag) {
  const Catalogue got = parse_index("[" + release_json("v1", {"https://h/a.zip"}) + "," +
                                    release_json("v1", {"https://h/readme.txt"}) + "]");
  EXPECT_THAT(got.versions, ElementsAre("Choose a Version", "v1", "v1"));
  EXPECT_THAT(got.targets[2], ElementsAre("Choose a VTX"));
  EXPECT_THAT(got.archive_urls.at("v1"), IsEmpty());
}

// The shape the GitHub REST API serves: many keys the catalogue ignores, nulls,
// non-ASCII text, escaped quotes and CR LF escapes, an asset "name" that differs
// from the URL, look-alike URLs that are no assets, and an empty assets array.
TEST_F(Parse, ReleaseIndexOfRealShape) {
  const std::string index = R"([
  {
    "url": "https://api.github.com/repos/tavrin/tavrin-vtx/releases/3",
    "html_url": "https://github.com/tavrin/tavrin-vtx/releases/tag/v1.2.0",
    "id": 3, "node_id": "RE_kwDO", "draft": false, "prerelease": false,
    "author": {"login": "github-actions[bot]", "id": 41898282, "type": "Bot", "site_admin": false},
    "tag_name": "v1.2.0", "target_commitish": "main",
    "name": "Tavrin \"Dauntless\" 1.2.0",
    "created_at": "2024-03-01T10:00:00Z",
    "assets": [
      {"url": "https://api.github.com/repos/tavrin/tavrin-vtx/releases/assets/31", "id": 31,
       "name": "renamed.zip", "label": null, "uploader": {"login": "bot", "id": 1},
       "content_type": "application/zip", "state": "uploaded", "size": 65536, "download_count": 7,
       "browser_download_url": "https://github.com/tavrin/tavrin-vtx/releases/download/v1.2.0/target_a.zip"},
      {"url": "https://api.github.com/repos/tavrin/tavrin-vtx/releases/assets/32", "id": 32,
       "name": "target_b.zip", "label": "", "content_type": "application/x-zip-compressed",
       "browser_download_url": "https://github.com/tavrin/tavrin-vtx/releases/download/v1.2.0/target_b.zip"}
    ],
    "tarball_url": "https://api.github.com/repos/tavrin/tavrin-vtx/tarball/v1.2.0",
    "zipball_url": "https://api.github.com/repos/tavrin/tavrin-vtx/zipball/v1.2.0",
    "body": "## What\u2019s new\r\n* \u201cfaster\u201d flashing \u2014 ‘quoted’ “curly” text\r\n* path C:\\fw\\x.zip"
  },
  {"tag_name": "nightly", "name": null, "prerelease": true, "assets": [
  
    ], "body": null},
  {"tag_name": "v1.0.0", "name": "first", "assets": [
     {"name": "t.zip", "label": null, "content_type": "application/octet-stream",
      "browser_download_url": "https://github.com/tavrin/tavrin-vtx/releases/download/v1.0.0/target_a.zip"}]}
]
)";
  const Catalogue got = parse_index(index);
  // v1.0.0 has no "prerelease" key and is read all the same, so that key is optional, unlike
  // tag_name and assets.
  EXPECT_THAT(got.versions, ElementsAre("Choose a Version", "v1.2.0", "nightly", "v1.0.0"));
  EXPECT_THAT(got.targets,
              ElementsAre(ElementsAre("Choose a VTX"), ElementsAre("Choose a VTX", "target_a", "target_b"),
                          ElementsAre("Choose a VTX"), ElementsAre("Choose a VTX", "target_a")));
  // The first asset's "name" is renamed.zip, yet it is listed as target_a: the name comes from
  // browser_download_url alone.
  EXPECT_THAT(got.archive_urls.at("v1.2.0"),
              ElementsAre(Pair("target_a", "https://github.com/tavrin/tavrin-vtx/releases/download/v1.2.0/target_a.zip"),
                          Pair("target_b", "https://github.com/tavrin/tavrin-vtx/releases/download/v1.2.0/target_b.zip")));
  // An empty assets array is no failure, though it leaves the same empty map as a cut-off release;
  // the difference is that reading goes on to v1.0.0.
  EXPECT_THAT(got.archive_urls.at("nightly"), IsEmpty());
}

// ---- target-ID header ----

TEST_F(Parse, HeaderBlockPairsNamesAndIdsInOrderAndSortsTheTargetList) {
  // Names and ids are gathered separately and paired by position: first name TARGET_B with first
  // id 0x51 (5 * 16 + 1 = 81), then TARGET_A with 0x10 (16). The 0x00 under #else has no name and
  // is skipped as an id; were it counted in an earlier branch, it would shift the pairs after it.
  const Catalogue got = parse_header(header_with_block(
      "#if defined TARGET_B\n"
      "#define VTX_ID 0x51\n"
      "#elif defined TARGET_A\n"
      "#define VTX_ID 0x10\n"
      "#else\n"
      "#define VTX_ID 0x00\n"
      "#endif\n"));
  EXPECT_THAT(got.targets, ElementsAre(ElementsAre("Choose a VTX", "target_a", "target_b")));
  // The ids keep the order of the header; only the target list is sorted.
  EXPECT_THAT(got.target_ids.entries(), ElementsAre(Pair("target_b", 81), Pair("target_a", 16)));
}

// Ids are read as hexadecimal with or without the 0x prefix, so "51" is 81 and not fifty-one. Zero
// written as 0x0 or 0x000 is a real id; only the exact word 0x00 is skipped. The last case is the
// largest signed 64-bit value.
TEST_F(Parse, IdWords) {
  struct Case { std::string word; long long id; };
  const Case cases[] = {
      {"0x0A", 10}, {"0x10", 16}, {"0xA0", 160}, {"51", 81}, {"0xff", 255},
      {"FF", 255}, {"0x0", 0}, {"0x000", 0}, {"0x7fffffffffffffff", 0x7fffffffffffffff},
  };
  for (const Case& c : cases) {
    // The block needs no preprocessor directives: the reader looks for the words "defined" and
    // "VTX_ID" and takes the word after each.
    const Catalogue got = parse_header(header_with_block("defined t\nVTX_ID " + c.word + "\n"));
    EXPECT_THAT(got.target_ids.entries(), ElementsAre(Pair("t", c.id))) << c.word;
  }
}

// The words fail for a capital X in the prefix, missing digits, a digit beyond f, a sign, a point,
// or a value too large (the last is 2 to the power of 64).
TEST_F(Parse, UnreadableIdWordStopsTheRead) {
  for (const std::string word : {"0X10", "0x", "0xg1", "-1", "+1", "0x-1", "1.0", "0x10000000000000000"}) {
    const Catalogue got = parse_header(header_with_block("defined b\ndefined a\nVTX_ID 1\nVTX_ID " + word + "\n"));
    // A stopped read keeps the names found so far in header order, unsorted: b before a.
    EXPECT_THAT(got.targets[0], ElementsAre("Choose a VTX", "b", "a")) << word;
    // The first id, 1, was readable, yet no pair is stored: a stopped read yields names but no ids
    // at all.
    EXPECT_TRUE(got.target_ids.empty()) << word;
  }
}

TEST_F(Parse, TargetListSortsByCharacterCodes) {
  const Catalogue got = parse_header(header_with_block(
      "defined ab\ndefined a_b\ndefined a1\ndefined a\ndefined B2\nVTX_ID 1\nVTX_ID 2\nVTX_ID 3\nVTX_ID 4\nVTX_ID 5\n"));
  // Names are lower-cased before sorting; otherwise B2 would come first, as capitals have lower
  // codes. After the shared "a", the order is digit, underscore, letter: a1, a_b, ab.
  EXPECT_THAT(got.targets[0], ElementsAre("Choose a VTX", "a", "a1", "a_b", "ab", "b2"));
  EXPECT_THAT(got.target_ids.entries(),
              ElementsAre(Pair("ab", 1), Pair("a_b", 2), Pair("a1", 3), Pair("a", 4), Pair("b2", 5)));
}

TEST_F(Parse, LineEndsReadAlike) {
  // The text has two blocks, with names and an id before and between them that must be ignored,
  // and a tab and runs of spaces between words.
  const std::string lf = "x defined outside\n/* define VTX ID start */\n#if defined TARGET_B\n  #define\tVTX_ID   0x51\n"
                         "/* define VTX ID end */\ndefined OUTSIDE\nVTX_ID 7\n/* define VTX ID start */\ndefined c\nVTX_ID 3\n"
                         "/* define VTX ID end */\n";
  for (const std::string end : {"\r\n", "\r"}) {
    std::string other;
    for (char c : lf) other += c == '\n' ? end : std::string(1, c);
    // The \n form is the reference. Since markers must match whole lines, a line end that was not
    // recognised would lose the blocks.
    const Catalogue expected = parse_header(lf);
    const Catalogue got = parse_header(other);
    EXPECT_EQ(got.targets, expected.targets);
    EXPECT_EQ(got.target_ids.entries(), expected.target_ids.entries());
  }
  // Pins the reference itself, since two equally empty results would also pass the comparisons
  // above.
  EXPECT_THAT(parse_header(lf).target_ids.entries(), ElementsAre(Pair("target_b", 81), Pair("c", 3)));
}

TEST_F(Parse, MarkersMatchWholeLinesWithTheirLineEnd) {
  struct Case { const char* what; std::string text; Targets targets; };
  const std::string body = "defined b\nVTX_ID 1\ndefined a\nVTX_ID 2\n";
  // A marker counts only if its line matches exactly, in case and spacing, and has a line end. A
  // near miss at the start means no block is read; a near miss at the end leaves the block open,
  // so the names after it are still taken. Blocks do not nest: one end marker closes a block
  // however many starts it contains.
  const Case cases[] = {
      {"start with trailing space", "/* define VTX ID start */ \n" + body, {"Choose a VTX"}},
      {"start with leading space", " /* define VTX ID start */\n" + body, {"Choose a VTX"}},
      {"start in other case", "/* DEFINE VTX ID start */\n" + body, {"Choose a VTX"}},
      {"start on the last line without end", body + "/* define VTX ID start */", {"Choose a VTX"}},
      {"end with trailing space does not close",
       "/* define VTX ID start */\ndefined b\nVTX_ID 1\n/* define VTX ID end */ \ndefined a\nVTX_ID 2\n",
       {"Choose a VTX", "a", "b"}},
      {"block never closed runs to the end", "/* define VTX ID start */\n" + body, {"Choose a VTX", "a", "b"}},
      {"second start inside a block changes nothing",
       "/* define VTX ID start */\ndefined b\n/* define VTX ID start */\nVTX_ID 1\n/* define VTX ID end */\n"
       "/* define VTX ID end */\ndefined z\nVTX_ID 9\n",
       {"Choose a VTX", "b"}},
      {"blocks add up, outside ignored",
       "/* define VTX ID end */\ndefined x\n/* define VTX ID start */\ndefined b\nVTX_ID 1\n/* define VTX ID end */\n"
       "defined y\nVTX_ID 5\n/* define VTX ID start */\ndefined a\nVTX_ID 2\n/* define VTX ID end */\n",
       {"Choose a VTX", "a", "b"}},
      {"no block", body, {"Choose a VTX"}},
  };
  for (const Case& c : cases) {
    // Comparing with a vector of one list also checks that the header adds no lists of its own.
    EXPECT_EQ(parse_header(c.text).targets, std::vector<Targets>{c.targets}) << c.what;
  }
}

TEST_F(Parse, WordRules) {
  struct Case { const char* what; std::string body; Targets targets; Ids ids; };
  // Words are split at white space, so "defined(TARGET_X)" is one word and names nothing. A word
  // taken as a name or id is examined again as a keyword: "defined defined X" gives the names
  // "defined" and "x". Sorting and pairing happen at the end of the read, so a keyword with
  // nothing after it leaves the names unsorted and no ids. With three names and one id, c gets 1
  // and the list stays unsorted.
  const Case cases[] = {
      {"upper case lowered", "#if defined TARGET_X\nVTX_ID 0x21\n", {"Choose a VTX", "target_x"}, {{"target_x", 33}}},
      {"defined(NAME) names nothing", "#if defined(TARGET_X)\nVTX_ID 0x21\n", {"Choose a VTX"}, {}},
      {"a word taken as a name is tested too", "defined defined X\nVTX_ID 1 VTX_ID 2\n",
       {"Choose a VTX", "defined", "x"}, {{"defined", 1}, {"x", 2}}},
      {"a name word can be VTX_ID", "defined VTX_ID 0x10\n", {"Choose a VTX", "vtx_id"}, {{"vtx_id", 16}}},
      {"0x00 stands for no id", "defined a\nVTX_ID 0x00\nVTX_ID 0x05\n", {"Choose a VTX", "a"}, {{"a", 5}}},
      {"repeated name keeps its place and takes the last id",
       "defined b\nVTX_ID 1\ndefined a\nVTX_ID 2\ndefined b\nVTX_ID 3\n",
       {"Choose a VTX", "a", "b", "b"}, {{"b", 3}, {"a", 2}}},
      {"surplus ids dropped", "defined b\ndefined a\nVTX_ID 1\nVTX_ID 2\nVTX_ID 3\n",
       {"Choose a VTX", "a", "b"}, {{"b", 1}, {"a", 2}}},
      {"more names than ids: unsorted, first names paired", "defined c\ndefined b\ndefined a\nVTX_ID 1\n",
       {"Choose a VTX", "c", "b", "a"}, {{"c", 1}}},
      {"defined as the last word stops the read", "defined b\nVTX_ID 1\ndefined a\nVTX_ID 2\n#if defined\ndefined c\n",
       {"Choose a VTX", "b", "a"}, {}},
      {"VTX_ID as the last word stops the read", "defined b\nVTX_ID 1\ndefined a\n#define VTX_ID\n",
       {"Choose a VTX", "b", "a"}, {}},
      {"0X00 is not the no-id word", "defined b\ndefined a\nVTX_ID 0X00\n", {"Choose a VTX", "b", "a"}, {}},
  };
  for (const Case& c : cases) {
    const Catalogue got = parse_header(header_with_block(c.body));
    EXPECT_EQ(got.targets, std::vector<Targets>{c.targets}) << c.what;
    // Comparing in order shows that a repeated name updates its first entry: b takes 1, a takes 2,
    // then b becomes 3 and still stands before a.
    EXPECT_EQ(got.target_ids.entries(), c.ids) << c.what;
  }
}

// The header's names go into the list that exists before any release, and the release lists stay
// as they were. Header names are lower-cased but asset names keep their case, so one target
// appears as target_a in list zero and TARGET_A in list one, while its id is stored under
// target_a.
TEST_F(Parse, HeaderAfterReleaseIndexFillsTargetListZeroOnly) {
  write_file(kReleasesCache, "[" + release_json("v1", {"https://h/TARGET_A.zip"}) + "]");
  write_file(kCommonCache, header_with_block("defined TARGET_A\nVTX_ID 0x10\n"));
  Catalogue into;
  catalogue::add_cached_release_index(into);
  catalogue::add_cached_target_header(into);
  EXPECT_THAT(into.targets,
              ElementsAre(ElementsAre("Choose a VTX", "target_a"), ElementsAre("Choose a VTX", "TARGET_A")));
  EXPECT_THAT(into.target_ids.entries(), ElementsAre(Pair("target_a", 16)));
}

}  // namespace

namespace {

// Each asset's published SHA-256 is kept by its link, lower-cased; anything but a
// well-formed "sha256:" digest leaves the archive without one (loaded unverified).
TEST_F(Parse, AssetDigestsAreKeptByTheirLinks) {
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  const std::string hex(64, 'a');
  struct Case {
    const char* what;
    std::string digest;  // the asset's "digest" member as JSON text, or empty for none
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"published", "\"sha256:" + hex + "\"", hex},
      {"upper-case hex", "\"sha256:" + std::string(64, 'A') + "\"", hex},
      {"null, uploaded before digests", "null", std::nullopt},
      {"absent", "", std::nullopt},
      {"another algorithm", "\"sha512:" + hex + "\"", std::nullopt},
      {"one digit short", "\"sha256:" + hex.substr(1) + "\"", std::nullopt},
      {"not hex", "\"sha256:" + std::string(63, 'a') + "g\"", std::nullopt},
      {"a number", "7", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The digest is pasted in as raw JSON, so null and 7 arrive as a JSON null and a number, not
    // as strings. An empty text leaves the key out altogether.
    const std::string member = c.digest.empty() ? "" : R"(,"digest":)" + c.digest;
    // The second asset never has a digest, so a digest stored under the wrong link would show.
    const Catalogue got = parse_index(R"([{"tag_name":"v1","assets":[{"browser_download_url":"https://h/v1/a.zip")" +
                                      member + R"(},{"browser_download_url":"https://h/v1/b.zip"}]}])");
    // Without this check, an index that failed to parse would pass the cases that expect no
    // digest.
    ASSERT_THAT(got.versions, ElementsAre("Choose a Version", "v1"));
    if (c.kept) {
      // Only the hex digits are stored, without the "sha256:" prefix, and the upper-case input
      // must come out equal to the lower-case one.
      EXPECT_THAT(got.archive_digests, ElementsAre(Pair("https://h/v1/a.zip", *c.kept)));
    } else {
      EXPECT_THAT(got.archive_digests, IsEmpty());
    }
  }
}

// The last of two equal keys counts, for the digest as for the link.
TEST_F(Parse, RepeatedDigestKeyTakesTheLast) {
  // Both digests are well formed, so only their order can decide which one is kept.
  const std::string first = "sha256:" + std::string(64, '1');
  const std::string last = "sha256:" + std::string(64, '2');
  const Catalogue got = parse_index(R"([{"tag_name":"v1","assets":[{"browser_download_url":"https://h/a.zip","digest":")" +
                                    first + R"(","digest":")" + last + R"("}]}])");
  EXPECT_THAT(got.archive_digests, ElementsAre(Pair("https://h/a.zip", std::string(64, '2'))));
}

}  // namespace
