/*
 * Tests the xmeml writer by building planned tracks from clip records, writing them into a
 * temporary directory and checking the result. Each check loads the document with pugixml and
 * inspects elements, ids, frame rounding, links and levels, or reads the file back and compares it
 * with the plan. Plan entries hold raw pointers into a Clips store, so that store must outlive
 * every track built from it. The `write` helper captures the lines the writer emits while it runs,
 * then parses the written file. The final test compares the element structure with a corpus of
 * exported files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "support.hpp"
#include "tests/support/frame_rates.hpp"

namespace velmora::testing {
namespace {

// One frame at 25 fps in samples at 48000 Hz.
constexpr std::int64_t F = 1920;

// Clip records that plan entries point at; a deque keeps them in place.
struct Clips {
  // A deque keeps references to earlier records valid when a record is appended, so pointers
  // returned by `add` stay valid as more clips are added.
  std::deque<DeliveredClip> all;
  DeliveredClip* add(std::optional<std::string> path, std::string name = "", double gain = 1.0,
                     std::int64_t file_sr = 48000) {
    // The record's own offset and duration are fixed here; the plan entry decides where the clip
    // sits on the timeline.
    all.push_back(DeliveredClip{
        .off = 0, .dur = 1, .path = std::move(path), .name = std::move(name), .gain = gain, .file_sr = file_sr});
    return &all.back();
  }
};

// Offset, duration, source offset and fades are all in samples at 48000 Hz; a zero fade means no
// fade.
PlanEntry entry(DeliveredClip* c, std::int64_t off, std::int64_t dur, std::int64_t src = 0, std::int64_t fi = 0,
                std::int64_t fo = 0) {
  return PlanEntry{.clip = c, .off = off, .dur = dur, .src = src, .fade_in = fi, .fade_out = fo};
}

// Results of one writer run: the output path, the entries the writer reported as left out, the
// parsed document and the captured emitted lines.
struct Written {
  fs::path path;
  std::vector<const PlanEntry*> left_out;  // the entries that rounded to no frame
  pugi::xml_document doc;
  std::vector<std::string> lines;  // what the writer emitted
};

// Every call writes to the same `out.xml`, so a second write in one test replaces the first.
// Output lines are captured only inside the inner scope, which ends before the file is parsed.
std::unique_ptr<Written> write(const TempDir& dir, const std::vector<PlannedTrack>& tracks,
                               const std::string& fps = "25", const std::vector<TimelineMarker>& markers = {},
                               const TrackPlan* video = nullptr, const std::map<std::string, int>& channels = {}) {
  auto w = std::make_unique<Written>();
  w->path = dir / "out.xml";
  {
    SinkRedirect capture([&](std::string_view line) { w->lines.emplace_back(line); });
    w->left_out =
        write_premiere_xml(w->path, "Seq", test_support::from_one_hour(fps), tracks, markers, 48000, video, channels);
  }
  // If parsing fails the document stays empty, and later queries on it find only empty nodes and
  // empty text.
  EXPECT_TRUE(w->doc.load_file(w->path.c_str()));
  return w;
}

// Returns the text of the first element at a slash path below `n`; a missing element gives an
// empty string.
std::string text(pugi::xml_node n, const char* path) { return n.first_element_by_path(path).child_value(); }

// Each planned track becomes a pair of xmeml audio tracks here, a left and a right, so a plan of
// three tracks yields six.
std::vector<pugi::xml_node> audio_tracks(const Written& w) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node t : w.doc.child("xmeml").child("sequence").child("media").child("audio").children("track")) {
    out.push_back(t);
  }
  return out;
}

std::vector<pugi::xml_node> children(pugi::xml_node n, const char* name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : n.children(name)) out.push_back(c);
  return out;
}

// The platform's text line end, which the interchange XML is written with.
#ifdef _WIN32
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif

// With no tracks the writer still produces a full skeleton: header, sequence attributes, zero
// duration, the 48000 Hz rate and two output groups.
TEST(PremiereWriter, EmptyDocument) {
  TempDir dir;
  const auto w = write(dir, {});
  EXPECT_TRUE(w->left_out.empty());
  const std::string bytes = read_file(w->path);
  // `rfind` from position 0 only matches at the start, which makes this a starts-with check.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + kLineEnd + "<!DOCTYPE xmeml>" + kLineEnd +
                            "<xmeml version=\"4\">" + kLineEnd,
                        0),
            0u);
  // The 8 is the length of `</xmeml>`, so the file must end with that tag and one line end.
  EXPECT_EQ(bytes.substr(bytes.size() - 8 - kLineEnd.size()), "</xmeml>" + kLineEnd);
  // Every line break is the platform's: no bare line feed on Windows.
  std::size_t breaks = 0;
  // Counts whole line ends. If this count equals the number of line feeds, every line feed is part
  // of a platform line end.
  for (std::size_t at = bytes.find(kLineEnd); at != std::string::npos; at = bytes.find(kLineEnd, at + kLineEnd.size()))
    ++breaks;
  EXPECT_EQ(breaks, static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
  const pugi::xml_node seq = w->doc.child("xmeml").child("sequence");
  EXPECT_STREQ(seq.attribute("id").value(), "sequence-1");
  EXPECT_STREQ(seq.attribute("explodedTracks").value(), "true");
  EXPECT_EQ(text(seq, "duration"), "0");
  EXPECT_EQ(text(seq, "name"), "Seq");
  EXPECT_FALSE(seq.child("media").child("video").child("track"));
  EXPECT_FALSE(seq.child("media").child("audio").child("track"));
  EXPECT_EQ(text(seq, "media/audio/format/samplecharacteristics/samplerate"), "48000");
  EXPECT_EQ(children(seq.child("media").child("audio").child("outputs"), "group").size(), 2u);
}

// One hour as a frame count at each rate. For drop-frame 29.97, 108000 frames less 2 dropped in
// each of the 54 minutes not divisible by ten is 107892, and the timecode uses semicolons.
TEST(PremiereWriter, RatesAndTimecode) {
  TempDir dir;
  struct Case {
    const char* key;
    const char* timebase;
    const char* ntsc;
    const char* string;
    const char* frame;
    const char* format;
  };
  const Case cases[] = {
      {"29.97df", "30", "TRUE", "01;00;00;00", "107892", "DF"},
      {"59.94", "60", "TRUE", "01:00:00:00", "216000", "NDF"},
      {"24", "24", "FALSE", "01:00:00:00", "86400", "NDF"},
  };
  for (const auto& c : cases) {
    const auto w = write(dir, {}, c.key);
    const pugi::xml_node seq = w->doc.child("xmeml").child("sequence");
    EXPECT_EQ(text(seq, "rate/timebase"), c.timebase) << c.key;
    EXPECT_EQ(text(seq, "rate/ntsc"), c.ntsc) << c.key;
    EXPECT_EQ(text(seq, "timecode/string"), c.string) << c.key;
    EXPECT_EQ(text(seq, "timecode/frame"), c.frame) << c.key;
    EXPECT_EQ(text(seq, "timecode/displayformat"), c.format) << c.key;
  }
}

// Each sample position is divided by 1920 and rounded half to even. Offset 960 is 0.5 and rounds
// to 0; end 2880 is 1.5 and rounds to 2; source 2880 gives in 2; end 10F + 2880 is 11.5 and rounds
// to 12.
TEST(PremiereWriter, FramesRoundHalfToEven) {
  TempDir dir;
  Clips clips;
  DeliveredClip* a = clips.add("/m/a.wav");
  // 25 fps: 960 samples are half a frame, 2880 one and a half.
  const auto w = write(dir, {{"T", {entry(a, 960, 2880 - 960, 2880), entry(a, 10 * F, 2880)}}}, "25",
                       {{R(3, 50), "one and a half"}, {R(1, 10), "two and a half"}, {R(0), ""}});
  const auto items = children(audio_tracks(*w)[0], "clipitem");
  EXPECT_EQ(text(items[0], "start"), "0");
  EXPECT_EQ(text(items[0], "end"), "2");
  EXPECT_EQ(text(items[0], "in"), "2");
  EXPECT_EQ(text(items[1], "end"), "12");
  const auto markers = children(w->doc.child("xmeml").child("sequence"), "marker");
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(text(markers[0], "in"), "2");
  EXPECT_EQ(text(markers[1], "in"), "2");
  EXPECT_EQ(text(markers[2], "name"), "");
  EXPECT_EQ(text(markers[2], "out"), "-1");
  // 23.976: 1001 samples round to 0 frames, 3003 to 2.
  Clips more;
  // At 23.976 fps one frame is 2002 samples, so 1001 samples is 0.5 and rounds to 0, and 3003 is
  // 1.5 and rounds to 2.
  const auto w2 = write(dir, {{"T", {entry(more.add("/m/b.wav"), 3003, 48000, 1001)}}}, "23.976");
  const auto item = children(audio_tracks(*w2)[0], "clipitem")[0];
  EXPECT_EQ(text(item, "start"), "2");
  EXPECT_EQ(text(item, "in"), "0");
}

// Clips a and b share one path with different rates. The `.MOV` path gets a video description, and
// the pathless clip has zero gain.
TEST(PremiereWriter, StereoPairsLinksFilesAndLevels) {
  TempDir dir;
  Clips clips;
  DeliveredClip* a = clips.add("/media/a b.wav", "Dialog", 0.5);
  DeliveredClip* b = clips.add("/media/a b.wav", "", 1.0, 44100);
  DeliveredClip* m = clips.add("/media/pic.MOV", "", 5.0);
  DeliveredClip* none = clips.add(std::nullopt, "", 0.0);
  const auto w = write(dir, {{"T1", {entry(a, 0, 50 * F, 0, 10 * F, 5 * F), entry(b, 60 * F, 20 * F, 100 * F)}},
                             {"T2", {entry(a, 0, 30 * F, 200 * F), entry(m, 40 * F, 10 * F), entry(none, 60 * F, F)}},
                             {"Empty", {}}});
  const auto tracks = audio_tracks(*w);
  // Three planned tracks, including the empty one, make three left/right pairs.
  ASSERT_EQ(tracks.size(), 6u);
  EXPECT_STREQ(tracks[0].attribute("currentExplodedTrackIndex").value(), "0");
  EXPECT_STREQ(tracks[1].attribute("currentExplodedTrackIndex").value(), "1");
  EXPECT_STREQ(tracks[1].attribute("premiereTrackType").value(), "Stereo");
  EXPECT_EQ(text(tracks[1], "outputchannelindex"), "2");
  // The empty planned track: only its three settings.
  EXPECT_EQ(std::distance(tracks[4].children().begin(), tracks[4].children().end()), 3);

  // Track order: fade-in, clip, fade-out.
  std::vector<std::string> kinds;
  for (pugi::xml_node c : tracks[0].children()) kinds.push_back(c.name());
  EXPECT_EQ(kinds, (std::vector<std::string>{"transitionitem", "clipitem", "transitionitem", "clipitem", "enabled",
                                             "locked", "outputchannelindex"}));
  const auto t = children(tracks[0], "transitionitem");
  // Fade-in of 10 frames covers 0–10 from black. The fade-out of 5 frames on a 50-frame clip
  // covers 45–50.
  EXPECT_EQ(text(t[0], "start") + "-" + text(t[0], "end") + " " + text(t[0], "alignment"), "0-10 start-black");
  EXPECT_EQ(text(t[1], "start") + "-" + text(t[1], "end") + " " + text(t[1], "alignment"), "45-50 end-black");
  EXPECT_EQ(text(t[0], "effect/effectid"), "KGAudioTransCrossFade3dB");

  const auto left = children(tracks[0], "clipitem"), right = children(tracks[1], "clipitem");
  // Ids run left then right for each entry in turn, so the second entry's left item is clipitem-3.
  EXPECT_STREQ(left[0].attribute("id").value(), "clipitem-1");
  EXPECT_STREQ(right[0].attribute("id").value(), "clipitem-2");
  EXPECT_STREQ(left[1].attribute("id").value(), "clipitem-3");
  EXPECT_EQ(text(left[0], "name"), "Dialog");
  // Clip b has an empty name, so its item takes the file name from the path.
  EXPECT_EQ(text(left[1], "name"), "a b.wav");
  EXPECT_EQ(text(left[0], "sourcetrack/trackindex"), "1");
  EXPECT_EQ(text(right[0], "sourcetrack/trackindex"), "2");
  // Both halves of a pair link to the left and right items. The second link gives track 2 and clip
  // index 2, because b is the second item on its track.
  for (pugi::xml_node ci : {left[1], right[1]}) {
    const auto links = children(ci, "link");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(text(links[0], "linkclipref"), "clipitem-3");
    EXPECT_EQ(text(links[1], "linkclipref"), "clipitem-4");
    EXPECT_EQ(text(links[1], "trackindex"), "2");
    EXPECT_EQ(text(links[1], "clipindex"), "2");
  }
  // Links carry absolute track indices: the left track of the second planned track is track 3.
  EXPECT_EQ(text(children(tracks[2], "clipitem")[0], "link/trackindex"), "3");
  // Gain 0.5 as a level; unity gain without a filter.
  EXPECT_EQ(text(left[0], "filter/effect/parameter/value"), "0.5");
  // The maximum level is fixed; the gain of 5 checked below is written unclamped even though it
  // exceeds it.
  EXPECT_EQ(text(left[0], "filter/effect/parameter/valuemax"), "3.98109");
  EXPECT_FALSE(left[1].child("filter"));

  // One full definition at the first use, then references; its duration is
  // the furthest out point (200 + 30 frames) and its rate the first seen.
  std::vector<pugi::xml_node> defs;
  // Only full definitions have a `pathurl`; references are empty `file` elements with just an id.
  for (pugi::xpath_node f : w->doc.select_nodes("//file[pathurl]")) defs.push_back(f.node());
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].parent(), left[0]);
  EXPECT_STREQ(defs[0].attribute("id").value(), "file-1");
  // A path from the root as the set wrote it, on Windows too.
  EXPECT_EQ(text(defs[0], "pathurl"), "file://localhost/media/a%20b.wav");
  // Among uses of `a b.wav`, the T2 entry reaches furthest: source 200 frames plus 30 frames gives
  // 230. The T1 use of b ends at 120.
  EXPECT_EQ(text(defs[0], "duration"), "230");
  // The rate is 48000 from clip a, not 44100 from b, because the rate of the first use is kept.
  EXPECT_EQ(text(defs[0], "media/audio/samplecharacteristics/samplerate"), "48000");
  EXPECT_EQ(text(defs[0], "media/audio/channelcount"), "2");
  EXPECT_FALSE(defs[0].child("media").child("video"));
  EXPECT_STREQ(right[0].child("file").attribute("id").value(), "file-1");
  EXPECT_FALSE(right[0].child("file").first_child());
  // A sound file with a movie ending: both descriptions; gain 5 above valuemax.
  EXPECT_TRUE(defs[1].child("media").child("video"));
  EXPECT_TRUE(defs[1].child("media").child("audio"));
  const auto t2 = children(tracks[2], "clipitem");
  EXPECT_EQ(text(t2[1], "filter/effect/parameter/value"), "5");
  // No path: no file, the name "clip", gain 0 written as 0.
  EXPECT_FALSE(t2[2].child("file"));
  EXPECT_EQ(text(t2[2], "name"), "clip");
  EXPECT_EQ(text(t2[2], "filter/effect/parameter/value"), "0");
  // T1 ends at 60 + 20 = 80 frames; T2 ends at 61, so the sequence lasts 80.
  EXPECT_EQ(text(w->doc.child("xmeml").child("sequence"), "duration"), "80");
}

// Zero-length clips are handled by position: one is dropped if the next clip starts on its frame,
// and kept one frame long if it is last.
TEST(PremiereWriter, ZeroFrameClips) {
  TempDir dir;
  Clips clips;
  DeliveredClip* a = clips.add("/m/a.wav");
  // 100 samples round to no frame: left out when the next clip starts at
  // that frame, written one frame long when it is the last.
  const std::vector<PlannedTrack> tracks = {
      {"T", {entry(a, 10 * F, 100), entry(a, 10 * F, 5 * F), entry(a, 20 * F, 100)}}};
  const auto w = write(dir, tracks);
  // Only the first entry is reported, by address, so the caller can match it to its plan.
  EXPECT_EQ(w->left_out, std::vector<const PlanEntry*>{&tracks[0].plan[0]});
  const auto items = children(audio_tracks(*w)[0], "clipitem");
  ASSERT_EQ(items.size(), 2u);
  // The dropped entry uses no id, so the first written item is still clipitem-1 and clip index 1.
  EXPECT_STREQ(items[0].attribute("id").value(), "clipitem-1");
  EXPECT_EQ(text(items[0], "link/clipindex"), "1");
  EXPECT_EQ(text(items[1], "start") + "-" + text(items[1], "end"), "20-21");
  EXPECT_EQ(text(w->doc.child("xmeml").child("sequence"), "duration"), "21");
}

// The media frame heard at each clip's timeline start: xmeml places media
// frame `in` at `start`, and a clip read back plays `src_off + xfade_pre`
// at `start_sec`.
TEST(PremiereWriter, CrossfadesKeepTheIncomingMediaInSync) {
  TempDir dir;
  Clips clips;
  DeliveredClip* a = clips.add("/m/a.wav", "A");
  DeliveredClip* b = clips.add("/m/b.wav", "B");
  struct Case {
    std::int64_t src_frames;
    std::int64_t zone;  // frames written
    std::string in;
    bool note;
  };
  // A Live crossfade of 4 frames is a 4-frame zone before the cut, as long
  // as the incoming clip has the media for it.
  const Case cases[] = {{10, 4, "6", false}, {4, 4, "0", false}, {1, 1, "0", false}, {0, 0, "0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src_frames);
    PlanEntry in = entry(b, 100 * F, 100 * F, c.src_frames * F);
    in.xfade = CrossfadeSplit{4 * F, 0};
    const auto w = write(dir, {{"T", {entry(a, 0, 100 * F), in}}});
    const auto left = children(audio_tracks(*w)[0], "clipitem");
    const auto trans = children(audio_tracks(*w)[0], "transitionitem");
    if (c.zone == 0) {
      EXPECT_TRUE(trans.empty());
      EXPECT_EQ(text(left[0], "end"), "100");
      EXPECT_EQ(text(left[1], "start"), "100");
      ASSERT_EQ(w->lines.size(), 1u);
      EXPECT_EQ(w->lines[0],
                "NOTE: Crossfade into \"B\" on track \"T\" written as a cut: the clip's media has nothing before its "
                "start to fade from.");
      continue;
    }
    EXPECT_TRUE(w->lines.empty());
    ASSERT_EQ(trans.size(), 1u);
    EXPECT_EQ(text(trans[0], "start"), std::to_string(100 - c.zone));
    EXPECT_EQ(text(trans[0], "end"), "100");
    EXPECT_EQ(text(trans[0], "alignment"), "center");
    // Next to a transition, both items use -1 for the shared edge instead of a frame number.
    EXPECT_EQ(text(left[0], "end"), "-1");
    EXPECT_EQ(text(left[1], "start"), "-1");
    EXPECT_EQ(text(left[1], "in"), c.in);
    EXPECT_EQ(text(left[1], "duration"), std::to_string(100 + c.zone));
    // The incoming item's media runs from `in` for 100 + zone frames, e.g. 6 to 110 when the
    // source is 10.
    EXPECT_EQ(text(left[1], "out"), std::to_string(std::stoi(c.in) + 100 + c.zone));
    // Read back: the incoming clip hears media frame src - (100 - t) at t.
    const auto t = read_fcp7_timeline(w->path);
    ASSERT_EQ(t.tracks.size(), 1u);
    ASSERT_EQ(t.tracks[0].clips.size(), 2u);
    const TimelineClip& back = t.tracks[0].clips[1];
    // At 25 fps the incoming start is 100 frames. Source plus crossfade lead, minus start, must
    // come to src − 100 in frames, whatever the zone size.
    EXPECT_EQ((back.src_off_sec + back.xfade_pre_sec) * R(25) - back.start_sec * R(25), R(c.src_frames - 100));
    EXPECT_TRUE(back.from_crossfade);
    // On read back the outgoing clip ends exactly where the incoming clip starts, so the overlap
    // is not counted twice.
    EXPECT_EQ(t.tracks[0].clips[0].start_sec + t.tracks[0].clips[0].dur_sec, back.start_sec);
  }
}

// The channel map gives counts by path. A one-channel file is described with one channel, and both
// halves of its pair read source track 1.
TEST(PremiereWriter, MonoFilesAreOneChannel) {
  TempDir dir;
  Clips clips;
  DeliveredClip* m = clips.add("/m/mono.wav");
  DeliveredClip* s = clips.add("/m/stereo.wav");
  const auto w = write(dir, {{"T", {entry(m, 0, 10 * F), entry(s, 10 * F, 10 * F)}}}, "25", {}, nullptr,
                       {{"/m/mono.wav", 1}, {"/m/stereo.wav", 2}});
  const auto tracks = audio_tracks(*w);
  const auto left = children(tracks[0], "clipitem"), right = children(tracks[1], "clipitem");
  EXPECT_EQ(text(left[0], "file/media/audio/channelcount"), "1");
  EXPECT_EQ(text(left[0], "sourcetrack/trackindex"), "1");
  EXPECT_EQ(text(right[0], "sourcetrack/trackindex"), "1");
  EXPECT_EQ(text(left[1], "file/media/audio/channelcount"), "2");
  EXPECT_EQ(text(right[1], "sourcetrack/trackindex"), "2");
  // Read back as one clip each.
  const auto t = read_fcp7_timeline(w->path);
  ASSERT_EQ(t.tracks.size(), 1u);
  // Each left/right pair, mono or stereo, reads back as a single clip.
  EXPECT_EQ(t.tracks[0].clips.size(), 2u);
}

// The video plan is written before audio, so picture items take the first ids and the first
// definition of the shared file.
TEST(PremiereWriter, PictureTrack) {
  TempDir dir;
  Clips clips;
  DeliveredClip* v = clips.add("/m/pic.mov", "Picture");
  DeliveredClip* a = clips.add("/m/pic.mov");
  const TrackPlan video = {entry(v, 0, 100 * F, 10 * F), entry(v, 100 * F, 20 * F)};
  const auto w = write(dir, {{"T", {entry(a, 0, 50 * F)}}}, "25", {}, &video);
  const pugi::xml_node vt = w->doc.first_element_by_path("xmeml/sequence/media/video/track");
  const auto items = children(vt, "clipitem");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_STREQ(items[0].attribute("id").value(), "clipitem-1");
  // Source offset 10 frames plus a duration of 100 gives in 10 and out 110.
  EXPECT_EQ(text(items[0], "in") + " " + text(items[0], "out"), "10 110");
  EXPECT_EQ(text(items[0], "sourcetrack/mediatype"), "video");
  EXPECT_STREQ(items[0].child("file").attribute("id").value(), "file-1");
  EXPECT_TRUE(items[0].child("file").child("media").child("video"));
  // The sound of the same file shares the id.
  EXPECT_STREQ(children(audio_tracks(*w)[0], "clipitem")[0].attribute("id").value(), "clipitem-3");
  EXPECT_STREQ(children(audio_tracks(*w)[0], "clipitem")[0].child("file").attribute("id").value(), "file-1");
  // The picture track ends at 100 + 20 = 120 frames, past the audio's 50, and sets the sequence
  // duration.
  EXPECT_EQ(text(w->doc.child("xmeml").child("sequence"), "duration"), "120");
  const auto back = read_fcp7_video(w->path);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].src_off_sec, R(10, 25));
  // The second picture item starts at frame 100, which is 4 s at 25 fps.
  EXPECT_EQ(back[1].start_sec, R(4));
}

// At each rate, every sample value in the plan must read back as the same value rounded half to
// even to a frame, expressed in seconds.
TEST(PremiereWriter, ReadBackGivesThePlannedClipsFrameAccurate) {
  TempDir dir;
  for (const std::string fps : {"23.976", "25", "29.97df", "59.94"}) {
    SCOPED_TRACE(fps);
    const Rational rate = test_support::rate_of(fps).fps();
    // Turns samples into a frame count by way of seconds, rounding half to even like the writer.
    auto frames = [&](std::int64_t samples) { return (Rational::of(samples, 48000) * rate).round_half_even(); };
    auto seconds = [&](std::int64_t samples) { return Rational(frames(samples), mpz_class(1)) / rate; };
    Clips clips;
    DeliveredClip* a = clips.add("/m/a.wav", "a", 0.25);
    DeliveredClip* b = clips.add("/m/b.wav", "b");
    DeliveredClip* c = clips.add("/m/c.wav", "c", 2.0);
    const std::vector<PlannedTrack> tracks = {
        {"One", {entry(a, 48000, 96000, 24000, 12000, 0), entry(b, 200000, 50000, 0, 0, 24000)}},
        {"Two", {entry(c, 1234567, 345678, 98765, 4800, 4800)}},
    };
    const auto w = write(dir, tracks, fps, {{R(7, 3), "m"}});
    const auto t = read_fcp7_timeline(w->path);
    ASSERT_EQ(t.tracks.size(), 2u);
    // Tracks read back are named after the first track of each pair, the odd indices 1 and 3.
    EXPECT_EQ(t.tracks[0].name, "A1");
    EXPECT_EQ(t.tracks[1].name, "A3");
    for (std::size_t ti = 0; ti < 2; ++ti) {
      ASSERT_EQ(t.tracks[ti].clips.size(), tracks[ti].plan.size());
      for (std::size_t i = 0; i < tracks[ti].plan.size(); ++i) {
        const PlanEntry& e = tracks[ti].plan[i];
        const TimelineClip& back = t.tracks[ti].clips[i];
        EXPECT_EQ(back.start_sec, seconds(e.off));
        EXPECT_EQ(back.start_sec + back.dur_sec, seconds(e.off + e.dur));
        EXPECT_EQ(back.src_off_sec, seconds(e.src));
        EXPECT_EQ(back.fade_in_sec, seconds(e.fade_in));
        EXPECT_EQ(back.fade_out_sec, seconds(e.fade_out));
        EXPECT_EQ(back.path, *e.clip->path);  // absolute as the set wrote it
        EXPECT_EQ(back.name, e.clip->name);
        // Unity gain writes no level filter, so the reader finds no gain at all.
        if (e.clip->gain == 1.0) {
          EXPECT_FALSE(back.gain);
        } else {
          EXPECT_EQ(back.gain, e.clip->gain);
        }
      }
    }
    const auto markers = read_fcp7_markers(w->path);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].sec, Rational((R(7, 3) * rate).round_half_even(), mpz_class(1)) / rate);
  }
}

// A failed write leaves any file already at the target as it was, and a successful write replaces
// it.
TEST(PremiereWriter, FailuresLeaveAnExistingFileUntouched) {
  TempDir dir;
  const fs::path out = dir.write("out.xml", "old");
  // A plan entry without a clip makes the writer throw.
  const std::vector<PlannedTrack> broken = {{"T", {PlanEntry{.clip = nullptr, .off = 0, .dur = 10}}}};
  EXPECT_THROW(write_premiere_xml(out, "S", test_support::from_one_hour("25"), broken, {}), Error);
  EXPECT_EQ(read_file(out), "old");
  EXPECT_THROW(write_premiere_xml(dir / "no" / "such" / "folder.xml", "S", test_support::from_one_hour("25"), {}, {}),
               Error);
  EXPECT_TRUE(write_premiere_xml(out, "S", test_support::from_one_hour("25"), {}, {}).empty());
  EXPECT_NE(read_file(out), "old");
  std::size_t entries = 0;
  // Counts regular files only; the old file itself is the one expected.
  for (const auto& e : fs::directory_iterator(dir / "")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

// Element paths (tags from the root) of a document, and for each path the
// order in which child tags first follow each other.
struct Shape {
  std::set<std::string> paths;
  std::map<std::string, std::set<std::pair<std::string, std::string>>> orders;
};

// Recurses depth first; text, comments and other non-element nodes are skipped. A tag repeated
// after others adds pairs in both directions.
void collect(pugi::xml_node n, const std::string& path, Shape& shape) {
  shape.paths.insert(path);
  std::vector<std::string> seen;
  for (pugi::xml_node c : n.children()) {
    if (c.type() != pugi::node_element) continue;
    for (const auto& before : seen) {
      if (before != c.name()) shape.orders[path].insert({before, c.name()});
    }
    seen.push_back(c.name());
    collect(c, path + "/" + c.name(), shape);
  }
}

// Our output passes if each of its element paths appears somewhere in the corpus. It fails on a
// child order that the corpus shows only the other way round.
TEST(PremiereWriter, StructureMatchesRealPremiereExports) {
  // What Premiere and Final Cut Pro 7 themselves write, from their exports
  // in the corpus (Final Cut Pro 7 gives picture clip items a sourcetrack).
  Shape real;
  for (const char* name : {"nrk_fade_in_and_out.xml", "nrk_clipmixer_-12dB.xml", "nrk_60_sek_Jokulhlup.xml",
                           "nrk_Langoya6.xml", "otio_premiere_example.xml", "nrk_large_Fri_vilje_master_11.xml",
                           "xmeml_Mark_P.xml", "nrk_fcp7_music_only_timeline.xml"}) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(xmeml_corpus(name).c_str()));
    collect(doc.document_element(), "xmeml", real);
  }
  TempDir dir;
  Clips clips;
  DeliveredClip* a = clips.add("/m/a.wav", "a", 0.5);
  DeliveredClip* b = clips.add("/m/b.mov", "b");
  PlanEntry in = entry(b, 100 * F, 100 * F, 50 * F, 0, 10 * F);
  in.xfade = CrossfadeSplit{2 * F, 0};
  const TrackPlan video = {entry(b, 0, 100 * F)};
  // One document with a level, a fade-in, a fade-out, a crossfade, a marker and a picture track
  // covers as many element kinds as one run can.
  const auto w = write(dir, {{"T", {entry(a, 0, 100 * F, 0, 5 * F), in}}}, "25", {{R(1), "m"}}, &video);
  Shape ours;
  collect(w->doc.document_element(), "xmeml", ours);
  for (const auto& path : ours.paths) EXPECT_TRUE(real.paths.count(path)) << "not in Premiere's exports: " << path;
  for (const auto& [path, pairs] : ours.orders) {
    for (const auto& [first, second] : pairs) {
      const auto it = real.orders.find(path);
      // A pair missing from the corpus, or seen there in both orders, is not a reversal.
      const bool reversed = it != real.orders.end() && it->second.count({second, first}) &&
                            !it->second.count({first, second});
      EXPECT_FALSE(reversed) << path << ": " << first << " before " << second << ", Premiere writes the reverse";
    }
  }
}

}  // namespace
}  // namespace velmora::testing
