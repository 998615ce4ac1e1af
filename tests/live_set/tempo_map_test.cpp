// The tempo map: beats to seconds through a set's tempo automation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/live_set/test_util.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {
namespace {

using namespace testing;

TempoMap map_of(const fs::path& set) {
  const pugi::xml_document doc = load_als(set);
  const std::optional<TempoMap> map = TempoMap::of(read_tempo_settings(doc.document_element()));
  if (!map) throw std::runtime_error("no tempo in " + set.string());
  return *map;
}

// Locator beats and times as dawtool (offlinemark/dawtool, in the mode that
// follows Live's playback, which holds the tempo for each sixteenth note)
// computes them for the corpus sets; the beats are the sets' own locators.
TEST(TempoMap, CorpusSetsWithTempoAutomation) {
  struct Case {
    std::string set;
    std::vector<std::pair<double, double>> beats_seconds;
  };
  const std::vector<Case> cases = {
      // Tempo events (beat: bpm) before song start 60, 4: 60, 8: 120, 12: 200.
      {"L12.0b16_dawtool_L12-automation.als",
       {{0, 0.0}, {4, 4.0}, {6, 5.664250071431388}, {8, 6.836064808830107}, {10, 7.714925861879147},
        {14, 8.993819392378715}}},
      // Twelve events from 120.760574 down to 40.07 and up to 200.
      {"L10.1.7_dawtool_automation-intense.als",
       {{0, 0.0}, {1.5, 0.7452763515350631}, {4, 2.3142097866154545}, {6, 4.2866169110455115},
        {8, 5.819671864697607}, {10, 7.018310536302543}, {11.5, 7.804797736418866}, {14, 9.086975780445027},
        {18, 10.81792318464848}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const TempoMap map = map_of(corpus_set(c.set));
    EXPECT_FALSE(map.constant());
    for (const auto& [beats, seconds] : c.beats_seconds) {
      EXPECT_NEAR(map.seconds_at(beats), seconds, 1e-9) << beats;
      EXPECT_NEAR(map.beats_at(seconds), beats, 1e-9) << seconds;
    }
  }
}

// A tempo envelope written by hand: (beat, bpm) events after the value
// before the song start.
std::string tempo_set(double before, const std::vector<std::pair<double, double>>& events) {
  std::string xml = "<Ableton><LiveSet><MasterTrack><AutomationEnvelopes><Envelopes><AutomationEnvelope Id=\"1\">"
                    "<EnvelopeTarget><PointeeId Value=\"8\"/></EnvelopeTarget><Automation><Events>"
                    "<FloatEvent Time=\"-63072000\" Value=\"" + fmt_g10(before) + "\"/>";
  for (const auto& [beats, bpm] : events) {
    xml += "<FloatEvent Time=\"" + fmt_g10(beats) + "\" Value=\"" + fmt_g10(bpm) + "\"/>";
  }
  xml += "</Events></Automation></AutomationEnvelope></Envelopes></AutomationEnvelopes><DeviceChain><Mixer>"
         "<Tempo><Manual Value=\"120\"/><AutomationTarget Id=\"8\"/></Tempo></Mixer></DeviceChain></MasterTrack>"
         "</LiveSet></Ableton>";
  return xml;
}

TEST(TempoMap, StepsAndRampsOnTheSixteenthGrid) {
  struct Case {
    std::string what;
    double before;
    std::vector<std::pair<double, double>> events;
    std::vector<std::pair<double, double>> beats_seconds;
  };
  const std::vector<Case> cases = {
      // A step between grid points takes effect at the next sixteenth:
      // 1.25 beats at 120 BPM (0.625 s), then 60 BPM.
      {"step at 1.1", 120, {{1.1, 120}, {1.1, 60}}, {{1.1, 0.55}, {1.25, 0.625}, {2, 1.375}, {-2, -1.0}}},
      // A step on the grid takes effect there.
      {"step at 2", 120, {{2, 120}, {2, 240}}, {{2, 1.0}, {6, 2.0}}},
      // A ramp from 60 to 120 over one beat: four sixteenths at 60, 75, 90
      // and 105 BPM, then 120.
      {"ramp", 60, {{1, 60}, {2, 120}}, {{1, 1.0}, {2, 1.0 + 0.25 * (1.0 + 60.0 / 75 + 60.0 / 90 + 60.0 / 105)},
                                         {3, 1.5 + 0.25 * (1.0 + 60.0 / 75 + 60.0 / 90 + 60.0 / 105)}}},
      // Before a first event at beat 1 the line runs from the value before
      // the song start at beat 0: sixteenths at 60, 75, 90, 105.
      {"ramp from the start", 60, {{1, 120}}, {{1, 0.25 * (1.0 + 60.0 / 75 + 60.0 / 90 + 60.0 / 105)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pugi::xml_document doc = xml(tempo_set(c.before, c.events));
    const TempoSettings settings = read_tempo_settings(doc.document_element());
    EXPECT_TRUE(settings.automated);
    const std::optional<TempoMap> map = TempoMap::of(settings);
    ASSERT_TRUE(map);
    for (const auto& [beats, seconds] : c.beats_seconds) {
      EXPECT_NEAR(map->seconds_at(beats), seconds, 1e-12) << beats;
      EXPECT_NEAR(map->beats_at(seconds), beats, 1e-12) << seconds;
    }
    // A tempo given by the user replaces the automation.
    EXPECT_DOUBLE_EQ(TempoMap::of(settings, 90.0)->seconds_at(3), 2.0);
  }
}

TEST(TempoMap, OneTempoThroughoutIsExact) {
  const TempoMap map(119.999992);
  EXPECT_TRUE(map.constant());
  EXPECT_TRUE(map.constant_between(0, 1e6));
  for (const double beats : {0.0, 1.5, 2378.107, 1e6}) {
    EXPECT_EQ(map.frames_at(beats, 48000), beats_to_frames(beats, 119.999992, 48000)) << beats;
  }
  EXPECT_DOUBLE_EQ(map.bpm_at(100), 119.999992);
  EXPECT_THROW((void)TempoMap(0.0).frames_at(1, 48000), Error);
  EXPECT_THROW((void)map.frames_at(std::numeric_limits<double>::infinity(), 48000), Error);
}

TEST(TempoMap, WhereTheTempoHolds) {
  const pugi::xml_document doc = xml(tempo_set(60, {{4, 60}, {8, 120}}));
  const TempoMap map = *TempoMap::of(read_tempo_settings(doc.document_element()));
  EXPECT_DOUBLE_EQ(map.initial_bpm(), 60);
  // The ramp from beat 4 reads its first new tempo at the sixteenth after.
  EXPECT_TRUE(map.constant_between(0, 4.25));
  EXPECT_FALSE(map.constant_between(0, 4.3));
  EXPECT_TRUE(map.constant_between(8, 100));
  EXPECT_DOUBLE_EQ(map.bpm_at(9), 120);
  EXPECT_DOUBLE_EQ(map.bpm_at(4.3), 60 + 15 * 0.25);
  EXPECT_EQ(map.frames_at(4, 48000), 192000);
}

TEST(TempoMap, RampsNoSetPlays) {
  // A ramp over more than 100000 beats is refused, never followed.
  const pugi::xml_document doc = xml(tempo_set(60, {{1e12, 61}}));
  EXPECT_THROW((void)TempoMap::of(read_tempo_settings(doc.document_element())), FatalInputError);
  // A step far out is one step, not a walk to it.
  const pugi::xml_document far = xml(tempo_set(60, {{1e12, 60}, {1e12, 120}}));
  const TempoMap map = *TempoMap::of(read_tempo_settings(far.document_element()));
  EXPECT_DOUBLE_EQ(map.seconds_at(1e12 + 2), 1e12 + 1);
}

TEST(TempoMap, LiveEightAndNineKeepTheTempoInItsOwnEvents) {
  // Live 8 has no Manual: the value before the song start is the tempo.
  EXPECT_EQ(read_tempo(load_als(corpus_set("L08.1.4_dawtool_live8-patch-markers-noauto.als")).document_element()),
            95.3);
  EXPECT_EQ(read_tempo(load_als(corpus_set("L09.7.1_dawtool_live9-patch-markers-noauto.als")).document_element()),
            135.0);
  // Their automation sits in the Tempo's own events.
  const pugi::xml_document doc = xml(
      "<Ableton><LiveSet><MasterTrack><DeviceChain><Mixer><Tempo><ArrangerAutomation><Events>"
      "<FloatEvent Time=\"-63072000\" Value=\"100\"/><FloatEvent Time=\"8\" Value=\"100\"/>"
      "<FloatEvent Time=\"8\" Value=\"50\"/></Events></ArrangerAutomation></Tempo></Mixer></DeviceChain>"
      "</MasterTrack></LiveSet></Ableton>");
  const TempoSettings settings = read_tempo_settings(doc.document_element());
  EXPECT_EQ(settings.tempo, 100.0);
  EXPECT_TRUE(settings.automated);
  EXPECT_TRUE(has_tempo_automation(doc.document_element()));
  EXPECT_DOUBLE_EQ(TempoMap::of(settings)->seconds_at(10), 4.8 + 2.4);
}
}  // namespace
}  // namespace velmora
