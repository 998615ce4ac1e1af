#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "tests/mixer/xml_fixture.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora {
namespace {


std::string speaker_track(const std::string& manual) {
  return "<AudioTrack><DeviceChain><Mixer><Speaker>" + manual + "</Speaker></Mixer></DeviceChain></AudioTrack>";
}

TEST(TrackActive, OnlyTheExactTextTrueIsOn) {
  struct Case {
    std::string xml;
    bool active;
  } cases[] = {
      {speaker_track(R"(<Manual Value="true"/>)"), true},
      {speaker_track(R"(<Manual Value="false"/>)"), false},
      {speaker_track(R"(<Manual Value="True"/>)"), false},
      {speaker_track(R"(<Manual Value="1"/>)"), false},
      {speaker_track(R"(<Manual/>)"), false},
      {speaker_track(""), true},
      {"<AudioTrack/>", true},
  };
  for (const Case& c : cases) {
    const auto doc = testing::xml(c.xml);
    EXPECT_EQ(track_active(doc.document_element()), c.active) << c.xml;
  }
}

std::string setting_track(const std::string& setting, const std::string& inside) {
  return "<AudioTrack><DeviceChain><Mixer><" + setting + ">" + inside + "</" + setting +
         "></Mixer></DeviceChain></AudioTrack>";
}

TEST(ReadTrackPan, LimitsToThePanRangeAndDefaultsToCentre) {
  struct Case {
    std::string manual;
    double pan;
  } cases[] = {
      {R"(<Manual Value="0.25"/>)", 0.25}, {R"(<Manual Value=""/>)", 0.0},   {R"(<Manual Value="left"/>)", 0.0},
      {R"(<Manual Value="1.5"/>)", 1.0},   {R"(<Manual Value="-3"/>)", -1.0}, {R"(<Manual Value="nan"/>)", 1.0},
      {R"(<Manual/>)", 0.0},               {"", 0.0},                          {R"(<Manual Value=" -0.5 "/>)", -0.5},
  };
  for (const Case& c : cases) {
    const auto doc = testing::xml(setting_track("Pan", c.manual));
    EXPECT_EQ(read_track_pan(doc.document_element()), c.pan) << c.manual;
  }
  EXPECT_EQ(read_track_pan(testing::xml("<AudioTrack/>").document_element()), 0.0);
}

TEST(ReadTrackVolume, FloorsAtSilenceWithoutUpperLimit) {
  struct Case {
    std::string manual;
    double volume;
  } cases[] = {
      {R"(<Manual Value="0"/>)", 0.0},    {R"(<Manual Value=""/>)", 1.0},    {R"(<Manual Value="-0.5"/>)", 0.0},
      {R"(<Manual Value="2.5"/>)", 2.5},  {R"(<Manual Value="nan"/>)", 0.0}, {R"(<Manual Value="loud"/>)", 1.0},
      {R"(<Manual/>)", 1.0},              {"", 1.0},                          {R"(<Manual Value="0.5"/>)", 0.5},
  };
  for (const Case& c : cases) {
    const auto doc = testing::xml(setting_track("Volume", c.manual));
    EXPECT_EQ(read_track_volume(doc.document_element()), c.volume) << c.manual;
  }
  EXPECT_EQ(read_track_volume(testing::xml("<AudioTrack/>").document_element()), 1.0);
}

TEST(SetTrackPan, WritesTheLimitedValueWithTenDigits) {
  struct Case {
    double pan;
    const char* text;
  } cases[] = {
      {0.3, "0.3"}, {2.0, "1"}, {-1.5, "-1"}, {0.123456789012, "0.123456789"}, {-0.0, "-0"},
  };
  for (const Case& c : cases) {
    const auto doc = testing::xml(setting_track("Pan", R"(<Manual Value="0"/><AutomationTarget Id="7"/>)"));
    const pugi::xml_node track = doc.document_element();
    EXPECT_TRUE(set_track_pan(track, c.pan));
    EXPECT_STREQ(track.first_element_by_path("DeviceChain/Mixer/Pan/Manual").attribute("Value").value(), c.text);
    EXPECT_EQ(read_track_pan(track), std::stod(c.text));
  }
}

TEST(SetTrackPan, LeavesATrackWithoutPanSettingUnchanged) {
  for (const std::string& xml : {setting_track("Pan", R"(<AutomationTarget Id="7"/>)"), std::string("<AudioTrack/>"),
                                setting_track("Volume", R"(<Manual Value="1"/>)")}) {
    const auto doc = testing::xml(xml);
    std::ostringstream before;
    doc.save(before);
    EXPECT_FALSE(set_track_pan(doc.document_element(), 0.5)) << xml;
    std::ostringstream after;
    doc.save(after);
    EXPECT_EQ(before.str(), after.str());
  }
}

TEST(PanScales, MapBothWaysAndLimitOnlyTowardsLive) {
  struct Case {
    double live;
    double aaf;
  } exact[] = {{-1.0, 0.0}, {0.0, 0.5}, {1.0, 1.0}, {-0.5, 0.25}, {0.5, 0.75}};
  for (const Case& c : exact) {
    EXPECT_EQ(als_pan_to_aaf(c.live), c.aaf) << c.live;
    EXPECT_EQ(aaf_pan_to_als(c.aaf), c.live) << c.aaf;
  }
  // Live to AAF is a straight line, also beyond the range.
  EXPECT_EQ(als_pan_to_aaf(2.0), 1.5);
  EXPECT_EQ(als_pan_to_aaf(-3.0), -1.0);
  // AAF to Live stays within -1 .. 1.
  EXPECT_EQ(aaf_pan_to_als(1.2), 1.0);
  EXPECT_EQ(aaf_pan_to_als(-0.2), -1.0);
  EXPECT_EQ(aaf_pan_to_als(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(aaf_pan_to_als(-std::numeric_limits<double>::infinity()), -1.0);
}

}  // namespace
}  // namespace velmora
