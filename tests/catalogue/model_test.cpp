// The catalogue container and its published store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "model.h"
#include "store.h"

namespace {

using catalogue::Catalogue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Checks the map that keeps keys in the order they first came, and the store that hands out the
// current catalogue as a shared pointer. Publishing swaps in a whole new catalogue, while a reader
// keeps the one it already holds.
TEST(InsertionOrderedMap, KeepsFirstPlaceAndTakesLastValue) {
  catalogue::InsertionOrderedMap map;
  map.insert_or_assign("b", 1);
  map.insert_or_assign("a", 2);
  map.insert_or_assign("b", 3);
  EXPECT_THAT(map.entries(), ElementsAre(Pair("b", 3), Pair("a", 2)));
  ASSERT_NE(map.find("a"), nullptr);
  EXPECT_EQ(*map.find("a"), 2);
  EXPECT_EQ(map.find("c"), nullptr);
}

// The initial catalogue is not empty: versions and targets each begin with a prompt entry, and
// only the URLs and ids have nothing in them.
void expect_initial(const Catalogue& catalogue) {
  EXPECT_THAT(catalogue.versions, ElementsAre("Choose a Version"));
  EXPECT_THAT(catalogue.targets, ElementsAre(ElementsAre("Choose a VTX")));
  EXPECT_THAT(catalogue.archive_urls, IsEmpty());
  EXPECT_TRUE(catalogue.target_ids.empty());
}

// A new store holds the initial catalogue; a snapshot taken before the next publish
// stays whole after it.
TEST(CatalogueStore, StartsInitialAndHeldSnapshotsStayWhole) {
  catalogue::CatalogueStore store;
  expect_initial(*store.snapshot());
  EXPECT_FALSE(store.startup_load_done());

  auto built = std::make_shared<Catalogue>();
  built->versions.push_back("v1");
  // Adds a second row of targets to go with the second version; both lists already hold their
  // prompt entries.
  built->targets.push_back({"Choose a VTX", "a"});
  store.publish(built);
  const std::shared_ptr<const Catalogue> held = store.snapshot();

  // A default-constructed catalogue equals the initial one, so this takes the store back to its
  // start while the held snapshot still lists v1.
  store.publish(std::make_shared<const Catalogue>());
  expect_initial(*store.snapshot());
  EXPECT_THAT(held->versions, ElementsAre("Choose a Version", "v1"));

  store.mark_startup_load_done();
  EXPECT_TRUE(store.startup_load_done());
}

}  // namespace
