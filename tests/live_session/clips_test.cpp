// Clip building and track automation: beats, names, gain, fades, the loop
// region, file references, pan and volume envelopes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/utf8/utf8.hpp"
#include "tests/live_session/test_util.hpp"
#include "velmora/live_session/internal.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Imports one track of clips and returns the saved set.
pugi::xml_document import_clips(const TempDir& dir, std::vector<TimelineClip> clips, double bpm = 120.0,
                                Features features = Features{}, std::vector<std::string>* lines_out = nullptr) {
  // The fake readers supply the timeline directly, so the "in.aaf" path below is never created;
  // the one track is named "A", which is the name the pan-conflict note quotes.
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A", std::move(clips)}};
  // The capture is set up before the import runs so that every summary and warning line the import
  // prints is collected in lines.lines.
  CapturedLines lines;
  create_new_session(r, dir / "in.aaf", dir / "P" / "S.als", {.bpm = bpm, .features = features});
  // Lines are copied out only when the caller asks for them; otherwise they are dropped with the
  // capture.
  if (lines_out) *lines_out = lines.lines;
  return load_als(dir / "P" / "S.als");
}

// at() throws on a missing track index, so a set with too few audio tracks fails the test rather
// than reading out of range.
std::vector<pugi::xml_node> clips_of(const pugi::xml_document& doc, size_t track = 0) {
  return iter_audio_clips(iter_audio_tracks(doc.document_element()).at(track).second);
}

TEST(ClipBuilding, PositionsAreExactBeatsOfTheSetsTempo) {
  struct Case {
    double bpm;
    Rational start, dur;
    const char *time, *end;
  };
  // At 120 BPM one second is two beats: a start of 3/2 s gives 3 and an end of 3/2 + 2 s gives 7.
  // At 119.88 BPM, 10 s gives 19.98 and 11 s gives 21.978. A start of 1/3 s gives 2/3 beat, which
  // is written to ten significant digits as 0.6666666667.
  for (const Case& c : {Case{120.0, Rational::of(3, 2), Rational(2), "3", "7"},
                        Case{119.88, Rational(10), Rational(1), "19.98", "21.978"},
                        Case{120.0, Rational::of(1, 3), Rational::of(1, 3), "0.6666666667", "1.333333333"}}) {
    TempDir dir;
    const auto doc = import_clips(dir, {clip_at(c.start, c.dur)}, c.bpm);
    const pugi::xml_node clip = clips_of(doc).at(0);
    EXPECT_STREQ(clip.attribute("Time").value(), c.time);
    EXPECT_EQ(get_val(clip, "CurrentStart"), c.time);
    EXPECT_EQ(get_val(clip, "CurrentEnd"), c.end);
    // Clips are written unwarped, so they play at their media's own rate.
    EXPECT_EQ(get_val(clip, "IsWarped"), "false");
    // The sample's default duration is left at the skeleton template's value rather than taken
    // from the media.
    EXPECT_EQ(get_val(clip, "SampleRef/DefaultDuration"), VELMORA_SKELETON_DUR);
  }
}

TEST(ClipBuilding, IdsAndNamesPerTrack) {
  TempDir dir;
  const auto doc = import_clips(dir, {clip_at(Rational(0), Rational(1)), clip_at(Rational(1), Rational(1), "/media/Take 4.wav"),
                                      clip_at(Rational(2), Rational(1)),
                                      clip_at(Rational(3), Rational(1), "/media/x.wav", Rational(0), "Dialog  1 ")});
  const auto clips = clips_of(doc);
  ASSERT_EQ(clips.size(), 4u);
  // A clip with a source takes the file name from its path. One with no source gets clip_N, where
  // N is its 1-based position on the track (clip_1, clip_3). An explicit name is kept verbatim,
  // double and trailing spaces included.
  const std::vector<std::string> names = {"clip_1", "Take 4.wav", "clip_3", "Dialog  1 "};
  for (size_t i = 0; i < clips.size(); ++i) {
    // Ids are 0-based and count the clips in their order on the track.
    EXPECT_EQ(clips[i].attribute("Id").as_int(), static_cast<int>(i));
    EXPECT_EQ(clip_name(clips[i]), names[i]);
  }
}

TEST(ClipBuilding, GainAndFadesFollowTheirSwitches) {
  TimelineClip a = clip_at(Rational(0), Rational(2));
  a.gain = 0.5;
  a.fade_in_sec = Rational::of(1, 4);
  TimelineClip b = clip_at(Rational(2), Rational(2));  // no gain, no fades
  TimelineClip c = clip_at(Rational(4), Rational(2));
  c.gain = 1.0;
  c.fade_out_sec = Rational::of(1, 2);
  {
    TempDir dir;
    std::vector<std::string> lines;
    const auto doc = import_clips(dir, {a, b, c}, 120.0, Features{}, &lines);
    const auto clips = clips_of(doc);
    EXPECT_EQ(get_val(clips[0], "SampleVolume"), "0.5");
    EXPECT_EQ(get_val(clips[1], "SampleVolume"), "1");  // the template's
    EXPECT_EQ(get_val(clips[0], "Fades/FadeInLength"), "0.25");
    EXPECT_EQ(get_val(clips[0], "Fades/IsDefaultFadeIn"), "false");
    // Only the fade that was set is written; the other stays at 0.
    EXPECT_EQ(get_val(clips[0], "Fades/FadeOutLength"), "0");
    EXPECT_EQ(get_val(clips[2], "Fades/FadeOutLength"), "0.5");
    EXPECT_EQ(get_val(clips[2], "Fades/IsDefaultFadeOut"), "false");
    // c's gain of 1 is written but changes no level: it is not counted.
    EXPECT_EQ(get_val(clips[2], "SampleVolume"), "1");
    EXPECT_THAT(lines, ::testing::Contains("Clip gain: 1 clip(s) with gain applied."));
    // a's fade-in and c's fade-out make two clips, while b is not counted.
    EXPECT_THAT(lines, ::testing::Contains("Fades: 2 clip(s) with fade(s) applied."));
  }
  {
    TempDir dir;
    std::vector<std::string> lines;
    a.gain = 0.25;
    // With both switches off, even a non-unity gain and a fade-in leave the template's values, and
    // neither summary line is printed.
    const auto doc = import_clips(dir, {a}, 120.0, Features{.clip_gain = false, .fades = false}, &lines);
    EXPECT_EQ(get_val(clips_of(doc)[0], "SampleVolume"), "1");
    EXPECT_EQ(get_val(clips_of(doc)[0], "Fades/FadeInLength"), "0");
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::StartsWith("Clip gain:"))));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::StartsWith("Fades:"))));
  }
}

TEST(ClipBuilding, CrossfadedClipsKeepTheirMediaWithCrossfadesOnOrOff) {
  TimelineClip in = clip_at(Rational(4), Rational(4), std::nullopt, Rational(10));
  in.xfade_pre_sec = Rational::of(1, 2);
  in.xfade_post_sec = Rational::of(1, 4);
  in.fade_in_sec = Rational(1);
  in.from_crossfade = true;
  struct Case {
    Features features;
    const char *loop_start, *start_relative, *loop_end, *crossfade_state, *fade_in;
  };
  // Loop values are media seconds. With crossfades on, the loop starts at the media offset 10 and
  // StartRelative 0.5 skips the pre-roll. The end is 10.5 + 4 + 0.25 post = 14.75. With fades off,
  // the loop keeps the same span, but neither the crossfade-in state nor the fade-in is written.
  for (const Case& c : {Case{Features{}, "10", "0.5", "14.75", "1", "1"},
                        // Crossfades off: the clip starts at its own media
                        // (10 + 0.5), not half a second early.
                        Case{Features{.crossfades = false}, "10.5", "0", "14.5", "0", "1"},
                        Case{Features{.fades = false}, "10", "0.5", "14.75", "0", "0"}}) {
    TempDir dir;
    std::vector<std::string> lines;
    const auto doc = import_clips(dir, {in}, 120.0, c.features, &lines);
    const pugi::xml_node clip = clips_of(doc)[0];
    EXPECT_EQ(get_val(clip, "Loop/LoopStart"), c.loop_start);
    EXPECT_EQ(get_val(clip, "Loop/HiddenLoopStart"), c.loop_start);
    EXPECT_EQ(get_val(clip, "Loop/StartRelative"), c.start_relative);
    EXPECT_EQ(get_val(clip, "Loop/LoopEnd"), c.loop_end);
    EXPECT_EQ(get_val(clip, "Loop/OutMarker"), c.loop_end);
    EXPECT_EQ(get_val(clip, "Loop/HiddenLoopEnd"), c.loop_end);
    EXPECT_EQ(get_val(clip, "Loop/LoopOn"), "false");
    EXPECT_EQ(get_val(clip, "Fades/CrossfadeInState"), c.crossfade_state);
    EXPECT_EQ(get_val(clip, "Fades/FadeInLength"), c.fade_in);
    // Read back, the media heard at the clip's start is 10.5 s in every case.
    const auto tracks = collect_session_clips(doc.document_element(), 120.0, SR);
    // src_off_sec is LoopStart plus StartRelative in every case: 10 + 0.5 or 10.5 + 0.
    EXPECT_DOUBLE_EQ(tracks[0].clips[0].src_off_sec, 10.5);
    // The crossfade summary appears only when both fades and crossfades are on.
    if (c.features.fades && c.features.crossfades) {
      EXPECT_THAT(lines, ::testing::Contains("Crossfades: 1 clip(s) converted to native Live crossfades (full blend "
                                             "length, no level dip)."));
    }
  }
}

// A crossfade folded on import is written the way Live itself keeps one
// (Live 9's "fx atmos" track in the corpus): the earlier clip's fade-out is
// its length, the later clip carries the crossfade-in state with no fade-in
// of its own and plays its media from before its start.
TEST(ClipBuilding, FoldedCrossfadeIsWrittenAsLiveKeepsOne) {
  // A plays 0 - 4 s, B from 3 s at media 10 s; the zone is 3 - 4 s.
  TimelineClip a = clip_at(Rational(0), Rational(4), "/m/a.wav", Rational(2));
  TimelineClip b = clip_at(Rational(3), Rational(5), "/m/b.wav", Rational(10));
  // Both folds must succeed; otherwise the checks below would test unfolded clips.
  ASSERT_TRUE(fold_xfade_a(a, Rational(1), Rational::of(1, 2)));
  ASSERT_TRUE(fold_xfade_b(b, Rational(1), Rational::of(1, 2)));
  TempDir dir;
  const auto doc = import_clips(dir, {a, b});
  const auto clips = clips_of(doc);
  ASSERT_EQ(clips.size(), 2u);
  // At 120 BPM: A 0 - 8 beats, B 8 - 16 beats.
  EXPECT_EQ(get_val(clips[0], "CurrentEnd"), "8");
  // A's fade-out covers the whole 1 s zone, 3 - 4 s.
  EXPECT_EQ(get_val(clips[0], "Fades/FadeOutLength"), "1");
  EXPECT_EQ(get_val(clips[0], "Fades/CrossfadeInState"), "0");
  // A plays media from 2 s for 4 s, so its loop ends at 6.
  EXPECT_EQ(get_val(clips[0], "Loop/LoopEnd"), "6");
  EXPECT_EQ(get_val(clips[1], "CurrentStart"), "8");
  EXPECT_EQ(get_val(clips[1], "CurrentEnd"), "16");
  EXPECT_EQ(get_val(clips[1], "Fades/CrossfadeInState"), "1");
  EXPECT_EQ(get_val(clips[1], "Fades/FadeInLength"), "0");
  EXPECT_EQ(get_val(clips[1], "Loop/LoopStart"), "10");
  // B starts at the zone's end, 4 s, with media 11 s, reached as LoopStart 10 plus 1. Its loop
  // ends at 11 + 4 = 15.
  EXPECT_EQ(get_val(clips[1], "Loop/StartRelative"), "1");
  EXPECT_EQ(get_val(clips[1], "Loop/LoopEnd"), "15");
}

// With crossfades off the same edit is a plain cut at the zone's end: the
// earlier clip does not fade out into it and the later one starts hard at its
// own media. A fade-out of the clip's own (not into a crossfade) stays.
TEST(ClipBuilding, FoldedCrossfadeIsACutWithCrossfadesOff) {
  TimelineClip a = clip_at(Rational(0), Rational(4), "/m/a.wav", Rational(2));
  TimelineClip b = clip_at(Rational(3), Rational(5), "/m/b.wav", Rational(10));
  ASSERT_TRUE(fold_xfade_a(a, Rational(1), Rational::of(1, 2)));
  ASSERT_TRUE(fold_xfade_b(b, Rational(1), Rational::of(1, 2)));
  b.fade_out_sec = Rational::of(1, 2);
  TempDir dir;
  const auto doc = import_clips(dir, {a, b}, 120.0, Features{.crossfades = false});
  const auto clips = clips_of(doc);
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(get_val(clips[0], "CurrentEnd"), "8");
  // No fade-out is written into the cut.
  EXPECT_EQ(get_val(clips[0], "Fades/FadeOutLength"), "0");
  EXPECT_EQ(get_val(clips[1], "CurrentStart"), "8");
  EXPECT_EQ(get_val(clips[1], "Fades/CrossfadeInState"), "0");
  EXPECT_EQ(get_val(clips[1], "Fades/FadeInLength"), "0");
  EXPECT_EQ(get_val(clips[1], "Fades/FadeOutLength"), "0.5");
  // B starts directly at media 11 s with no pre-roll, so StartRelative is 0 and the loop still
  // ends at 15.
  EXPECT_EQ(get_val(clips[1], "Loop/LoopStart"), "11");
  EXPECT_EQ(get_val(clips[1], "Loop/StartRelative"), "0");
  EXPECT_EQ(get_val(clips[1], "Loop/LoopEnd"), "15");
}

TEST(FileReference, RelativePathTypeByWhereTheSourceLies) {
  struct Case {
    const char *src, *project, *type, *rel;
  };
  for (const Case& c : {Case{"/Users/a/Song Project/Samples/Imported/x.wav", "/Users/a/Song Project", "3",
                             "Samples/Imported/x.wav"},
                        Case{"/Users/a/Audio/x.wav", "/Users/a/Song Project", "1", "../Audio/x.wav"},
#ifdef _WIN32
                        // Another volume is another drive.
                        Case{"D:/Ext/x.wav", "C:/Users/a/Song Project", "0", ""},
                        Case{"E:/B/x.wav", "D:/A/Proj", "0", ""},
#else
                        Case{"/Volumes/Ext/x.wav", "/Users/a/Song Project", "0", ""},
                        Case{"/Volumes/B/x.wav", "/Volumes/A/Proj", "0", ""},
#endif
                        Case{"/Users/a/Song Project/..odd/x.wav", "/Users/a/Song Project", "1", "..odd/x.wav"},
                        Case{"/Users/a/Song Project/./Samples/../x.wav", "/Users/a/Song Project/", "3", "x.wav"}}) {
    // The pair is (RelativePathType, RelativePath). Type "3" is under the project and type "1" is
    // elsewhere reached by "..". Type "0" with an empty path marks another volume. A folder whose
    // name begins with ".." is kept as a name, not as a parent step, and gets type "1". "." and
    // ".." segments and a trailing slash on the project are resolved first, giving "x.wav" with
    // type "3".
    EXPECT_EQ(live_session_internal::relative_file_ref(c.src, c.project), std::make_pair(std::string(c.type), std::string(c.rel)))
        << c.src;
  }
}

TEST(FileReference, WrittenForEverySourceAndOfflineCounted) {
  TempDir dir;
  // Only here.wav exists on disk; gone.wav is never created.
  fs::create_directories(dir / "media");
  std::ofstream(dir / "media" / "here.wav") << "x";
  std::vector<std::string> lines;
  const auto doc = import_clips(dir, {clip_at(Rational(0), Rational(1), (dir / "media" / "here.wav").string()),
                                      clip_at(Rational(1), Rational(1), (dir / "media" / "gone.wav").string()),
                                      clip_at(Rational(2), Rational(1))},
                                120.0, Features{}, &lines);
  const auto clips = clips_of(doc);
  EXPECT_EQ(get_val(clips[0], "SampleRef/FileRef/Path"), (dir / "media" / "here.wav").generic_string());
  EXPECT_EQ(get_val(clips[0], "SampleRef/FileRef/RelativePathType"), "1");
  // The project folder is dir/P, so a file in dir/media is one level up.
  EXPECT_EQ(get_val(clips[0], "SampleRef/FileRef/RelativePath"), "../media/here.wav");
  // Size and CRC are written as 0 for every reference, even an existing file.
  EXPECT_EQ(get_val(clips[0], "SampleRef/FileRef/OriginalFileSize"), "0");
  EXPECT_EQ(get_val(clips[0], "SampleRef/FileRef/OriginalCrc"), "0");
  EXPECT_EQ(get_val(clips[1], "SampleRef/FileRef/Path"), (dir / "media" / "gone.wav").generic_string());
  // A clip with no source keeps the template's empty path.
  EXPECT_EQ(get_val(clips[2], "SampleRef/FileRef/Path"), "");  // the template's
  // The count is 2: both the missing file and the sourceless clip are counted.
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("WARNING: 2 clip(s) reference audio that could not "
                                                               "be found")));
  EXPECT_TRUE(is_unopened_import(doc.document_element()));
}

// The sets Live saved on Windows name their files by drive letter with "/"
// between the names ("C:/Users/..."); a set imported on Windows does the
// same, and elsewhere a set names them by their POSIX paths.
TEST(FileReference, PathsTakeTheFormLiveWritesOnThisSystem) {
  // The pattern requires a drive letter, a colon and a "/", with no backslash anywhere in the
  // path.
  const std::regex windows_form(R"(^[A-Za-z]:/[^\\]*$)");
  std::size_t drive_paths = 0;
  for (const char* set : {"L10.1.3_abletoolz_skeleton.als", "L11.2.10b3_abletoolz_skeleton.als",
                          "L12.4.5b10_abletoolz_skeleton.als"}) {
    const pugi::xml_document doc = load_als(test_support::corpus_path("als") / set);
    for (const pugi::xpath_node& ref : doc.select_nodes("//FileRef/Path")) {
      const std::string path = ref.node().attribute("Value").value();
      // Only paths whose second character is ':' are drive paths; POSIX paths in the same sets are
      // skipped.
      if (path.size() < 2 || path[1] != ':') continue;
      ++drive_paths;
      EXPECT_TRUE(std::regex_match(path, windows_form)) << set << ": " << path;
    }
  }
  // At least three drive paths across the three sets keep the form check above from passing on
  // nothing.
  EXPECT_GE(drive_paths, 3u);

  TempDir dir;
  // Names made from UTF-8 text: Windows reads a narrow literal in its code page.
  const fs::path source = dir / utf8::to_path("Médias") / utf8::to_path("Prise ♪.wav");
  fs::create_directories(source.parent_path());
  std::ofstream(source) << "x";
  // The source is handed to the import as UTF-8 text, the form clip paths use.
  const auto doc = import_clips(dir, {clip_at(Rational(0), Rational(1), utf8::from_path(source))});
  const std::string written = get_val(clips_of(doc).at(0), "SampleRef/FileRef/Path").value_or("");
#ifdef _WIN32
  EXPECT_TRUE(std::regex_match(written, windows_form)) << written;
#else
  EXPECT_TRUE(written.starts_with("/")) << written;
#endif
  // equivalent() needs the file to exist, which it does; this proves the written text names the
  // same file, not only a similar string.
  EXPECT_TRUE(fs::equivalent(utf8::to_path(written), source)) << written;
  // The relative path stays in UTF-8 and steps up out of dir/P.
  EXPECT_EQ(get_val(clips_of(doc).at(0), "SampleRef/FileRef/RelativePath"), "../Médias/Prise ♪.wav");
}

using Points = std::vector<std::pair<double, double>>;

void expect_points(const Points& got, const Points& want) {
  // ASSERT returns on a size mismatch, so the loop never indexes past either vector.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-12) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-12) << i;
  }
}

TEST(Automation, KeyframedClipsBecomeEnvelopePointsWithNeutralEdges) {
  TimelineClip a = clip_at(Rational::of(3, 2), Rational::of(3, 2));
  a.pan_points = {{0.0, 0.5}, {1.0, 1.0}};
  // At 120 BPM the clip spans 3 - 6 beats, and point times 0 and 1 land on its start and end. Pan
  // values map 0..1 to -1..1, so 0.5 becomes 0 and 1.0 becomes 1. Edge points 0.001 beats outside
  // each end are set to the centre, 0.
  expect_points(live_session_internal::automation_points({a}, Rational(120), true),
                {{2.999, 0.0}, {3.0, 0.0}, {6.0, 1.0}, {6.001, 0.0}});

  TimelineClip at_zero = clip_at(Rational(0), Rational(1));
  at_zero.gain_points = {{0.0, 0.5}};
  // Gain values pass through unchanged and the neutral edge level is 1.0. A clip at zero gets its
  // leading edge at -0.001, which is not clamped.
  expect_points(live_session_internal::automation_points({at_zero}, Rational(120), false), {{-0.001, 1.0}, {0.0, 0.5}, {2.001, 1.0}});

  // Under 0.002 beats apart: one range; more: two.
  TimelineClip b1 = clip_at(Rational(0), Rational(1));
  b1.gain_points = {{0.0, 0.5}};
  for (const auto& [gap_beats, ranges] : std::vector<std::pair<Rational, int>>{{Rational::of(1, 1000), 1},
                                                                              {Rational::of(15, 10000), 1},
                                                                              {Rational::of(25, 10000), 2}}) {
    // At 120 BPM, gap/2 seconds is gap beats, so b2 starts gap beats after b1 ends at 2.
    TimelineClip b2 = clip_at(Rational(1) + gap_beats / Rational(2), Rational(1));
    b2.gain_points = {{0.0, 0.25}};
    const Points pts = live_session_internal::automation_points({b1, b2}, Rational(120), false);
    // One range drops the inner edges: b1's leading edge and point, then b2's point and trailing
    // edge make 4. Two ranges keep three points each, making 6.
    EXPECT_EQ(pts.size(), ranges == 1 ? 4u : 6u);
  }
}

TEST(Automation, TrackPanEnvelopeOrStaticPanAndConflicts) {
  struct Case {
    const char* what;
    std::vector<std::optional<double>> pans;
    const char* manual;
    bool conflict;
  };
  for (const Case& c : {Case{"differing by 0.02", {0.5, 0.52}, "0", true},
                        Case{"differing by 0.005", {0.5, 0.505}, "0", false},
                        Case{"three quarters right", {0.75, std::nullopt}, "0.5", false}}) {
    SCOPED_TRACE(c.what);
    std::vector<TimelineClip> clips;
    for (size_t i = 0; i < c.pans.size(); ++i) {
      // One clip per second, each a second long, so the clips never overlap.
      clips.push_back(clip_at(Rational(static_cast<long long>(i)), Rational(1)));
      clips.back().pan = c.pans[i];
    }
    TempDir dir;
    std::vector<std::string> lines;
    const auto doc = import_clips(dir, clips, 120.0, Features{}, &lines);
    const pugi::xml_node track = iter_audio_tracks(doc.document_element())[0].second;
    EXPECT_EQ(get_val(track, ".//DeviceChain/Mixer/Pan/Manual"), c.manual);
    // Constant clip pans give a static track pan and no envelope.
    EXPECT_EQ(read_pan_envelope(track), std::nullopt);
    EXPECT_THAT(lines, ::testing::Contains("Pan: 1 track(s) with pan applied (static or automation envelope)."));
    // The note is printed once per track, only when pans differ enough.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "NOTE: differing clip pans on: A \u2014 Live only has track pan, the first value was used."),
              c.conflict ? 1 : 0);
  }

  // Keyframes win over a constant pan; gain keyframes become volume
  // automation; the switches turn each off.
  TimelineClip keyed = clip_at(Rational(0), Rational(1));
  // Pan 1.2 maps past hard right and is written as 1.0.
  keyed.pan_points = {{0.0, 1.2}};
  keyed.gain_points = {{0.0, 0.5}, {1.0, 0.25}};
  TimelineClip constant = clip_at(Rational(2), Rational(1));
  constant.pan = 0.0;
  {
    TempDir dir;
    std::vector<std::string> lines;
    const auto doc = import_clips(dir, {keyed, constant}, 120.0, Features{}, &lines);
    const pugi::xml_node track = iter_audio_tracks(doc.document_element())[0].second;
    // Manual stays 0 even though the constant clip pans to 0.0 (hard left): the keyframes take the
    // track's pan.
    EXPECT_EQ(get_val(track, ".//DeviceChain/Mixer/Pan/Manual"), "0");
    const auto pan = read_pan_envelope(track);
    ASSERT_TRUE(pan);
    EXPECT_EQ(pan->size(), 4u);  // untimed, -0.001, 0 (value 1.0), 2.001
    EXPECT_EQ((*pan)[2].value, 1.0);
    const auto volume = read_volume_envelope(track);
    ASSERT_TRUE(volume);
    // The envelope holds an untimed first point, the -0.001 edge, 0.5 at 0, 0.25 at 2 beats, and
    // the 2.001 edge.
    EXPECT_EQ(volume->size(), 5u);
    EXPECT_EQ((*volume)[2].value, 0.5);
    EXPECT_EQ((*volume)[3].value, 0.25);
    EXPECT_THAT(lines, ::testing::Contains("Volume automation: 1 track(s) with envelope applied (incl. clip-gain "
                                           "share from the AAF)."));
  }
  {
    TempDir dir;
    std::vector<std::string> lines;
    const auto doc =
        import_clips(dir, {keyed, constant}, 120.0, Features{.volume_automation = false, .pan = false}, &lines);
    const pugi::xml_node track = iter_audio_tracks(doc.document_element())[0].second;
    // With both switches off, neither envelope is written and no pan line is printed.
    EXPECT_EQ(read_pan_envelope(track), std::nullopt);
    EXPECT_EQ(read_volume_envelope(track), std::nullopt);
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::StartsWith("Pan"))));
  }
}

}  // namespace
}  // namespace velmora
