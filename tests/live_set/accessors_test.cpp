#include <cmath>
#include <limits>

#include "test_util.hpp"
#include "velmora/live_set/internal.hpp"

namespace velmora {
namespace {

using live_set_internal::clip_filepath;

using namespace velmora::testing;

std::vector<std::string> ids_of(const std::vector<pugi::xml_node>& nodes) {
  std::vector<std::string> ids;
  for (auto n : nodes) ids.emplace_back(n.attribute("Id").value());
  return ids;
}

TEST(AudioTracks, CountOnlyAudioTracksOfTheFirstTrackList) {
  const auto doc = xml(
      "<Ableton><LiveSet><Tracks>"
      "<MidiTrack Id='1'/><AudioTrack Id='2'/><GroupTrack Id='3'/><AudioTrack Id='4'>"
      "<Tracks><AudioTrack Id='nested'/></Tracks></AudioTrack><ReturnTrack Id='5'/>"
      "</Tracks><Tracks><AudioTrack Id='second list'/></Tracks></LiveSet></Ableton>");
  const auto tracks = iter_audio_tracks(doc.document_element());
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].first, 0);
  EXPECT_STREQ(tracks[0].second.attribute("Id").value(), "2");
  EXPECT_EQ(tracks[1].first, 1);
  EXPECT_STREQ(tracks[1].second.attribute("Id").value(), "4");
  EXPECT_TRUE(iter_audio_tracks(xml("<Ableton><LiveSet/></Ableton>").document_element()).empty());
}

TEST(AudioClips, ArrangementEventsAreFoundInOrderOfPreference) {
  const std::string sample = "<MainSequencer><Sample><ArrangerAutomation><Events>";
  const std::string timeable = "<MainSequencer><ClipTimeable><ArrangerAutomation><Events>";
  const std::string close = "</Events></ArrangerAutomation></Sample></MainSequencer>";
  const std::string close_t = "</Events></ArrangerAutomation></ClipTimeable></MainSequencer>";
  struct Case {
    std::string track;
    std::vector<std::string> clips;
  };
  const Case cases[] = {
      {"<AudioTrack><DeviceChain>" + sample + "<AudioClip Id='1'/><AudioClip Id='2'/>" + close +
           "</DeviceChain></AudioTrack>",
       {"1", "2"}},
      // The Sample path wins even when empty.
      {"<AudioTrack>" + sample + close + timeable + "<AudioClip Id='t'/>" + close_t + "</AudioTrack>", {}},
      {"<AudioTrack>" + timeable + "<AudioClip Id='t'/>" + close_t + "</AudioTrack>", {"t"}},
      // Neither path: the first Events element that holds an AudioClip.
      {"<AudioTrack><X><Events><MidiClip/></Events></X><Y><Events><AudioClip Id='y'/></Events></Y></AudioTrack>",
       {"y"}},
      // Only direct AudioClip children count.
      {"<AudioTrack>" + sample + "<Wrap><AudioClip Id='w'/></Wrap><AudioClip Id='d'/>" + close + "</AudioTrack>",
       {"d"}},
      {"<AudioTrack><DeviceChain/></AudioTrack>", {}},
  };
  for (const auto& c : cases) {
    const auto doc = xml(c.track);
    EXPECT_EQ(ids_of(iter_audio_clips(doc.document_element())), c.clips) << c.track;
  }
  EXPECT_FALSE(track_events(xml("<AudioTrack/>").document_element()));
}

TEST(TrackAndClipProperties, ReadTheValueOrTheNeutralResult) {
  const auto track = [](const std::string& inner) { return xml("<AudioTrack>" + inner + "</AudioTrack>"); };
  EXPECT_EQ(track_name(track("<Name><EffectiveName Value='Drums'/></Name>").document_element(), "T"), "Drums");
  EXPECT_EQ(track_name(track("<Name><EffectiveName Value=''/></Name>").document_element(), "Track0"), "Track0");
  EXPECT_EQ(track_name(track("<Name><EffectiveName/></Name>").document_element(), "F"), "F");
  EXPECT_EQ(track_name(track("").document_element(), "F"), "F");

  const auto clip = [](const std::string& inner) { return xml("<AudioClip>" + inner + "</AudioClip>"); };
  EXPECT_EQ(clip_name(clip("<Name Value='Take 1'/>").document_element()), "Take 1");
  EXPECT_EQ(clip_name(clip("<Name/>").document_element()), "");
  EXPECT_EQ(clip_name(clip("<X><Name Value='deep'/></X>").document_element()), "");  // a direct child only

  const std::string ref = "<SampleRef><FileRef><Path Value='";
  EXPECT_EQ(clip_filepath(clip(ref + "/a/b.wav'/></FileRef></SampleRef>").document_element()), "/a/b.wav");
  EXPECT_EQ(clip_filepath(clip(ref + "'/></FileRef></SampleRef>").document_element()), std::nullopt);
  EXPECT_EQ(clip_filepath(clip("<SampleRef><FileRef/></SampleRef>").document_element()), std::nullopt);
  EXPECT_EQ(clip_filepath(clip("<FileRef><Path Value='/x'/></FileRef>").document_element()), std::nullopt);

  struct Number {
    const char* value;  // nullptr: no element
    std::int64_t duration;
    std::int64_t rate;  // with the default 48000
  };
  const Number numbers[] = {
      {"3208192", 3208192, 3208192},
      {"7.9", 7, 7},
      {"0.9", 0, 48000},
      {"0", 0, 48000},
      {"-1", 0, 48000},
      {"abc", 0, 48000},
      {"", 0, 48000},
      {" 44100 ", 44100, 44100},
      {"4.41e4", 44100, 44100},
      {"inf", 0, 48000},
      {"nan", 0, 48000},
      {"1e400", 0, 48000},
      {"99999999999999999999999", 0, 48000},
      {"000", 0, 48000},
      {"0048000", 48000, 48000},
      {"12a", 0, 48000},
      {"999999999999999", 999999999999999, 999999999999999},
      // Sixteen nines are not exact as a real: they read as the real nearest.
      {"9999999999999999", 10000000000000000, 10000000000000000},
      {"00000000000000000000048000", 48000, 48000},
      {nullptr, 0, 48000},
  };
  for (const auto& n : numbers) {
    const std::string inner =
        n.value ? std::string("<SampleRef><DefaultDuration Value='") + n.value + "'/><DefaultSampleRate Value='" +
                      n.value + "'/></SampleRef>"
                : "<SampleRef/>";
    const auto doc = clip(inner);
    EXPECT_EQ(clip_file_duration(doc.document_element()), n.duration) << inner;
    EXPECT_EQ(clip_file_sample_rate(doc.document_element()), n.rate) << inner;
  }
  EXPECT_EQ(clip_file_sample_rate(clip("").document_element(), 44100), 44100);

  const std::pair<const char*, double> gains[] = {
      {"<SampleVolume Value='0.5'/>", 0.5}, {"<SampleVolume Value='-0.5'/>", 0.0},
      {"<SampleVolume Value=''/>", 1.0},    {"<SampleVolume Value='x'/>", 1.0},
      {"<SampleVolume/>", 1.0},             {"", 1.0},
      {"<SampleVolume Value='nan'/>", 0.0}, {"<SampleVolume Value='2'/>", 2.0},
  };
  for (const auto& [inner, gain] : gains) EXPECT_EQ(clip_gain(clip(inner).document_element()), gain) << inner;
}

// The counts the corpus index lists for each set: audio tracks and
// arrangement audio clips.
TEST(LiveSetCorpus, TracksAndClips) {
  struct Case {
    const char* file;
    size_t audio_tracks;
    size_t arrangement_clips;
  };
  const Case cases[] = {
      {"L08.1.4_dawtool_live8-patch-markers-noauto.als", 5, 9},
      {"L09.7.1_dawtool_live9-patch-markers-noauto.als", 15, 123},
      {"L10.1.3_abletoolz_skeleton.als", 2, 168},
      {"L10.1.7_dawtool_automation-intense.als", 1, 0},
      {"L10.1.7_dawtool_example-120.als", 1, 4},
      {"L10.1.7_ununu_a.als", 2, 2},
      {"L11.2.10b3_abletoolz_skeleton.als", 1, 0},
      {"L11.3.21_alex7kom_Project.als", 2, 0},
      {"L12.0b16_dawtool_L12-automation.als", 1, 0},
      {"L12.2_owenbush_Broom_Bap.als", 13, 134},
      {"L12.4.5b10_abletoolz_skeleton.als", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto doc = load_als(corpus_set(c.file));
    const auto tracks = iter_audio_tracks(doc.document_element());
    EXPECT_EQ(tracks.size(), c.audio_tracks);
    size_t clips = 0;
    int expected_index = 0;
    for (const auto& [index, track] : tracks) {
      EXPECT_EQ(index, expected_index++);
      for (auto clip : iter_audio_clips(track)) {
        ++clips;
        EXPECT_GT(clip_file_sample_rate(clip), 0);
        EXPECT_GE(clip_gain(clip), 0.0);
      }
    }
    EXPECT_EQ(clips, c.arrangement_clips);
  }
}

TEST(LiveSetCorpus, ClipDetails) {
  // Live 10 records no absolute `Path` in a FileRef (only relative parts and
  // a binary alias), so its clips name no media path here.
  const auto live10 = load_als(corpus_set("L10.1.7_dawtool_example-120.als"));
  const auto tracks10 = iter_audio_tracks(live10.document_element());
  ASSERT_EQ(tracks10.size(), 1u);
  const auto clips10 = iter_audio_clips(tracks10[0].second);
  ASSERT_EQ(clips10.size(), 4u);
  EXPECT_EQ(clip_filepath(clips10[0]), std::nullopt);
  EXPECT_EQ(clip_file_duration(clips10[0]), 52437265);

  const auto live12 = load_als(corpus_set("L12.2_owenbush_Broom_Bap.als"));
  size_t with_path = 0;
  for (const auto& [index, track] : iter_audio_tracks(live12.document_element())) {
    EXPECT_FALSE(track_name(track, "Track" + std::to_string(index)).empty());
    for (auto clip : iter_audio_clips(track)) {
      if (const auto path = clip_filepath(clip)) {
        ++with_path;
        EXPECT_EQ(path->front(), '/') << *path;
      }
    }
  }
  EXPECT_GT(with_path, 0u);
}

}  // namespace
}  // namespace velmora
