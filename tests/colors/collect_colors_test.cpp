/*
 * Checks `collect_element_colors`, which turns tracks and their clips into a table holding one
 * colour string per track and one list of clip colours per track, kept in input order. It also
 * checks the table's JSON text and its return through `colors_from_json`. The two `sources_of`
 * overloads build the same `ColorSource` input from two places: hand-written XML, and the output
 * of `collect_session_clips` on a real corpus set. A full round trip uses `apply_track_color` and
 * `apply_clip_color` to repaint a copy of the set by position.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "tests/live_set/test_util.hpp"
#include "velmora/colors/colors.hpp"

namespace velmora {
namespace {

// The tracks of the set `doc`, each with all its AudioClip children.
std::vector<ColorSource> sources_of(const pugi::xml_document& doc) {
  // Only direct `AudioTrack` children of the root are taken, and only direct `AudioClip` children
  // of each track.
  std::vector<ColorSource> sources;
  for (pugi::xml_node track : doc.document_element().children("AudioTrack")) {
    // `emplace_back` returns a reference to the new source, so its clips are filled in place.
    ColorSource& source = sources.emplace_back(ColorSource{track, {}});
    for (pugi::xml_node clip : track.children("AudioClip")) source.clips.push_back(clip);
  }
  return sources;
}

// The tracks and clips the export delivers, as it hands them over.
std::vector<ColorSource> sources_of(const std::vector<SessionTrack>& tracks) {
  std::vector<ColorSource> sources;
  for (const SessionTrack& track : tracks) {
    ColorSource& source = sources.emplace_back(ColorSource{track.track, {}});
    // Each clip hands over its element `el`, the same node kind the XML overload collects.
    for (const AlsClip& clip : track.clips) source.clips.push_back(clip.el);
  }
  return sources;
}

TEST(CollectColors, TableOfEveryTrackAndClipInOrder) {
  const pugi::xml_document doc = testing::xml(R"(<Tracks>
      <AudioTrack><Color Value="16"/><AudioClip><Color Value="16"/></AudioClip><AudioClip/></AudioTrack>
      <AudioTrack/></Tracks>)");
  // Trace: the first track and its first clip carry 16, and the second clip has no `Color`, so it
  // reads "0". The second track has no `Color` either, so it reads "0", and with no clips it gets
  // an empty list.
  const auto data = collect_element_colors(sources_of(doc));
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, (ColorData{{"16", "0"}, {{"16", "0"}, {}}}));
  EXPECT_EQ(colors_to_json(*data), R"({"tracks":["16","0"],"clips":[["16","0"],[]]})");
}

TEST(CollectColors, OneColouredClipIsEnough) {
  const pugi::xml_document doc = testing::xml(R"(<Tracks>
      <AudioTrack><AudioClip/><AudioClip/></AudioTrack>
      <AudioTrack><Color/><AudioClip/><AudioClip><Color Value="7"/></AudioClip></AudioTrack>
      <AudioTrack/></Tracks>)");
  // A single clip valued 7 is enough to produce a whole table. The empty `<Color/>` on the second
  // track still reads as "0".
  EXPECT_EQ(collect_element_colors(sources_of(doc)), (ColorData{{"0", "0", "0"}, {{"0", "0"}, {"0", "7"}, {}}}));
}

TEST(CollectColors, NoneWithoutAnyColourButZeroCounts) {
  // An empty source list gives no table.
  EXPECT_EQ(collect_element_colors({}), std::nullopt);
  const pugi::xml_document uncoloured = testing::xml(R"(<Tracks>
      <AudioTrack><Color/><AudioClip><Color/></AudioClip><AudioClip><Name><Color Value="3"/></Name></AudioClip>
      </AudioTrack><AudioTrack/></Tracks>)");
  // A `Color` without `Value` does not count, and neither does one nested under `Name` rather than
  // being a direct child, so nothing is coloured here.
  EXPECT_EQ(collect_element_colors(sources_of(uncoloured)), std::nullopt);
  const pugi::xml_document zero = testing::xml(R"(<Tracks><AudioTrack><Color Value="0"/><AudioClip/></AudioTrack></Tracks>)");
  // An explicit `Value="0"` counts as a colour, so a table is returned even though it matches the
  // uncoloured defaults.
  EXPECT_EQ(collect_element_colors(sources_of(zero)), (ColorData{{"0"}, {{"0"}}}));
}

TEST(CollectColors, RealSetColoursTravelIntoANewSet) {
  // Export side: the colours of a real set as the AAF exporter collects them.
  const pugi::xml_document source = load_als(testing::corpus_set("L12.2_owenbush_Broom_Bap.als"));
  const std::vector<SessionTrack> tracks = collect_session_clips(source.document_element(), 88.0, 48000, true);
  const auto data = collect_element_colors(sources_of(tracks));
  ASSERT_TRUE(data);
  ASSERT_EQ(data->tracks.size(), tracks.size());
  std::size_t clips = 0;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    // Every entry must equal the `Value` attribute of the element's direct `Color` child.
    EXPECT_EQ(data->tracks[t], tracks[t].track.child("Color").attribute("Value").value());
    ASSERT_EQ(data->clips[t].size(), tracks[t].clips.size());
    for (std::size_t c = 0; c < tracks[t].clips.size(); ++c) {
      EXPECT_EQ(data->clips[t][c], tracks[t].clips[c].el.child("Color").attribute("Value").value());
      ++clips;
    }
  }
  // Pins how many clips this corpus set yields, so a change in what `collect_session_clips` finds
  // shows up here.
  EXPECT_EQ(clips, 134u);

  // Import side: the stored record read back and applied by position to a
  // second copy of the set whose colours were wiped.
  const auto record = colors_from_json(colors_to_json(*data));
  ASSERT_EQ(record, data);
  pugi::xml_document target = load_als(testing::corpus_set("L12.2_owenbush_Broom_Bap.als"));
  std::vector<SessionTrack> target_tracks = collect_session_clips(target.document_element(), 88.0, 48000, true);
  for (SessionTrack& track : target_tracks) {
    // Every colour is first set to 0, so the final comparison can only pass if the record's values
    // were written.
    ASSERT_TRUE(apply_track_color(track.track, 0));
    for (AlsClip& clip : track.clips) ASSERT_TRUE(apply_clip_color(clip.el, 0));
  }
  for (std::size_t t = 0; t < target_tracks.size(); ++t) {
    // Application is by position and depends on both copies producing tracks and clips in the same
    // order.
    EXPECT_TRUE(apply_track_color(target_tracks[t].track, record->tracks[t]));
    for (std::size_t c = 0; c < target_tracks[t].clips.size(); ++c) {
      EXPECT_TRUE(apply_clip_color(target_tracks[t].clips[c].el, record->clips[t][c]));
    }
  }
  EXPECT_EQ(collect_element_colors(sources_of(target_tracks)), data);
}

}  // namespace
}  // namespace velmora
