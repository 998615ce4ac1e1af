/*
 * Checks how volume and pan automation is read from a track's XML, sampled and written back.
 * Helpers wrap raw FloatEvent markup in an AutomationEnvelope and place it in the
 * AutomationEnvelopes of a fixture track whose mixer supplies the target Ids. The readers take the
 * envelope whose PointeeId Value matches the target and return EnvelopePoint lists with an
 * optional time. sample_envelope and envelope_points_in_range then consume those lists. The
 * writers append a new envelope for the target, and their output is checked as exact XML text, by
 * reading it back and through sampling.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/mixer/xml_fixture.hpp"
#include "velmora/mixer/internal.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora {
namespace {

using testing::mixer_track;
using Points = std::vector<EnvelopePoint>;

// The time of a point that has no beat position; the readers give it to events at or before the
// sentinel time, and every expected list puts it ahead of the timed points.
constexpr std::optional<double> kUntimed = std::nullopt;

// Every envelope built here carries Id 0, whatever its pointee; only the PointeeId Value ties it
// to a target.
std::string envelope(const std::string& pointee, const std::string& events) {
  return "<AutomationEnvelope Id=\"0\"><EnvelopeTarget><PointeeId Value=\"" + pointee +
         "\"/></EnvelopeTarget><Automation><Events>" + events + "</Events></Automation></AutomationEnvelope>";
}

std::string envelopes(const std::string& inside) {
  return "<AutomationEnvelopes><Envelopes>" + inside + "</Envelopes></AutomationEnvelopes>";
}

// Track 5: pan target 501, volume target 503.
pugi::xml_document track_with(const std::string& inside) {
  // The envelope markup goes in as the fixture's last argument; the other arguments are the same
  // for every test in this file.
  return testing::xml(mixer_track("5", "-1", "true", "0", "1", envelopes(inside)));
}

// Expected order: the sentinel event first as untimed, then by time, with the two beat-4 events
// kept as 0.8 then 0.2, as in the document. The Id attributes play no part: Id 3 comes first in
// the text yet last in the result.
TEST(ReadEnvelope, UntimedFirstThenByTimeWithStepsInDocumentOrder) {
  const auto doc = track_with(envelope("503", R"(
      <FloatEvent Id="3" Time="16" Value="0.5"/>
      <FloatEvent Id="0" Time="-63072000" Value="1"/>
      <FloatEvent Id="1" Time="4" Value="0.8"/>
      <FloatEvent Id="2" Time="4" Value="0.2"/>
      <FloatEvent Id="4" Time="0" Value="0.9"/>)"));
  EXPECT_EQ(read_volume_envelope(doc.document_element()),
            (Points{{kUntimed, 1.0}, {0.0, 0.9}, {4.0, 0.8}, {4.0, 0.2}, {16.0, 0.5}}));
  // No envelope points at the pan target, so the pan reader yields no list at all rather than an
  // empty one.
  EXPECT_EQ(read_pan_envelope(doc.document_element()), std::nullopt);
}

// -63072000.5 and -63072000 are at or below the sentinel and become untimed, in document order
// (0.1 then 0.3); -63071999 is one above it and keeps its time.
TEST(ReadEnvelope, TimesAtOrBeforeTheSentinelAreUntimed) {
  const auto doc = track_with(envelope("503", R"(
      <FloatEvent Time="-63072000.5" Value="0.1"/>
      <FloatEvent Time="-63071999" Value="0.2"/>
      <FloatEvent Time="-63072000" Value="0.3"/>)"));
  EXPECT_EQ(read_volume_envelope(doc.document_element()),
            (Points{{kUntimed, 0.1}, {kUntimed, 0.3}, {-63071999.0, 0.2}}));
}

// The first seven events are dropped: a non-numeric or empty attribute, a missing Time or Value,
// and NaN or infinite times. Surrounding spaces are accepted, exponent notation too, and the value
// "1_0" reads as 10.
TEST(ReadEnvelope, SkipsUnreadableAndNonFiniteEvents) {
  const auto doc = track_with(envelope("503", R"(
      <FloatEvent Time="x" Value="0.1"/>
      <FloatEvent Time="2" Value=""/>
      <FloatEvent Time="3"/>
      <FloatEvent Value="0.4"/>
      <FloatEvent Time="nan" Value="0.5"/>
      <FloatEvent Time="inf" Value="0.6"/>
      <FloatEvent Time="-inf" Value="0.7"/>
      <FloatEvent Time=" 8 " Value=" 0.25 "/>
      <FloatEvent Time="1e1" Value="1_0"/>)"));
  EXPECT_EQ(read_volume_envelope(doc.document_element()), (Points{{8.0, 0.25}, {10.0, 10.0}}));
}

// The 999 envelope matches no target. The first 503 envelope holds only an unreadable event, so
// the search goes on to the second 503 envelope, and the third, at beat 4, is never used.
TEST(ReadEnvelope, LaterEnvelopeSuppliesPointsWhenTheFirstHasNone) {
  const auto doc = track_with(envelope("999", R"(<FloatEvent Time="1" Value="0.9"/>)") +
                              envelope("503", R"(<FloatEvent Time="x" Value="1"/>)") +
                              envelope("501", R"(<FloatEvent Time="2" Value="-0.5"/>)") +
                              envelope("503", R"(<FloatEvent Time="3" Value="0.7"/>)") +
                              envelope("503", R"(<FloatEvent Time="4" Value="0.1"/>)"));
  EXPECT_EQ(read_volume_envelope(doc.document_element()), (Points{{3.0, 0.7}}));
  EXPECT_EQ(read_pan_envelope(doc.document_element()), (Points{{2.0, -0.5}}));
}

// Each case breaks one link in the chain from the mixer's volume target, through a direct
// AutomationEnvelopes child, to a PointeeId Value, and each one gives no list.
TEST(ReadEnvelope, NoneWithoutTargetIdOrEnvelopes) {
  const std::string events = envelopes(envelope("503", R"(<FloatEvent Time="3" Value="0.7"/>)"));
  const std::string cases[] = {
      // volume target without Id
      "<AudioTrack>" + events +
          R"(<DeviceChain><Mixer><Volume><AutomationTarget/></Volume></Mixer></DeviceChain></AudioTrack>)",
      // no AutomationEnvelopes as a direct child
      R"(<AudioTrack><X>)" + events +
          R"(</X><DeviceChain><Mixer><Volume><AutomationTarget Id="503"/></Volume></Mixer></DeviceChain></AudioTrack>)",
      // the PointeeId has no Value
      R"(<AudioTrack><AutomationEnvelopes><Envelopes><AutomationEnvelope><EnvelopeTarget><PointeeId/></EnvelopeTarget>
         <Automation><Events><FloatEvent Time="3" Value="0.7"/></Events></Automation></AutomationEnvelope></Envelopes>
         </AutomationEnvelopes><DeviceChain><Mixer><Volume><AutomationTarget Id="503"/></Volume></Mixer></DeviceChain>
         </AudioTrack>)",
      "<AudioTrack/>",
  };
  for (const std::string& xml : cases) {
    const auto doc = testing::xml(xml);
    EXPECT_EQ(read_volume_envelope(doc.document_element()), std::nullopt) << xml;
  }
}

// These read the Ids straight from the mixer without looking at any envelope; a track with no
// mixer gives no Id.
TEST(TargetIds, ReadFromTheMixer) {
  const auto doc = testing::xml(mixer_track("5", "-1", "true", "0", "1"));
  EXPECT_EQ(_volume_target_id(doc.document_element()), "503");
  EXPECT_EQ(_pan_target_id(doc.document_element()), "501");
  EXPECT_EQ(_pan_target_id(testing::xml("<AudioTrack/>").document_element()), std::nullopt);
}

// Before the first timed point the untimed value holds if there is one (ramp at 2 gives 0.5),
// otherwise the first timed value does (step at -1 gives 1.0). Between points the value is linear:
// timed_only at 3 gives 0.6 + (0.2 - 0.6) / 4 = 0.5. After the last point it holds. At a step,
// "left" takes the earlier point and "right" the later; "RIGHT" is not matched and acts as left.
TEST(SampleEnvelope, InterpolatesHoldsAndTakesStepSides) {
  const Points ramp{{kUntimed, 0.5}, {4.0, 1.0}, {8.0, 0.0}};
  const Points step{{0.0, 1.0}, {4.0, 1.0}, {4.0, 0.25}, {8.0, 0.25}};
  const Points single{{4.0, 0.7}};
  const Points timed_only{{2.0, 0.6}, {6.0, 0.2}};
  struct Case {
    const Points* points;
    double beats;
    const char* side;
    double value;
  } cases[] = {
      {&ramp, 2.0, "left", 0.5},     {&ramp, 4.0, "left", 1.0},       {&ramp, 6.0, "left", 0.5},
      {&ramp, 10.0, "left", 0.0},    {&ramp, 4.0, "right", 1.0},      {&ramp, 8.0, "right", 0.0},
      {&step, 4.0, "left", 1.0},     {&step, 4.0, "right", 0.25},     {&step, 6.0, "left", 0.25},
      {&step, 4.0, "RIGHT", 1.0},    {&step, 2.0, "right", 1.0},      {&step, -1.0, "left", 1.0},
      {&single, -5.0, "left", 0.7},  {&single, 4.0, "left", 0.7},     {&single, 9.0, "right", 0.7},
      {&timed_only, 0.0, "left", 0.6}, {&timed_only, 2.0, "left", 0.6}, {&timed_only, 3.0, "left", 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(sample_envelope(*c.points, c.beats, c.side), c.value) << c.beats << " " << c.side;
  }
  // An empty list samples as 1.0 at any beat.
  EXPECT_EQ(sample_envelope({}, 3.0), 1.0);
  EXPECT_EQ(sample_envelope(step, 4.0), 1.0);  // left is the default
}

// Both bounds are inclusive, and the untimed point is left out even when the range spans nearly
// every finite beat.
TEST(EnvelopePointsInRange, ClosedRangeWithoutTheUntimedPoint) {
  const Points points{{kUntimed, 0.5}, {4.0, 1.0}, {8.0, 0.0}};
  EXPECT_EQ(envelope_points_in_range(points, 4.0, 8.0), (Points{{4.0, 1.0}, {8.0, 0.0}}));
  EXPECT_EQ(envelope_points_in_range(points, 0.0, 3.9), Points{});
  EXPECT_EQ(envelope_points_in_range(points, -1e19, 1e19), (Points{{4.0, 1.0}, {8.0, 0.0}}));
}

// Collects all child nodes, not only elements, so a count taken from it also catches stray text or
// comment nodes.
std::vector<pugi::xml_node> children(pugi::xml_node parent) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node child : parent.children()) out.push_back(child);
  return out;
}

// Both existing envelopes carry Id 0 and point at non-targets. The new one is appended last with
// Id 2, which matches the count of envelopes already present rather than the largest Id plus one.
TEST(WriteEnvelope, BuildsTheEnvelopeLiveExpects) {
  const auto doc = track_with(envelope("1", "") + envelope("2", ""));
  const pugi::xml_node track = doc.document_element();
  const std::vector<std::pair<double, double>> points{{8.0, 0.5}, {0.0, 1.0}};
  // The return counts the caller's two points; the added sentinel event is not included.
  EXPECT_EQ(write_volume_envelope(track, points), 2u);
  EXPECT_EQ(points.front().first, 8.0);  // the caller's list is not sorted in place

  const pugi::xml_node list = track.child("AutomationEnvelopes").child("Envelopes");
  const pugi::xml_node written = list.last_child();
  std::ostringstream xml;
  written.print(xml, "", pugi::format_raw);
  // Event 0 sits at the sentinel time and repeats the earliest point's value (1, from beat 0).
  // Then come the points sorted by time, with Ids counting up from 1, and a transform view state
  // with no pending transform.
  EXPECT_EQ(xml.str(),
            R"(<AutomationEnvelope Id="2"><EnvelopeTarget><PointeeId Value="503"/></EnvelopeTarget>)"
            R"(<Automation><Events>)"
            R"(<FloatEvent Id="0" Time="-63072000" Value="1"/>)"
            R"(<FloatEvent Id="1" Time="0" Value="1"/>)"
            R"(<FloatEvent Id="2" Time="8" Value="0.5"/>)"
            R"(</Events><AutomationTransformViewState><IsTransformPending Value="false"/>)"
            R"(<TimeAndValueTransforms/></AutomationTransformViewState></Automation></AutomationEnvelope>)");
  // The two old envelopes stay in place beside the new one.
  EXPECT_EQ(children(list).size(), 3u);
}

// Sorting by time is stable, so equal times keep the caller's order and a step survives in either
// direction. The sentinel event takes the value of the first point after sorting, e.g. 0.3 from
// beat 0 in the unsorted case.
TEST(WriteEnvelope, KeepsTheOrderOfEqualTimesAndStartsWithTheFirstValue) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> points;
    std::vector<std::string> written;
    Points read_back;
  };
  const std::vector<Case> cases = {
      {"step down", {{4.0, 0.8}, {4.0, 0.2}}, {"0@-63072000=0.8", "1@4=0.8", "2@4=0.2"},
       {{kUntimed, 0.8}, {4.0, 0.8}, {4.0, 0.2}}},
      {"step up", {{4.0, 0.2}, {4.0, 0.8}}, {"0@-63072000=0.2", "1@4=0.2", "2@4=0.8"},
       {{kUntimed, 0.2}, {4.0, 0.2}, {4.0, 0.8}}},
      {"unsorted times, a step down among them", {{8.0, 0.5}, {4.0, 1.0}, {4.0, 0.0}, {0.0, 0.3}},
       {"0@-63072000=0.3", "1@0=0.3", "2@4=1", "3@4=0", "4@8=0.5"},
       {{kUntimed, 0.3}, {0.0, 0.3}, {4.0, 1.0}, {4.0, 0.0}, {8.0, 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto doc = track_with("");
    const pugi::xml_node track = doc.document_element();
    // Each case starts from a track with no envelopes, so the path lookups below find the one just
    // written.
    EXPECT_EQ(write_pan_envelope(track, c.points), c.points.size());
    const pugi::xml_node events =
        track.first_element_by_path("AutomationEnvelopes/Envelopes/AutomationEnvelope/Automation/Events");
    std::vector<std::string> written;
    for (pugi::xml_node event : events.children("FloatEvent")) {
      written.push_back(std::string(event.attribute("Id").value()) + "@" + event.attribute("Time").value() + "=" +
                        event.attribute("Value").value());
    }
    EXPECT_EQ(written, c.written);
    EXPECT_STREQ(
        track.first_element_by_path("AutomationEnvelopes/Envelopes/AutomationEnvelope").attribute("Id").value(), "0");
    EXPECT_EQ(read_pan_envelope(track), c.read_back);
    // Sampled just after the step, the value is the one after it.
    EXPECT_EQ(sample_envelope(*read_pan_envelope(track), 4.0, "right"), c.read_back[c.read_back.size() > 3 ? 3 : 2].value);
  }
}

// Under an existing AutomationEnvelopes element the Envelopes child is created on demand. With no
// AutomationEnvelopes the writer returns 0 and the saved text stays unchanged byte for byte.
TEST(WriteEnvelope, CreatesEnvelopesButNeverAutomationEnvelopes) {
  const auto with_parent = testing::xml(mixer_track("5", "-1", "true", "0", "1", "<AutomationEnvelopes/>"));
  EXPECT_EQ(write_volume_envelope(with_parent.document_element(), {{1.0, 0.5}}), 1u);
  EXPECT_TRUE(with_parent.document_element().first_element_by_path("AutomationEnvelopes/Envelopes/AutomationEnvelope"));

  const auto without = testing::xml(mixer_track("5", "-1", "true", "0", "1", ""));
  std::ostringstream before;
  without.save(before);
  EXPECT_EQ(write_volume_envelope(without.document_element(), {{1.0, 0.5}}), 0u);
  std::ostringstream after;
  without.save(after);
  EXPECT_EQ(before.str(), after.str());
}

TEST(WriteEnvelope, WritesNothingForNoUsablePointsOrNoTarget) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const auto doc = track_with("");
  const pugi::xml_node track = doc.document_element();
  EXPECT_EQ(write_volume_envelope(track, {}), 0u);
  // Every point here has a NaN or infinite time or value, so nothing is usable and not even an
  // empty AutomationEnvelope is added.
  EXPECT_EQ(write_volume_envelope(track, {{kNan, 1.0}, {kInf, 0.5}, {2.0, kNan}}), 0u);
  EXPECT_FALSE(track.child("AutomationEnvelopes").child("Envelopes").child("AutomationEnvelope"));

  // Only the finite points are written; the rest is left out before sorting.
  EXPECT_EQ(write_volume_envelope(track, {{kNan, 0.1}, {2.0, 0.4}, {-kInf, 0.3}, {1.0, 0.6}}), 2u);
  // The sentinel value 0.6 comes from beat 1, the earliest finite point, not from the dropped -inf
  // point.
  EXPECT_EQ(read_volume_envelope(track), (Points{{kUntimed, 0.6}, {1.0, 0.6}, {2.0, 0.4}}));

  const auto untargeted = testing::xml(
      "<AudioTrack><AutomationEnvelopes/><DeviceChain><Mixer><Volume><Manual Value=\"1\"/></Volume></Mixer>"
      "</DeviceChain></AudioTrack>");
  // The Volume has no AutomationTarget, so there is no Id to point at, and the empty
  // AutomationEnvelopes stays childless.
  EXPECT_EQ(write_volume_envelope(untargeted.document_element(), {{1.0, 0.5}}), 0u);
  EXPECT_FALSE(untargeted.document_element().child("AutomationEnvelopes").first_child());
}

// The second write appends rather than replaces. The reader still takes the first matching
// envelope because it has readable points, so the 0.1 write never reaches it.
TEST(WriteEnvelope, SecondWriteAddsAnEnvelopeAndReadersKeepTheFirst) {
  const auto doc = track_with("");
  const pugi::xml_node track = doc.document_element();
  EXPECT_EQ(write_volume_envelope(track, {{0.0, 0.5}, {4.0, 1.0}}), 2u);
  EXPECT_EQ(write_volume_envelope(track, {{0.0, 0.1}}), 1u);
  EXPECT_EQ(read_volume_envelope(track), (Points{{kUntimed, 0.5}, {0.0, 0.5}, {4.0, 1.0}}));
  const pugi::xml_node second =
      track.child("AutomationEnvelopes").child("Envelopes").last_child();
  EXPECT_STREQ(second.attribute("Id").value(), "1");
}

// Values are written with ten significant digits: 1/3 reads back as 0.3333333333 and
// 0.7071067811865476 as 0.7071067812. The pan list, given out of order, reads back sorted, with
// its untimed value 0.0 taken from beat 0.
TEST(WriteEnvelope, RoundTripsThroughTheReaderWithTenDigits) {
  const auto doc = track_with("");
  const pugi::xml_node track = doc.document_element();
  const std::vector<std::pair<double, double>> volume{{0.0, 1.0}, {2.5, 0.25}, {1.0 / 3.0, 0.7071067811865476}};
  const std::vector<std::pair<double, double>> pan{{16.0, -1.0}, {0.0, 0.0}, {8.0, 1.0}};
  ASSERT_EQ(write_volume_envelope(track, volume), 3u);
  ASSERT_EQ(write_pan_envelope(track, pan), 3u);
  EXPECT_EQ(read_volume_envelope(track),
            (Points{{kUntimed, 1.0}, {0.0, 1.0}, {0.3333333333, 0.7071067812}, {2.5, 0.25}}));
  EXPECT_EQ(read_pan_envelope(track), (Points{{kUntimed, 0.0}, {0.0, 0.0}, {8.0, 1.0}, {16.0, -1.0}}));
}

}  // namespace
}  // namespace velmora
