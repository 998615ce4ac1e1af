/*
 * Tests three readings of a single hand-written AudioClip: its warp markers, whether those markers
 * describe playback at the set's tempo, and its fade lengths and curve flag. parse_clip wraps the
 * given inner XML in an AudioClip and parses it into a document that the caller owns. markers_xml
 * and num write marker values as text, so a case can hold unreadable values or values exact to the
 * last bit. Each test builds clips, calls warp_markers, neutral_warp_anchor or clip_fades, and
 * compares the result with values worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmora/live_set/live_set.hpp"

namespace velmora {
namespace {

// Parses one hand-written AudioClip; the document lives as long as the test.
pugi::xml_node parse_clip(pugi::xml_document& doc, const std::string& inner) {
  // The clip's Id and Time attributes are fixed; the tests read only the children given in
  // `inner`.
  const std::string xml = "<AudioClip Id=\"0\" Time=\"0\">" + inner + "</AudioClip>";
  // The returned node points into `doc`, so the document must outlive every use of the node, which
  // is why the caller passes it in.
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  return doc.document_element();
}

// Seconds and beats are taken as strings so that a case can hold exactly the text a set would
// hold; the Ids count up from 0.
std::string markers_xml(const std::vector<std::pair<std::string, std::string>>& markers) {
  std::string xml = "<WarpMarkers>";
  int id = 0;
  for (const auto& [sec, beat] : markers) {
    xml += "<WarpMarker Id=\"" + std::to_string(id++) + "\" SecTime=\"" + sec + "\" BeatTime=\"" + beat + "\" />";
  }
  return xml + "</WarpMarkers>";
}

// Seventeen significant digits let a double be read back from the text as the same value, which
// the cases that sit on a tolerance bound need.
std::string num(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}

TEST(WarpMarkers, ReadsSortsAndDropsUnusableMarkers) {
  pugi::xml_document doc;
  const pugi::xml_node clip = parse_clip(doc,
                                         "<WarpMarkers>"
                                         "<WarpMarker SecTime=\"2\" BeatTime=\"4\" />"
                                         "<WarpMarker SecTime=\"1\" BeatTime=\"3\" />"
                                         "<WarpMarker SecTime=\"1\" BeatTime=\"2\" />"
                                         "<WarpMarker SecTime=\"0.5\" />"                // no BeatTime
                                         "<WarpMarker SecTime=\"x\" BeatTime=\"1\" />"   // unreadable
                                         "<WarpMarker SecTime=\"nan\" BeatTime=\"1\" />"  // would break the sort
                                         "<WarpMarker SecTime=\"3\" BeatTime=\"-inf\" />"
                                         "<Other SecTime=\" 0 \" BeatTime=\"0\" />"  // any tag counts
                                         "</WarpMarkers>");
  // Markers without a BeatTime, or with an unreadable or non-finite time, are dropped; the rest
  // are sorted by seconds, then by beats, which puts {1, 2} before {1, 3}; the Other element
  // counts because its tag is never checked, and " 0 " reads as 0.
  const std::vector<WarpMarker> expected = {{0, 0}, {1, 2}, {1, 3}, {2, 4}};
  EXPECT_EQ(warp_markers(clip), expected);
}

TEST(WarpMarkers, ClipWithoutMarkersHasNoneAndNoAnchor) {
  pugi::xml_document doc;
  const pugi::xml_node clip = parse_clip(doc, "<Loop />");
  // With no markers there is no segment to measure, so no anchor is given.
  EXPECT_TRUE(warp_markers(clip).empty());
  EXPECT_FALSE(neutral_warp_anchor(clip, 120));
}

TEST(NeutralWarpAnchor, AcceptsOnlyNormalSpeedEverywhere) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> markers;
    double bpm;
    double tol;
    std::optional<WarpMarker> anchor;
  };
  // 2.001 beats per second is off by 1e-3, ten times the 1e-4 tolerance at 120 BPM, which gives a
  // bound of 2e-4.
  const double two_plus_1e3 = 2 + 1e-3;
  // The bound is bpm/60 times tol, so each segment between neighbouring markers must run at bpm/60
  // beats per second within that bound; in the last-segment case 4 to 5 s covers 3 beats, 3 per
  // second against 2, and in the Live pair 0.03125 / 0.0133928571428571421 is 140/60.
  const std::vector<Case> cases = {
      {"one marker", {{"0", "0"}}, 120, 1e-4, std::nullopt},
      {"exact", {{"0", "0"}, {"1", "2"}}, 120, 1e-4, WarpMarker{0, 0}},
      {"within tolerance", {{"0", "0"}, {"1", num(2 + 1e-4)}}, 120, 1e-4, WarpMarker{0, 0}},
      {"beyond tolerance", {{"0", "0"}, {"1", num(two_plus_1e3)}}, 120, 1e-4, std::nullopt},
      {"anchor is the earliest marker", {{"3", "6"}, {"1", "2"}, {"2", "4"}}, 120, 1e-4, WarpMarker{1, 2}},
      {"last segment too fast", {{"2", "4"}, {"4", "8"}, {"5", "11"}}, 120, 1e-4, std::nullopt},
      {"same media position", {{"1", "2"}, {"1", "3"}}, 120, 1e-4, std::nullopt},
      // Live's own marker pair of an unwarped clip at 140 BPM.
      {"live default pair", {{"0", "0"}, {"0.0133928571428571421", "0.03125"}}, 140, 1e-4, WarpMarker{0, 0}},
      // bpm 120 expects 2 beats per second; tol 0.25 makes the bound exactly 0.5.
      {"exactly on the upper bound", {{"0", "0"}, {"1", "2.5"}}, 120, 0.25, WarpMarker{0, 0}},
      {"exactly on the lower bound", {{"0", "0"}, {"1", "1.5"}}, 120, 0.25, WarpMarker{0, 0}},
      {"one ulp past the bound", {{"0", "0"}, {"1", num(std::nextafter(2.5, 3.0))}}, 120, 0.25, std::nullopt},
      {"one ulp past the lower bound", {{"0", "0"}, {"1", num(std::nextafter(1.5, 1.0))}}, 120, 0.25, std::nullopt},
      // Spans that overflow give inf / inf; that is no normal speed.
      {"overflowing spans", {{"-1e308", "-1e308"}, {"1e308", "1e308"}}, 60, 1e-4, std::nullopt},
      {"tempo zero", {{"0", "0"}, {"1", "0"}}, 0, 1e-4, std::nullopt},
      {"tempo nan", {{"0", "0"}, {"1", "2"}}, std::numeric_limits<double>::quiet_NaN(), 1e-4, std::nullopt},
  };
  // Each case gets its own document, so no clip from an earlier case is left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pugi::xml_document doc;
    const pugi::xml_node clip = parse_clip(doc, markers_xml(c.markers));
    EXPECT_EQ(neutral_warp_anchor(clip, c.bpm, c.tol), c.anchor);
  }
}

TEST(NeutralWarpAnchor, DefaultToleranceIsOneTenThousandth) {
  pugi::xml_document doc;
  // At 120 BPM the bound is 2e-4 beats per second: 1.5e-4 passes, 2.5e-4 fails.
  EXPECT_TRUE(neutral_warp_anchor(parse_clip(doc, markers_xml({{"0", "0"}, {"1", num(2 + 1.5e-4)}})), 120));
  EXPECT_FALSE(neutral_warp_anchor(parse_clip(doc, markers_xml({{"0", "0"}, {"1", num(2 + 2.5e-4)}})), 120));
}

TEST(ClipFades, LengthsInBeatsOrSecondsAndTheCurveFlag) {
  struct Case {
    const char* label;
    std::string fades;
    double bpm;
    bool warped;
    ClipFades expected;
  };
  // Wraps the fade children in the Fades element that clip_fades reads from the clip.
  const auto fades = [](const std::string& inner) { return "<Fades>" + inner + "</Fades>"; };
  // For a warped clip, beats are turned into seconds as 60/bpm per beat: 1 beat at 120 is 0.5 s
  // and 3 beats at 90 are 2 s. Negative, non-finite or unreadable lengths become 0, and so does
  // 1e308 beats at 1e-3 BPM, whose seconds overflow. The curve flag is set only when a fade has a
  // length and some slope or skew is readable and not zero.
  const std::vector<Case> cases = {
      {"no Fades", "", 120, true, {0.0, 0.0, false}},
      {"warped: beats", fades("<FadeInLength Value=\"1\" />"), 120, true, {0.5, 0.0, false}},
      {"unwarped: seconds", fades("<FadeInLength Value=\"1\" />"), 120, false, {1.0, 0.0, false}},
      {"unwarped ignores the tempo", fades("<FadeOutLength Value=\"0.25\" />"), 0, false, {0.0, 0.25, false}},
      {"warped fade-out at 90", fades("<FadeOutLength Value=\"3\" />"), 90, true, {0.0, 2.0, false}},
      {"curve without a fade", fades("<FadeInCurveSlope Value=\"0.4\" />"), 120, false, {0.0, 0.0, false}},
      {"curve with a fade-out",
       fades("<FadeInCurveSlope Value=\"0.4\" /><FadeOutLength Value=\"0.25\" />"), 120, false, {0.0, 0.25, true}},
      {"out skew", fades("<FadeInLength Value=\"2\" /><FadeOutCurveSkew Value=\"-1\" />"), 120, true, {1.0, 0.0, true}},
      {"straight curves", fades("<FadeInLength Value=\"2\" /><FadeInCurveSkew Value=\"0\" /><FadeOutCurveSlope "
                                "Value=\"abc\" />"),
       120, false, {2.0, 0.0, false}},
      {"negative length", fades("<FadeOutLength Value=\"-0.5\" /><FadeInCurveSkew Value=\"1\" />"), 120, false,
       {0.0, 0.0, false}},
      {"unreadable and missing Value", fades("<FadeInLength Value=\"\" /><FadeOutLength />"), 120, false,
       {0.0, 0.0, false}},
      {"non-finite lengths", fades("<FadeInLength Value=\"inf\" /><FadeOutLength Value=\"nan\" />"), 120, false,
       {0.0, 0.0, false}},
      {"beats beyond the double range", fades("<FadeInLength Value=\"1e308\" />"), 1e-3, true, {0.0, 0.0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pugi::xml_document doc;
    const ClipFades got = clip_fades(parse_clip(doc, c.fades), c.bpm, c.warped);
    // The fields are compared one by one because the seconds are derived values compared within a
    // few ulps.
    EXPECT_DOUBLE_EQ(got.fade_in_sec, c.expected.fade_in_sec);
    EXPECT_DOUBLE_EQ(got.fade_out_sec, c.expected.fade_out_sec);
    EXPECT_EQ(got.fade_nonlinear, c.expected.fade_nonlinear);
  }
}

// A tempo of zero or infinity cannot turn beats into seconds, so a warped clip throws; an unwarped
// clip never uses the tempo.
TEST(ClipFades, WarpedClipNeedsAUsableTempo) {
  pugi::xml_document doc;
  const pugi::xml_node clip = parse_clip(doc, "<Fades><FadeInLength Value=\"1\" /></Fades>");
  EXPECT_THROW(clip_fades(clip, 0.0, true), Error);
  EXPECT_THROW(clip_fades(clip, std::numeric_limits<double>::infinity(), true), Error);
  EXPECT_NO_THROW(clip_fades(clip, 0.0, false));
}

}  // namespace
}  // namespace velmora
