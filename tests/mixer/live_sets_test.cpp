// The mixer functions on real Live Sets and on sets saved and loaded again.
#include <gmock/gmock.h>
#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/live_set/live_set.hpp"
#include "velmora/mixer/mixer.hpp"
#include "tests/live_set/test_util.hpp"
#include "velmora/validate/validate.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Directory of the corpus sets, taken from the shared test utility.
const fs::path kCorpus = testing::corpus_als_dir();

using testing::TempDir;

// Counts the events of the track's volume envelope the way the file states
// them, independently of the reader: the first envelope whose PointeeId names
// the volume target's Id; -1 when there is none.
long long volume_events_in_file(pugi::xml_node track) {
  // Matches a volume AutomationTarget at any depth below the track and takes the first one with an
  // Id, in document order.
  const pugi::xpath_node target = track.select_node(".//DeviceChain/Mixer/Volume/AutomationTarget[@Id]");
  if (!target) return -1;
  const std::string id = target.node().attribute("Id").value();
  // Envelopes are searched at any depth below the direct AutomationEnvelopes child. Every
  // FloatEvent of the first match is counted, readable or not, and a match with no events gives 0.
  for (const pugi::xpath_node envelope : track.select_nodes("AutomationEnvelopes//AutomationEnvelope")) {
    const pugi::xpath_node pointee = envelope.node().select_node(".//EnvelopeTarget/PointeeId");
    if (pointee && id == pointee.node().attribute("Value").value()) {
      return static_cast<long long>(envelope.node().select_nodes(".//FloatEvent").size());
    }
  }
  return -1;
}

// The reader must agree with the raw count on each track: no list where the file has no volume
// envelope, otherwise one point per event. That holds only if every corpus event is readable and
// sits in the first matching envelope.
TEST(CorpusSets, VolumeEnvelopesHoldEveryEventOfTheSet) {
  int automated_tracks = 0;
  for (const fs::path& path : testing::corpus_sets()) {
    SCOPED_TRACE(path.filename().string());
    const pugi::xml_document doc = load_als(path);
    for (const pugi::xml_node track : find_path(doc.document_element(), ".//Tracks").children()) {
      // Skips text and other non-element children of the Tracks list.
      if (track.type() != pugi::node_element) continue;
      const long long in_file = volume_events_in_file(track);
      const auto points = read_volume_envelope(track);
      if (in_file < 0) {
        EXPECT_EQ(points, std::nullopt) << track.attribute("Id").value();
        continue;
      }
      ASSERT_TRUE(points) << track.attribute("Id").value();
      EXPECT_EQ(static_cast<long long>(points->size()), in_file);
      ++automated_tracks;
    }
  }
  // At least one corpus track must carry a volume envelope, so the test cannot pass on tracks
  // without automation alone.
  EXPECT_GE(automated_tracks, 1);
}

TEST(CorpusSets, BroomBapFadesOutTrack22) {
  const pugi::xml_document doc = load_als(kCorpus / "L12.2_owenbush_Broom_Bap.als");
  const TrackIndex index = build_track_index(doc.document_element());
  // The track with Id 21 is the one named "22 Out".
  const pugi::xml_node track = index.at("21");
  ASSERT_EQ(track_name(track, ""), "22 Out");
  const std::vector<EnvelopePoint> expected{{std::nullopt, 1.0}, {240.0, 1.0}, {248.0, 0.0003162277571}};
  EXPECT_EQ(read_volume_envelope(track), expected);
  EXPECT_EQ(read_pan_envelope(track), std::nullopt);
  // Sampled as an exporter cuts a clip at beats 240 .. 248.
  EXPECT_EQ(sample_envelope(expected, 240.0, "right"), 1.0);
  EXPECT_DOUBLE_EQ(sample_envelope(expected, 244.0), (1.0 + 0.0003162277571) / 2.0);
  // Both timed points fall in the closed range; the untimed one is left out.
  EXPECT_EQ(envelope_points_in_range(expected, 240.0, 248.0).size(), 2u);
}

TEST(CorpusSets, BroomBapGroupsFoldIntoTheirTracks) {
  const pugi::xml_document doc = load_als(kCorpus / "L12.2_owenbush_Broom_Bap.als");
  const TrackIndex index = build_track_index(doc.document_element());
  int grouped = 0;
  // The expected values are rebuilt from each level's own volume and switch, so the folded result
  // must equal a plain product and AND over the ancestors.
  for (const auto& [position, track] : iter_audio_tracks(doc.document_element())) {
    const std::vector<pugi::xml_node> groups = group_ancestors(track, index);
    double expected = read_track_volume(track);
    bool active = track_active(track);
    for (const pugi::xml_node group : groups) {
      EXPECT_STREQ(group.name(), "GroupTrack");
      expected *= read_track_volume(group);
      active = active && track_active(group);
    }
    grouped += groups.empty() ? 0 : 1;
    EXPECT_EQ(effective_track_volume(track, index), expected) << position;
    EXPECT_EQ(effective_track_active(track, index), active) << position;
  }
  EXPECT_GT(grouped, 0);
}

TEST(EnvelopeFile, WrittenEnvelopesSurviveSaveAndLoadAndPassTheValidator) {
  const TempDir dir;
  const fs::path saved = dir.path() / "Envelopes.als";
  const std::vector<std::pair<double, double>> volume{{16.0, 0.5}, {0.0, 1.0}, {4.0, 1.0}, {4.0, 0.25}};
  const std::vector<std::pair<double, double>> pan{{0.0, -1.0}, {8.0, 0.3333333333}};
  std::vector<std::vector<EnvelopePoint>> volume_written;
  std::vector<std::vector<EnvelopePoint>> pan_written;
  {
    pugi::xml_document doc = load_als(kCorpus / "L11.3.21_alex7kom_Project.als");
    int tracks = 0;
    for (const auto& [position, track] : iter_audio_tracks(doc.document_element())) {
      // Each writer returns the number of points it was given, 4 for volume and 2 for pan.
      ASSERT_EQ(write_volume_envelope(track, volume), volume.size());
      ASSERT_EQ(write_pan_envelope(track, pan), pan.size());
      ASSERT_TRUE(set_track_pan(track, -0.25));
      volume_written.push_back(*read_volume_envelope(track));
      pan_written.push_back(*read_pan_envelope(track));
      ++tracks;
    }
    ASSERT_EQ(tracks, 2);
    save_als(doc.document_element(), saved);
  }
  // The validator must report no problems for the saved file.
  EXPECT_THAT(validate_als(saved), ::testing::IsEmpty());

  const pugi::xml_document doc = load_als(saved);
  std::size_t i = 0;
  for (const auto& [position, track] : iter_audio_tracks(doc.document_element())) {
    // Stops with a failure rather than index past the lists if the reloaded set has more audio
    // tracks than were written.
    ASSERT_LT(i, volume_written.size());
    EXPECT_EQ(read_volume_envelope(track), volume_written[i]);
    EXPECT_EQ(read_pan_envelope(track), pan_written[i]);
    // -0.25 must come back exactly after saving and loading.
    EXPECT_EQ(read_track_pan(track), -0.25);
    ++i;
  }
  // The step down at beat 4 stays a step down.
  EXPECT_EQ(volume_written.front(), (std::vector<EnvelopePoint>{
                                        {std::nullopt, 1.0}, {0.0, 1.0}, {4.0, 1.0}, {4.0, 0.25}, {16.0, 0.5}}));
}

// Live 8 keeps each mixer value as the setting's automation event before the
// song start; the values below are those events of the set's five audio
// tracks, four of them in the group track "5" (volume 0.4120975137).
TEST(CorpusSets, LiveEightMixerValues) {
  struct Expected {
    bool on;
    double volume;
    double pan;
    double group_volume;
  };
  // One entry per audio track, in iteration order. The first track is switched off; the fifth is
  // outside the group, so its group volume of 1.0 leaves its effective volume equal to its own.
  const std::vector<Expected> expected = {
      {false, 0.3981071115, 0.0, 0.4120975137},
      {true, 0.5188000798, 0.0, 0.4120975137},
      {true, 0.1905460954, -0.571428597, 0.4120975137},
      {true, 0.2089295983, 0.5873016119, 0.4120975137},
      {true, 0.0501187183, 0.0, 1.0},
  };
  const pugi::xml_document doc = load_als(kCorpus / "L08.1.4_dawtool_live8-patch-markers-noauto.als");
  const TrackIndex index = build_track_index(doc.document_element());
  const auto tracks = iter_audio_tracks(doc.document_element());
  // The set must have exactly five audio tracks; otherwise entries would be matched to the wrong
  // tracks.
  ASSERT_EQ(tracks.size(), expected.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE(i);
    const pugi::xml_node track = tracks[i].second;
    EXPECT_EQ(track_active(track), expected[i].on);
    EXPECT_DOUBLE_EQ(read_track_volume(track), expected[i].volume);
    EXPECT_DOUBLE_EQ(read_track_pan(track), expected[i].pan);
    // The effective volume is the track's volume times the group's, e.g. 0.3981071115 *
    // 0.4120975137 for the first track.
    EXPECT_DOUBLE_EQ(effective_track_volume(track, index), expected[i].volume * expected[i].group_volume);
  }
}

}  // namespace
}  // namespace velmora
