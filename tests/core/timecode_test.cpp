// Timecode labels and frames. The expected frames are worked by hand from the
// published drop-frame rule: at 29.97 fps an hour holds 108000 - 108 = 107892
// frames and ten minutes 18000 - 18 = 17982; at 59.94 fps four numbers drop,
// 216000 - 216 = 215784 an hour and 36000 - 36 = 35964 ten minutes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velmora/core/core.hpp"

namespace velmora {
namespace {

constexpr TimecodeRate DF2997{30, true, true};
constexpr TimecodeRate DF5994{60, true, true};
constexpr TimecodeRate NDF2997{30, true, false};
constexpr TimecodeRate NTSC24{24, true, false};
constexpr TimecodeRate R25{25, false, false};
constexpr TimecodeRate R30{30, false, false};

struct LabelCase {
  const char* label;
  TimecodeRate rate;
  std::int64_t frame;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.label << " @ " << rate_text(c.rate); }

class TimecodeLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(TimecodeLabels, NameTheirFrameBothWays) {
  const LabelCase& c = GetParam();
  EXPECT_EQ(timecode_frame(c.label, c.rate), c.frame);
  EXPECT_EQ(timecode_text(c.frame, c.rate), c.label);
}

INSTANTIATE_TEST_SUITE_P(
    HandWorked, TimecodeLabels,
    ::testing::Values(LabelCase{"00:00:00;00", DF2997, 0},
                      LabelCase{"00:00:59;29", DF2997, 1799},
                      // ;00 and ;01 of minute 1 are skipped: the next frame is ;02.
                      LabelCase{"00:01:00;02", DF2997, 1800},
                      LabelCase{"00:02:00;02", DF2997, 3598},
                      // Every tenth minute keeps all its numbers.
                      LabelCase{"00:10:00;00", DF2997, 17982},
                      LabelCase{"01:00:00;00", DF2997, 107892},
                      LabelCase{"05:00:00;00", DF2997, 539460},
                      LabelCase{"23:59:59;29", DF2997, 2589407},
                      LabelCase{"00:01:00;04", DF5994, 3600},
                      LabelCase{"00:10:00;00", DF5994, 35964},
                      LabelCase{"01:00:00;00", DF5994, 215784},
                      LabelCase{"01:00:00:00", NDF2997, 108000},
                      LabelCase{"01:00:00:00", NTSC24, 86400},
                      LabelCase{"10:00:00:00", R25, 900000},
                      LabelCase{"00:00:00:00", R30, 0},
                      LabelCase{"25:00:00:00", R25, 2250000}));

TEST(Timecode, ReadsTheSeparatorsEditorsWrite) {
  // Premiere writes drop-frame sequence timecodes with semicolons throughout.
  EXPECT_EQ(timecode_frame("01;00;00;00", DF2997), 107892);
  EXPECT_EQ(timecode_frame(" 01:00:00.00 ", R25), 90000);
  EXPECT_EQ(timecode_frame("1:0:0:0", R25), 90000);
}

TEST(Timecode, RefusesWhatIsNoLabelAtTheRate) {
  for (const char* text : {"00:01:00;00", "00:01:00;01", "01:59:00;01"}) {
    EXPECT_EQ(timecode_frame(text, DF2997), std::nullopt) << text;
  }
  EXPECT_EQ(timecode_frame("00:01:00;03", DF5994), std::nullopt);
  for (const char* text : {"01:60:00:00", "01:00:60:00", "01:00:00:25", "01:00:00", "01:00:00:00:00", "", "a:b:c:d",
                           "01:00:00:00x", "-1:00:00:00", "99999999999999999999:00:00:00"}) {
    EXPECT_EQ(timecode_frame(text, R25), std::nullopt) << text;
  }
}

TEST(Timecode, TellsNtscRatesFromWholeOnes) {
  EXPECT_EQ(timecode_rate(Rational::of(30000, 1001), true), DF2997);
  EXPECT_EQ(timecode_rate(Rational::of(24000, 1001), false), NTSC24);
  EXPECT_EQ(timecode_rate(Rational(25), false), R25);
  EXPECT_EQ(timecode_rate(Rational::of(60000, 1001), true), DF5994);
  // No drop-frame count exists at these; 29.97 written as a decimal is no
  // NTSC rate, and no rate is zero.
  EXPECT_EQ(timecode_rate(Rational(25), true), std::nullopt);
  EXPECT_EQ(timecode_rate(Rational(30), true), std::nullopt);
  EXPECT_EQ(timecode_rate(Rational::of(24000, 1001), true), std::nullopt);
  EXPECT_EQ(timecode_rate(Rational::of(2997, 100), false), std::nullopt);
  EXPECT_EQ(timecode_rate(Rational(0), false), std::nullopt);
  EXPECT_EQ(timecode_rate(Rational(MAX_TIMEBASE + 1), false), std::nullopt);
}

TEST(Timecode, NamesRatesAsEditorsDo) {
  EXPECT_EQ(rate_text(DF2997), "29.97 fps drop frame");
  EXPECT_EQ(rate_text(NDF2997), "29.97 fps");
  EXPECT_EQ(rate_text(R25), "25 fps");
  EXPECT_EQ(fps_text(NTSC24), "23.976");
  EXPECT_EQ(fps_text(DF5994), "59.94");
  EXPECT_EQ(fps_text(TimecodeRate{48, true, false}), "47.952");
  EXPECT_EQ(fps_text(TimecodeRate{120, true, false}), "119.88");
  EXPECT_EQ(NTSC24.fps(), Rational::of(24000, 1001));
}

TEST(Timecode, KeysOfTheFrameRateListsNameTheirRates) {
  struct KeyCase {
    const char* key;
    TimecodeRate rate;
  };
  for (const KeyCase& c : {KeyCase{"23.976", NTSC24}, KeyCase{"29.97df", DF2997}, KeyCase{"29.97", NDF2997},
                           KeyCase{"59.94df", DF5994}, KeyCase{"25", R25}, KeyCase{"120", TimecodeRate{120}}}) {
    EXPECT_EQ(rate_of_key(c.key), c.rate) << c.key;
    EXPECT_EQ(fps_key(c.rate), c.key);
  }
  for (const char* key : {"none", "", "30df", "25df", "29.970", "29.96", "23.98", "0", "df", "1001"}) {
    EXPECT_EQ(rate_of_key(key), std::nullopt) << key;
  }
}

TEST(Timecode, StartReadAtAnotherRateKeepsItsLabel) {
  // Same label: hours, minutes and seconds carry over.
  EXPECT_EQ(start_frame_at({DF2997, 539460}, R25), 450000);        // 05:00:00:00
  EXPECT_EQ(start_frame_at({NTSC24, 86400}, TimecodeRate{24}), 86400);  // 01:00:00:00
  // Frames scale to the other timebase: 15 of 30 is 12.5 of 25, half to even.
  EXPECT_EQ(start_frame_at({R30, 108015}, R25), 90012);          // 01:00:00:12
  EXPECT_EQ(start_frame_at({R30, 1799}, R25), 1499);             // 00:00:59:29 -> 00:00:59:24
  // A number drop-frame counting skips moves on to the first it keeps.
  EXPECT_EQ(start_frame_at({R25, 1500}, DF2997), 1800);          // 00:01:00:00 -> 00:01:00;02
  EXPECT_EQ(start_frame_at({R30, 1801}, DF2997), 1800);          // 00:01:00:01 -> 00:01:00;02
  EXPECT_EQ(start_frame_at({DF2997, 107892}, DF2997), 107892);
}

}  // namespace
}  // namespace velmora
