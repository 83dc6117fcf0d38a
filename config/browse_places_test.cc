/*
 * Checks the order, captions, paths and network flags of the places, and FolderOfAddress on a
 * file, on folders with and without a trailing backslash, and on a bare name.
 */
#include "config/browse_places.h"

#include <gtest/gtest.h>

namespace vek::config {
namespace {

TEST(BrowsePlaces, DrivesThenNetworkPlaces) {
  auto drive = [](char letter, bool network, const char* target) {
    platform::DriveEntry e;
    e.letter = letter;
    e.network = network;
    e.target = target;
    return e;
  };
  // Four drives and one share give four places, because A: is dropped. Only N:'s caption carries
  // its UNC target. The share's host folder does not appear in its place.
  const std::vector<BrowsePlace> places =
      BrowsePlaces({drive('A', false, "/mnt/a"), drive('C', false, "/"), drive('E', false, "/srv/backup"),
                    drive('N', true, "\\\\srv\\docs")},
                   {{"\\\\pc2\\music", "/srv/music", true}});
  ASSERT_EQ(places.size(), 4u);
  const struct {
    const char* caption;
    const char* path;
    bool network;
  } expected[] = {{"C:", "C:\\", false},
                  {"E:", "E:\\", false},
                  {"N: (\\\\srv\\docs)", "N:\\", true},
                  {"\\\\pc2\\music", "\\\\pc2\\music\\", true}};
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(places[i].caption, expected[i].caption);
    EXPECT_EQ(places[i].path, expected[i].path);
    EXPECT_EQ(places[i].network, expected[i].network);
  }
}

TEST(BrowsePlaces, FolderOfAnAddress) {
  EXPECT_EQ(FolderOfAddress("C:\\data\\a.txt", false), "C:\\data\\");
  EXPECT_EQ(FolderOfAddress("C:\\data", true), "C:\\data\\");
  EXPECT_EQ(FolderOfAddress("C:\\data\\", true), "C:\\data\\");
  // With no backslash nothing is kept, and no "\" is added to the empty result.
  EXPECT_EQ(FolderOfAddress("a.txt", false), "");
}

}  // namespace
}  // namespace vek::config
