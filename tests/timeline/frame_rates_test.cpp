#include <gtest/gtest.h>

#include <string>

#include "velmora/timeline/timeline.hpp"

namespace velmora {
namespace {

// Each key of the one frame-rate table names its own rate by the general
// key rule ("23.976" is 24 NTSC, "29.97df" 30 NTSC drop-frame): a row whose
// key and rate disagree would give one export another rate than it names.
TEST(FrameRates, EachKeyNamesItsOwnRate) {
  for (const FrameRate& row : FRAME_RATES) {
    SCOPED_TRACE(std::string(row.key));
    EXPECT_EQ(rate_of_key(row.key), row.rate);
    EXPECT_EQ(frame_rate(row.key), &row);
  }
}

TEST(FrameRates, OtherTextIsNoKey) {
  for (const char* text : {"none", "", "29.97", "24.0", "59.94df", "23.98"}) {
    EXPECT_EQ(frame_rate(text), nullptr) << text;
  }
}

}  // namespace
}  // namespace velmora
