// Timeline intake: flat gain curves, the picture reference track, colours,
// embedded audio and the relink index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/live_session/test_util.hpp"
#include "velmora/live_session/internal.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/validate/validate.hpp"

namespace velmora {
namespace {

using live_set_internal::clip_filepath;

namespace fs = std::filesystem;

TEST(FlatGains, FoldIntoClipGainBelowTheTolerance) {
  struct Case {
    const char* what;
    std::optional<double> gain;
    std::vector<double> values;
    std::optional<double> gain_after;
    bool keeps_points;
  };
  const std::vector<Case> cases = {
      {"three equal values", std::nullopt, {0.5, 0.5, 0.5}, 0.5, false},
      {"within the tolerance", std::nullopt, {0.5, 0.5000005}, 0.5, false},
      {"beyond it", std::nullopt, {0.5, 0.500002}, std::nullopt, true},
      {"one point times the gain", 2.0, {0.25}, 0.5, false},
      {"no points", 0.7, {}, 0.7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimelineClip clip = clip_at(Rational(0), Rational(1));
    clip.gain = c.gain;
    for (size_t i = 0; i < c.values.size(); ++i) clip.gain_points.push_back({static_cast<double>(i), c.values[i]});
    std::vector<TimelineTrack> tracks{{"A", {clip}}};
    live_session_internal::fold_flat_gains(tracks);
    EXPECT_EQ(tracks[0].clips[0].gain, c.gain_after);
    EXPECT_EQ(tracks[0].clips[0].gain_points.empty(), !c.keeps_points);
  }
}

std::vector<TimelineClip> picture(std::vector<Rational> starts) {
  std::vector<TimelineClip> out;
  for (const Rational& s : starts) out.push_back(clip_at(s, Rational(4), "/m/movie.mov"));
  return out;
}

TEST(PictureTrack, AddedUnlessAnAudioTrackPlaysTheSamePicture) {
  const auto video = picture({Rational(0), Rational(4), Rational(8)});
  struct Case {
    const char* what;
    std::vector<TimelineClip> audio;
    bool same;
  };
  const std::vector<Case> cases = {
      {"starts 0.02 s off", picture({Rational::of(2, 100), Rational::of(402, 100), Rational::of(802, 100)}), true},
      {"exactly 0.03 s off", picture({Rational::of(3, 100), Rational(4), Rational(8)}), true},
      {"one start 0.04 s off", picture({Rational::of(4, 100), Rational(4), Rational(8)}), false},
      {"one clip less", picture({Rational(0), Rational(4)}), false},
      {"in another order", picture({Rational(8), Rational(0), Rational(4)}), true},
      {"another file", {clip_at(Rational(0), Rational(4), "/m/Movie.mov"), video[1], video[2]}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(live_session_internal::same_clips(c.audio, video), c.same);

    TempDir dir;
    FakeReaders r;
    r.timeline.tracks = {TimelineTrack{"A1", c.audio}};
    r.video = video;
    CapturedLines lines;
    create_new_session(r, dir / "in.aaf", dir / "S.als", {.bpm = 120.0});
    const pugi::xml_document doc = load_als(dir / "S.als");
    const auto tracks = iter_audio_tracks(doc.document_element());
    ASSERT_EQ(tracks.size(), c.same ? 1u : 2u);
    EXPECT_EQ(lines.has_prefix("Video: picture reference track imported"), !c.same);
    if (!c.same) {
      EXPECT_EQ(track_name(tracks[0].second, ""), "Video");
      EXPECT_EQ(get_val(tracks[0].second, ".//DeviceChain/Mixer/Speaker/Manual"), "false");
      EXPECT_EQ(get_val(tracks[1].second, ".//DeviceChain/Mixer/Speaker/Manual"), "true");
      // The switched-off picture track is the one the self-check allows.
      EXPECT_FALSE(lines.has_prefix("WARNING: self-check"));
      EXPECT_THAT(lines.lines, ::testing::Contains(::testing::HasSubstr(" clip(s) on 2 track(s)")));
    }
  }
}

TEST(PictureTrack, AnAudioTrackThatEndsUpPlayingOtherFilesIsNotThePicture) {
  // A movie whose six channels lie on six tracks, as Premiere writes them:
  // each clip takes one channel, which becomes a WAV file of its own, so
  // no track shows the movie's picture and the picture track is imported.
  // The same tracks playing the whole movie show it: no picture track, and
  // the report says why.
  const auto video = picture({Rational(0)});
  struct Case {
    const char* what;
    int source_channel;
    int media_channels;
    bool extract_video_audio;
    bool picture_track;
  };
  for (const Case& c : {Case{"one channel of six", 1, 6, false, true},
                        Case{"channel 2, channels not stated", 2, 0, false, true},
                        Case{"every channel", 0, 6, false, false},
                        Case{"channel 1 of a mono movie", 1, 1, false, false},
                        Case{"movie audio decoded to WAV", 0, 2, true, true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FakeReaders r;
    for (int k = 1; k <= 2; ++k) {
      TimelineClip clip = video[0];
      clip.source_channel = c.source_channel == 0 ? 0 : c.source_channel + k - 1;
      clip.media_channels = c.media_channels;
      r.timeline.tracks.push_back(TimelineTrack{"Audio " + std::to_string(k), {clip}});
    }
    r.video = video;
    CapturedLines lines;
    create_new_session(r, dir / "in.aaf", dir / "S.als",
                       {.bpm = 120.0, .features = Features{.video = true, .extract_video_audio = c.extract_video_audio}});
    const pugi::xml_document doc = load_als(dir / "S.als");
    const auto tracks = iter_audio_tracks(doc.document_element());
    ASSERT_EQ(tracks.size(), c.picture_track ? 3u : 2u);
    EXPECT_EQ(lines.has_prefix("Video: picture reference track imported"), c.picture_track);
    EXPECT_EQ(lines.has("Video: no picture reference track \u2014 an audio track plays the movie file itself, clip "
                        "for clip, and Live shows its picture in the video window."),
              !c.picture_track);
    if (c.picture_track) {
      EXPECT_EQ(track_name(tracks[0].second, ""), "Video");
    }
  }
}

TEST(PictureTrack, TheReportCountsEveryClipOfTheSet) {
  // A picture clip with another connected above it in its middle is cut
  // around it: three clips of the set from two of the timeline. The same
  // holds for a sound clip holding a shorter one.
  TempDir dir;
  FakeReaders r;
  r.video = {clip_at(Rational(0), Rational(10), "/m/a.mov"), clip_at(Rational(4), Rational(2), "/m/b.mov")};
  r.timeline.tracks = {TimelineTrack{"A1",
                                     {clip_at(Rational(0), Rational(8), "/m/a.wav"),
                                      clip_at(Rational(2), Rational(1), "/m/b.wav")}}};
  CapturedLines lines;
  create_new_session(r, dir / "in.aaf", dir / "S.als", {.bpm = 120.0, .features = Features{.video = true}});
  const pugi::xml_document doc = load_als(dir / "S.als");
  std::size_t in_set = 0;
  for (const auto& [index, track] : iter_audio_tracks(doc.document_element())) {
    in_set += iter_audio_clips(track).size();
  }
  EXPECT_EQ(in_set, 6u);
  EXPECT_THAT(lines.lines, ::testing::Contains(::testing::StartsWith("New session: 6 clip(s) on 2 track(s)")));
}

TEST(PictureTrack, VideoSwitchOffNeverAsksAndNoPictureAddsNothing) {
  TempDir dir;
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A1", {clip_at(Rational(0), Rational(1))}}};
  r.video = picture({Rational(0)});
  CapturedLines lines;
  create_new_session(r, dir / "in.aaf", dir / "a.als", {.bpm = 120.0, .features = Features{.video = false}});
  EXPECT_EQ(r.video_calls, 0);
  r.video.clear();
  create_new_session(r, dir / "in.aaf", dir / "b.als", {.bpm = 120.0, .features = Features{.video = true}});
  EXPECT_EQ(r.video_calls, 1);
  EXPECT_FALSE(lines.has_prefix("Video:"));
  EXPECT_EQ(iter_audio_tracks(load_als(dir / "b.als").document_element()).size(), 1u);
}

TEST(SwitchedOffTracks, LeftOutUnlessTheMutedSwitchBringsThemInMuted) {
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A1", {clip_at(Rational(0), Rational(1))}},
                       TimelineTrack{"A3",
                                     {clip_at(Rational(0), Rational(1)), clip_at(Rational(2), Rational(1))},
                                     true},
                       TimelineTrack{"A4", {clip_at(Rational(0), Rational(1))}, true}};
  const std::string counted = "3 clip(s) on 2 track(s) switched off in the timeline";
  {
    TempDir dir;
    CapturedLines lines;
    create_new_session(r, dir / "in.xml", dir / "S.als", {.bpm = 120.0});
    const pugi::xml_document doc = load_als(dir / "S.als");
    const auto tracks = iter_audio_tracks(doc.document_element());
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(track_name(tracks[0].second, ""), "A1");
    EXPECT_TRUE(lines.has("NOTE: " + counted +
                          " were left out \u2014 they are silent there. The command line's --muted brings them in on "
                          "muted tracks."));
  }
  {
    TempDir dir;
    CapturedLines lines;
    create_new_session(r, dir / "in.xml", dir / "S.als", {.bpm = 120.0, .features = Features{.muted = true}});
    const pugi::xml_document doc = load_als(dir / "S.als");
    const auto tracks = iter_audio_tracks(doc.document_element());
    ASSERT_EQ(tracks.size(), 3u);
    const char* speakers[] = {"true", "false", "false"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(get_val(tracks[i].second, ".//DeviceChain/Mixer/Speaker/Manual"), speakers[i]) << i;
    }
    EXPECT_TRUE(lines.has("Muted: " + counted + " came in on muted tracks (you asked for muted tracks)."));
    // The tracks the timeline switched off are the ones the self-check allows.
    EXPECT_FALSE(lines.has_prefix("WARNING: self-check"));
    EXPECT_EQ(validate_als(dir / "S.als", true, {1, 2}), std::vector<std::string>{});
  }
  // Nothing but switched-off tracks, without the switch: nothing to build.
  r.timeline.tracks.erase(r.timeline.tracks.begin());
  TempDir dir;
  try {
    CapturedLines lines;
    create_new_session(r, dir / "in.xml", dir / "S.als", {.bpm = 120.0});
    ADD_FAILURE() << "imported";
  } catch (const FatalInputError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The timeline's audio lies only on tracks switched off: " + counted +
                  " were left out \u2014 they are silent there. The command line's --muted brings them in on muted "
                  "tracks.");
  }
  EXPECT_FALSE(fs::exists(dir / "S.als"));
}

TEST(Colours, TableEntriesGoToTracksAndClipsByPosition) {
  TempDir dir;
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A", {clip_at(Rational(0), Rational(1)), clip_at(Rational(1), Rational(1))}},
                       TimelineTrack{"B", {clip_at(Rational(0), Rational(1))}},
                       TimelineTrack{"C", {clip_at(Rational(0), Rational(1))}}};
  r.video = picture({Rational(0)});
  // Two track entries for three tracks; "0" means no colour.
  r.colors = ColorData{{"16", "0"}, {{"5", "0"}, {"9"}}};
  CapturedLines lines;
  create_new_session(r, dir / "in.aaf", dir / "S.als", {.bpm = 120.0});
  const pugi::xml_document doc = load_als(dir / "S.als");
  const pugi::xml_document skeleton = decode_session_skeleton();
  const std::string template_track_color =
      *get_val(find_path(skeleton.document_element(), ".//Tracks/AudioTrack"), "Color");
  const std::string template_clip_color = *get_val(
      find_path(find_path(skeleton.document_element(), ".//Tracks/AudioTrack"), ".//ArrangerAutomation/Events/AudioClip"),
      "Color");
  const auto tracks = iter_audio_tracks(doc.document_element());
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(get_val(tracks[0].second, "Color"), template_track_color) << "the picture track takes no colour";
  EXPECT_EQ(get_val(tracks[1].second, "Color"), "16");
  EXPECT_EQ(get_val(tracks[2].second, "Color"), template_track_color) << "\"0\" is no colour";
  EXPECT_EQ(get_val(tracks[3].second, "Color"), template_track_color) << "past the table's end";
  const auto clips_a = iter_audio_clips(tracks[1].second);
  EXPECT_EQ(get_val(clips_a[0], "Color"), "5");
  EXPECT_EQ(get_val(clips_a[1], "Color"), template_clip_color);
  EXPECT_EQ(get_val(iter_audio_clips(tracks[2].second)[0], "Color"), "9");
  EXPECT_TRUE(lines.has("Colors: 1 track(s) + clip colors applied."));

  // No colour record: no line; switch off: not even asked.
  TempDir dir2;
  r.colors.reset();
  CapturedLines lines2;
  create_new_session(r, dir2 / "in.aaf", dir2 / "S.als", {.bpm = 120.0});
  EXPECT_FALSE(lines2.has_prefix("Colors:"));
}

TEST(EmbeddedAudio, ExtractedIntoTheProjectAndReported) {
  EXPECT_EQ(live_session_internal::megabytes_half_even(3145728), "3.1");
  EXPECT_EQ(live_session_internal::megabytes_half_even(50000), "0.0");   // 0.05: half to the even 0
  EXPECT_EQ(live_session_internal::megabytes_half_even(150000), "0.2");  // 0.15: half to the even 2
  EXPECT_EQ(live_session_internal::megabytes_half_even(250000), "0.2");
  EXPECT_EQ(live_session_internal::megabytes_half_even(12345678), "12.3");

  TempDir dir;
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A", {clip_at(Rational(0), Rational(1), "/gone/a.wav")}}};
  aaf::MobId mob;
  mob.bytes[31] = 7;
  r.timeline.tracks[0].clips[0].media_key = media_key(mob);
  fs::create_directories(dir / "P" / "Samples" / "Imported");
  const fs::path extracted = dir / "P" / "Samples" / "Imported" / "a.wav";
  std::ofstream(extracted) << "RIFF";
  r.embedded.extracted[mob] = extracted;
  r.embedded.total = 3145728;
  CapturedLines lines;
  create_new_session(r, dir / "in.aaf", dir / "P" / "S.als", {.bpm = 120.0});
  EXPECT_EQ(r.extract_folders, std::vector<fs::path>{dir / "P" / "Samples" / "Imported"});
  EXPECT_TRUE(lines.has("Essences: 1 embedded audio file(s) (3.1 MB) extracted to " +
                        (dir / "P" / "Samples" / "Imported").string()));
  const pugi::xml_document doc = load_als(dir / "P" / "S.als");
  const pugi::xml_node clip = iter_audio_clips(iter_audio_tracks(doc.document_element())[0].second)[0];
  EXPECT_EQ(clip_filepath(clip), extracted.generic_string());
  EXPECT_EQ(get_val(clip, "SampleRef/FileRef/RelativePathType"), "3");
  EXPECT_EQ(get_val(clip, "SampleRef/FileRef/RelativePath"), "Samples/Imported/a.wav");
  EXPECT_FALSE(lines.has_prefix("WARNING: 1 clip(s) reference audio that could not be found"));
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(RelinkIndex, InputFolderAndItsDirectSubfoldersFirstNameWins) {
  TempDir dir;
  touch(dir / "Take1.WAV");
  touch(dir / "sub" / "take1.wav");
  touch(dir / "sub" / "only_here.wav");
  touch(dir / "sub" / "deeper" / "deep.wav");
  touch(dir / "sub" / "deeper" / "deepest" / "three.wav");
  const auto index = live_session_internal::build_relink_index(dir / "edit.aaf");
  EXPECT_EQ(index.files.at("take1.wav"), dir / "Take1.WAV");
  EXPECT_EQ(index.files.at("only_here.wav"), dir / "sub" / "only_here.wav");
  EXPECT_FALSE(index.files.count("deep.wav"));
  EXPECT_FALSE(index.files.count("three.wav"));
  EXPECT_EQ(index.ambiguous.at("take1.wav"), (std::vector<fs::path>{dir / "Take1.WAV", dir / "sub" / "take1.wav"}));
  // An unreadable input folder gives an empty index, never an error.
  EXPECT_TRUE(live_session_internal::build_relink_index(dir / "missing" / "edit.aaf").files.empty());
}

TEST(RelinkIndex, MissingMediaRelinksAndAnAmbiguousNameIsNoted) {
  TempDir dir;
  touch(dir / "Take1.WAV");
  touch(dir / "sub" / "take1.wav");
  touch(dir / "Audio" / "take 1.wav");
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A",
                                     {clip_at(Rational(0), Rational(1), "/old/machine/Take 1.WAV"),
                                      clip_at(Rational(1), Rational(1), "/old/machine/take1.wav"),
                                      clip_at(Rational(2), Rational(1), "C:\\old\\take1.wav")}}};
  CapturedLines lines;
  create_new_session(r, dir / "edit.aaf", dir / "P" / "S.als", {.bpm = 120.0});
  const pugi::xml_document doc = load_als(dir / "P" / "S.als");
  const auto clips = iter_audio_clips(iter_audio_tracks(doc.document_element())[0].second);
  EXPECT_EQ(clip_filepath(clips[0]), (dir / "Audio" / "take 1.wav").generic_string());
  EXPECT_EQ(clip_filepath(clips[1]), (dir / "Take1.WAV").generic_string());
#ifdef _WIN32
  // Here the Windows path names its file, take1.wav, and relinks by name too.
  const std::string relinked = "3";
#else
  const std::string relinked = "2";
#endif
  EXPECT_TRUE(lines.has("Relink: " + relinked +
                        " clip(s) linked to media found next to the AAF (original paths were from another machine)."));
  // The two files of one name: said once, naming both and the one taken.
  std::size_t notes = 0;
  for (const std::string& l : lines.lines) {
    if (l.starts_with("NOTE: 2 files named")) {
      ++notes;
      EXPECT_THAT(l, ::testing::HasSubstr((dir / "sub" / "take1.wav").string()));
      EXPECT_THAT(l, ::testing::EndsWith("relinked to the first one, " + (dir / "Take1.WAV").string() + "."));
    }
  }
  EXPECT_EQ(notes, 1u);
#ifdef _WIN32
  EXPECT_EQ(clip_filepath(clips[2]), (dir / "Take1.WAV").generic_string());
  EXPECT_FALSE(lines.has_prefix("WARNING: 1 clip(s) reference audio that could not be found"));
#else
  // On this system a Windows path is one file name; it does not relink.
  EXPECT_TRUE(lines.has_prefix("WARNING: 1 clip(s) reference audio that could not be found"));
#endif
}

TEST(RelinkIndex, WindowsDrivePathOfAPremiereFileRelinksByName) {
  // Premiere on Windows names its media "file://localhost/D:/...": that is
  // the path D:/..., which is not here; the file of its name beside the XML
  // is.
  TempDir dir;
  touch(dir / "Ton" / "Atmo 1.wav");
  const fs::path xml = dir.write(
      "cut.xml",
      "<xmeml version=\"4\"><sequence><rate><timebase>25</timebase></rate><media><audio><track>"
      "<clipitem id=\"c\"><start>0</start><end>50</end><in>0</in><file id=\"f\">"
      "<pathurl>file://localhost/D:/Projekt/Ton/Atmo%201.wav</pathurl></file></clipitem>"
      "</track></audio></media></sequence></xmeml>");
  CapturedLines lines;
  create_new_session(xml, dir / "P" / "S.als", {.bpm = 120.0});
  const pugi::xml_document doc = load_als(dir / "P" / "S.als");
  const auto clips = iter_audio_clips(iter_audio_tracks(doc.document_element())[0].second);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clip_filepath(clips[0]), (dir / "Ton" / "Atmo 1.wav").generic_string());
  EXPECT_TRUE(lines.has(
      "Relink: 1 clip(s) linked to media found next to the XML (original paths were from another machine)."));
}

TEST(RelinkIndex, TheRelinkLineNamesTheInputsKind) {
  struct Case {
    const char* input;
    const char* kind;
  };
  for (const Case& c : {Case{"edit.aaf", "AAF"}, Case{"edit.xml", "XML"}, Case{"edit.fcpxml", "FCPXML"},
                        Case{"edit.fcpxmld", "FCPXML"}, Case{"EDIT.FCPXML", "FCPXML"}}) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    touch(dir / "take.wav");
    FakeReaders r;
    r.timeline.tracks = {TimelineTrack{"A", {clip_at(Rational(0), Rational(1), "/old/machine/take.wav")}}};
    CapturedLines lines;
    create_new_session(r, dir / c.input, dir / "P" / "S.als", {.bpm = 120.0});
    EXPECT_TRUE(lines.has(std::string("Relink: 1 clip(s) linked to media found next to the ") + c.kind +
                          " (original paths were from another machine)."));
  }
}

}  // namespace
}  // namespace velmora
