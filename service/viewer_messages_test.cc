// The texts of the messages between the service and the desktop windows.
#include "service/viewer_messages.h"

#include <gtest/gtest.h>

#include "service/monitor_service.h"

namespace vek::service {
namespace {

TEST(ViewerMessagesTest, StateSurvivesTheTrip) {
  const ViewerState states[] = {
      {},
      {true, false, true, "C:\\vek", "C:\\vek\\sessions\\", NextJob{"Daily = every day", 46005.5}},
      {false, true, false, "D:\\prog files", "D:\\s\\", NextJob{"-=undefined=-", 1.7e308}},
  };
  for (const ViewerState& state : states) {
    EXPECT_EQ(DecodeViewerState(EncodeViewerState(state)), state) << EncodeViewerState(state);
  }
}

TEST(ViewerMessagesTest, OfferSurvivesTheTripAndSkipsBrokenLines) {
  std::vector<UnfinishedRun> runs(2);
  runs[0].session = "Weekly";
  runs[0].last_start = platform::MakeDateTime(2026, 12, 14, 9, 5, 7);
  runs[1].session = "Tab\tin name";
  runs[1].last_start = platform::MakeDateTime(2027, 1, 2, 23, 59, 59);
  const std::vector<UnfinishedRun> back = DecodeOffer(EncodeOffer(runs) + "no tab here\r\n");
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(back[i].session, runs[i].session);
    EXPECT_EQ(back[i].last_start, runs[i].last_start);
  }
}

}  // namespace
}  // namespace vek::service
