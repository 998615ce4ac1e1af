// The composition an export writes: sound tracks with their fillers, clips,
// fades, crossfades, gain and pan; the timecode and picture tracks; markers
// and colours. Each layout is written down from the rules for the case and
// read back from the file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "support.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/colors/colors.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;

std::string rational(const aaf::Object& o, std::string_view property) {
  const std::optional<aaf::Value> v = o.value(property);
  if (!v) return "?";
  if (const auto* r = v->get_if<aaf::StoredRational>()) {
    return r->den == 1 ? std::to_string(r->num) : std::to_string(r->num) + "/" + std::to_string(r->den);
  }
  return "?";
}

std::string parameters(const aaf::Object& group) {
  std::string text;
  for (const aaf::Object& p : group.objects("Parameters")) {
    if (p.class_name() == "ConstantValue") {
      text += rational(p, "Value");
    } else {
      for (const aaf::Object& cp : p.objects("PointList")) {
        if (!text.empty()) text += " ";
        text += rational(cp, "Time") + ":" + rational(cp, "Value");
      }
    }
  }
  return text;
}

// A segment as text: F<length> filler, T<length>/<cut> transition,
// C<length>@<start> source clip, Gain(..)[..] / Pan(..)[..] operations.
std::string describe(const aaf::Object& seg) {
  const std::string cls = seg.class_name();
  const std::string len = std::to_string(seg.get<std::int64_t>("Length").value_or(-1));
  if (cls == "Filler") return "F" + len;
  if (cls == "Transition") return "T" + len + "/" + std::to_string(seg.get<std::int64_t>("CutPoint").value_or(-1));
  if (cls == "SourceClip") return "C" + len + "@" + std::to_string(seg.get<std::int64_t>("StartTime").value_or(-1));
  if (cls == "OperationGroup") {
    const aaf::Object op = seg.object("Operation");
    const std::string name = op ? op.get<std::string>("Name").value_or("?") : "?";
    // A clip of every channel of its source: the first channel's clip and the count.
    if (name == "Audio Channel Combiner") {
      const std::vector<aaf::Object> inputs = seg.objects("InputSegments");
      return describe(inputs.at(0)) + "x" + std::to_string(inputs.size());
    }
    const std::string shortname = name == "Mono Audio Gain" ? "Gain" : name == "Mono Audio Pan" ? "Pan" : name;
    std::string inner;
    for (const aaf::Object& input : seg.objects("InputSegments")) inner += describe(input);
    return shortname + len + "(" + parameters(seg) + ")[" + inner + "]";
  }
  if (cls == "Sequence") {
    std::string text;
    for (const aaf::Object& c : seg.objects("Components")) text += (text.empty() ? "" : " ") + describe(c);
    return text;
  }
  return cls;
}

const aaf::Object composition(const aaf::File& f) { return choose_composition(f); }

// Name -> sequence text of every timeline slot of the composition.
std::vector<std::pair<std::string, std::string>> slots(const fs::path& aaf) {
  const aaf::File f = aaf::File::open(aaf);
  std::vector<std::pair<std::string, std::string>> out;
  for (const aaf::Object& slot : composition(f).objects("Slots")) {
    if (slot.class_name() != "TimelineMobSlot") continue;
    const aaf::Object seg = slot.object("Segment");
    out.emplace_back(slot.get<std::string>("SlotName").value_or(""),
                     seg.class_name() == "Timecode" ? "TC" : describe(seg));
  }
  return out;
}

struct Exported {
  TempDir dir;
  fs::path aaf;
  std::vector<std::string> lines;
  ExportResult result;
};

std::unique_ptr<Exported> export_set(const SetFixture& fixture, Features features = {}, std::string fps = "24",
                                     std::string target = "resolve", bool collect = false) {
  auto x = std::make_unique<Exported>();
  const fs::path als = write_set(x->dir / "Song.als", fixture);
  x->aaf = x->dir / "Song.aaf";
  x->lines = captured([&] {
    x->result = set_export(als, x->aaf,
                           {.features = features,
                            .frame_rate = test_support::frame_rate_of(fps),
                            .target = target,
                            .collect_media = collect});
  });
  EXPECT_EQ(check_sequences(x->aaf), std::vector<std::string>{});
  return x;
}

// At 120 BPM a beat is 24000 samples.
ClipFixture clip(double start, double end, std::string path = "/m/a.wav") {
  return ClipFixture{.start = start, .end = end, .path = std::move(path)};
}

struct LayoutCase {
  const char* name;
  std::vector<ClipFixture> clips;
  std::string sequence;
  double pan = 0;
  double volume = 1;
  std::string fps = "24";
  std::string target = "resolve";
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, SoundTrack) {
  const LayoutCase& c = GetParam();
  const auto x = export_set(SetFixture{.tracks = {TrackFixture{.name = "A", .clips = c.clips, .pan = c.pan, .volume = c.volume}}},
                            Features{}, c.fps, c.target);
  const auto got = slots(x->aaf);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().first, "A");
  EXPECT_EQ(got.back().second, c.sequence);
}

ClipFixture with(ClipFixture c, auto&& change) {
  change(c);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        LayoutCase{"gap then clip", {clip(1, 2)}, "F24000 C24000@0x2"},
        LayoutCase{"fade-in at the start", {with(clip(0, 2), [](ClipFixture& c) { c.fade_in = 0.1; })},
                   "F4800 T4800/0 C48000@0x2"},
        LayoutCase{"fade-out", {with(clip(0, 2), [](ClipFixture& c) { c.fade_out = 0.1; })}, "C48000@0x2 T4800/4800 F4800"},
        LayoutCase{"fade-out, gap, fade-in: one filler under both",
                   {with(clip(0, 1), [](ClipFixture& c) { c.fade_out = 0.1; }),
                    with(clip(2, 3), [](ClipFixture& c) { c.fade_in = 0.05; })},
                   "C24000@0x2 T4800/4800 F31200 T2400/0 C24000@0x2"},
        // Live plays a crossfade over the earlier clip's fade-out (0.2 s),
        // before the cut: a zone of 9600 ending at the cut; the later clip's
        // segment starts there, at its media 0.5 s - 0.2 s.
        LayoutCase{"Live crossfade",
                   {with(clip(0, 2), [](ClipFixture& c) { c.fade_out = 0.2; }), with(clip(2, 4), [](ClipFixture& c) {
                      c.loop_start = 0.3;
                      c.start_relative = 0.2;
                      c.crossfade_in = true;
                    })},
                   "C48000@0x2 T9600/4800 C57600@14400x2"},
        // A fade-out of 0.05 s over a pre-roll of 0.1 s: a zone of 2400.
        LayoutCase{"Live crossfade shorter than the pre-roll",
                   {with(clip(0, 2), [](ClipFixture& c) { c.fade_out = 0.05; }), with(clip(2, 4), [](ClipFixture& c) {
                      c.loop_start = 0.4;
                      c.start_relative = 0.1;
                      c.crossfade_in = true;
                    })},
                   "C48000@0x2 T2400/1200 C50400@21600x2"},
        LayoutCase{"fade pair",
                   {with(clip(0, 2), [](ClipFixture& c) { c.fade_out = 0.1; }), with(clip(2, 4), [](ClipFixture& c) {
                      c.fade_in = 0.05;
                      c.loop_start = 0.02;
                    })},
                   "C50400@0x2 T3360/960 C48960@0x2"},
        LayoutCase{"clip gain and track pan", {with(clip(0, 1), [](ClipFixture& c) { c.gain = 0.5; })},
                   "Gain24000(1/2)[Pan24000(3/4)[C24000@0x2]]", 0.5},
        LayoutCase{"clip gain times the fader", {with(clip(0, 1), [](ClipFixture& c) { c.gain = 0.5; })},
                   "C24000@0x2", 0, 2.0},
        // Premiere at 25 fps: a frame is 1920 samples, a beat 12.5 frames.
        LayoutCase{"premiere: frames, halves to even, and a unity gain group", {clip(1, 2)}, "F12 Gain13(1)[C13@0x2]", 0, 1,
                   "25", "premiere"},
        // The first clip (961 to 2861 samples) rounds to no frame; its fade
        // pair into the second would make the second start a frame early.
        LayoutCase{"premiere: an entry that rounds to no frame leaves without moving the next",
                   {with(clip(961.0 / 24000, 2861.0 / 24000), [](ClipFixture& c) { c.fade_out = 0.03125; }),
                    with(clip(2861.0 / 24000, 2), [](ClipFixture& c) {
                      c.fade_in = 0.05;
                      c.loop_start = 0.05;
                    })},
                   "F1 Gain24(1)[C24@1x2]", 0, 1, "25", "premiere"},
        // 480 samples before the cut are a quarter frame: the dissolve keeps
        // its 2 frames after the cut and the later clip has no lead.
        LayoutCase{"premiere: a fade pair whose outgoing part rounds to no frame",
                   {with(clip(0, 2), [](ClipFixture& c) { c.fade_out = 0.1; }), with(clip(2, 4), [](ClipFixture& c) {
                      c.fade_in = 0.1;
                      c.loop_start = 0.01;
                    })},
                   "Gain27(1)[C27@0x2] T2/0 Gain25(1)[C25@0x2]", 0, 1, "25", "premiere"}),
    [](const ::testing::TestParamInfo<LayoutCase>& param_info) {
      std::string name;
      for (const char ch : std::string(param_info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(Slots, CurvesSpanTheWholeSegmentOfACrossfadedClip) {
  // Volume falls from 1 at beat 0 to 0 at beat 4. A crossfade of 0.2 s (the
  // earlier clip's fade-out): the later clip's segment starts 0.2 s (0.4
  // beat) before its own start at beat 2: the curve starts at beat 1.6
  // (0.6), not at beat 2 (0.5).
  TrackFixture t{.name = "A",
              .clips = {with(clip(0, 2), [](ClipFixture& c) { c.fade_out = 0.2; }), with(clip(2, 4), [](ClipFixture& c) {
                          c.loop_start = 0.3;
                          c.start_relative = 0.2;
                          c.crossfade_in = true;
                        })}};
  t.extra = envelope_xml("1001", {{0, 1.0}, {4, 0.0}}, 1.0);
  const auto x = export_set(SetFixture{.tracks = {t}});
  EXPECT_EQ(slots(x->aaf).back().second,
            "Gain48000(0:1 1:1/2)[C48000@0x2] T9600/4800 Gain57600(0:3/5 1:0)[C57600@14400x2]");
}

TEST(Slots, ClipsTakeEveryChannelOfTheirSource) {
  TempDir media;
  write_wav(media / "mono.wav", 2, 1);
  write_wav(media / "stereo.wav", 2, 2);
  const SetFixture fixture{.tracks = {TrackFixture{.name = "A", .clips = {clip(0, 1, (media / "mono.wav").string()),
                                                                 clip(1, 2, (media / "stereo.wav").string())}}}};
  const auto x = export_set(fixture);
  EXPECT_EQ(slots(x->aaf).back().second, "C24000@0 C24000@0x2");
  EXPECT_NE(std::find(x->lines.begin(), x->lines.end(),
                      "Channels: 1 mono, 1 stereo source file(s) exported with their real channel layout."),
            x->lines.end());
}

TEST(Slots, TracksMutedEmptyAndTheTimelineEnd) {
  const SetFixture fixture{.tracks = {TrackFixture{.name = "long", .clips = {clip(0, 4)}},
                                TrackFixture{.name = "off", .clips = {clip(0, 1)}, .on = false},
                                TrackFixture{.name = "empty"},
                                TrackFixture{.name = "short", .clips = {clip(1, 2)}}}};
  auto x = export_set(fixture);
  EXPECT_EQ(slots(x->aaf), (std::vector<std::pair<std::string, std::string>>{
                               {"TC1", "TC"}, {"long", "C96000@0x2"}, {"empty", "F96000"}, {"short", "F24000 C24000@0x2 F48000"}}));
  EXPECT_EQ(x->result, (ExportResult{2, 0}));
  EXPECT_NE(std::find(x->lines.begin(), x->lines.end(),
                      "NOTE: 1 muted track skipped \u2014 the export delivers what is audible. Turn on 'Muted tracks & "
                      "clips' to include them."),
            x->lines.end());
  x = export_set(fixture, Features{.muted = true});
  EXPECT_EQ(slots(x->aaf).size(), 5u);
  EXPECT_EQ(x->result.n_out_clips, 3);
  EXPECT_NE(std::find(x->lines.begin(), x->lines.end(),
                      "Muted: 1 muted track included (you enabled 'Muted tracks & clips')."),
            x->lines.end());
}

TEST(Slots, TimecodeTracks) {
  const SetFixture fixture{.tracks = {TrackFixture{.name = "A", .clips = {clip(0, 1)}}}};
  struct C {
    std::string fps;
    std::optional<std::int64_t> start, length, fps_value;
    bool drop;
  };
  for (const C& c : std::vector<C>{{"29.97df", 107892, 2592000, 30, true},
                                   {"23.976", 86400, 2073600, 24, false},
                                   {"none", std::nullopt, std::nullopt, std::nullopt, false}}) {
    SCOPED_TRACE(c.fps);
    const auto x = export_set(fixture, Features{}, c.fps);
    const aaf::File f = aaf::File::open(x->aaf);
    aaf::Object tc;
    for (const aaf::Object& slot : composition(f).objects("Slots")) {
      if (slot.get<std::string>("SlotName") == "TC1") tc = slot.object("Segment");
    }
    if (!c.start) {
      EXPECT_FALSE(tc);
      continue;
    }
    ASSERT_TRUE(tc);
    EXPECT_EQ(tc.get<std::int64_t>("Start"), c.start);
    EXPECT_EQ(tc.get<std::int64_t>("Length"), c.length);
    EXPECT_EQ(tc.get<std::int64_t>("FPS"), c.fps_value);
    EXPECT_EQ(tc.get<bool>("Drop"), c.drop);
  }
}

TEST(Slots, PictureTrackReachesEveryClipOfAMovie) {
  // Two clips of one movie: the second needs more of it than the first.
  const SetFixture fixture{.tracks = {TrackFixture{.name = "Video", .clips = {clip(1, 2, "/m/shot.mov"), with(clip(3, 4, "/m/shot.mov"), [](ClipFixture& c) { c.loop_start = 30; })}, .on = false},
                                TrackFixture{.name = "A", .clips = {clip(0, 1)}}}};
  const auto x = export_set(fixture);
  const auto got = slots(x->aaf);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"V1", "F12 C12@0 F12 C12@720"}));
  const aaf::File f = aaf::File::open(x->aaf);
  for (const aaf::Object& mob : f.mobs()) {
    if (mob.class_name() == "MasterMob" && mob.get<std::string>("Name") == "shot") {
      // The set records 10 s of movie (480000 samples): 240 frames; the second clip needs 732.
      EXPECT_EQ(mob.objects("Slots")[0].object("Segment").get<std::int64_t>("Length"), 732);
    }
  }
  EXPECT_NE(std::find(x->lines.begin(), x->lines.end(),
                      "Video: picture reference track exported (2 clip(s) linking the movie file)."),
            x->lines.end());
}

TEST(Slots, MarkersAndColours) {
  SetFixture fixture{.tracks = {TrackFixture{.name = "A", .clips = {clip(0, 1)}, .color = "16"}, TrackFixture{.name = "empty", .color = "3"},
                          TrackFixture{.name = "B", .clips = {with(clip(0, 1), [](ClipFixture& c) { c.color = "7"; }), clip(1, 2)}}},
               .locators = {{4, "Verse"}, {0, ""}}};
  const auto x = export_set(fixture);
  EXPECT_EQ(read_aaf_markers(x->aaf), (std::vector<TimelineMarker>{{Rational(0), "Marker 1"}, {Rational(2), "Verse"}}));
  EXPECT_EQ(read_colors_comment(x->aaf), (ColorData{{"16", "0"}, {{"0"}, {"7", "0"}}}));
  EXPECT_NE(std::find(x->lines.begin(), x->lines.end(), "Markers: 2 locator(s) exported as AAF markers."), x->lines.end());
  const auto none = export_set(SetFixture{.tracks = {TrackFixture{.name = "A", .clips = {clip(0, 1)}}}});
  EXPECT_FALSE(read_colors_comment(none->aaf));
  EXPECT_NE(std::find(none->lines.begin(), none->lines.end(), "Markers: 0 locator(s) exported as AAF markers."),
            none->lines.end());
}

TEST(Report, SummaryLines) {
  const SetFixture fixture{.tracks = {TrackFixture{.name = "A", .clips = {clip(0, 1)}}}};
  struct C {
    std::string fps, target, tail;
  };
  for (const C& c : std::vector<C>{{"24", "resolve", "sample-accurate (48000 Hz), timecode 24 @ 01:00:00:00"},
                                   {"29.97df", "resolve", "sample-accurate (48000 Hz), timecode 29.97df DF @ 01:00:00:00"},
                                   {"none", "resolve", "sample-accurate (48000 Hz), no timecode track"},
                                   {"25", "premiere", "frame-quantized for Premiere (25 fps), timecode 25 @ 01:00:00:00"},
                                   {"none", "premiere", "frame-quantized for Premiere (24 fps), timecode 24 @ 01:00:00:00"}}) {
    const auto x = export_set(fixture, Features{}, c.fps, c.target);
    const std::string want = "Export: 1 clip(s) on 1 track(s), 120 BPM, " + c.tail + " -> " + x->aaf.string();
    EXPECT_NE(std::find(x->lines.begin(), x->lines.end(), want), x->lines.end()) << want;
    EXPECT_EQ(x->lines.back(), "Report: Song Report.txt");
    // Every line but the last is in the report file.
    const std::string report = read_file(x->dir / "Song Report.txt");
    EXPECT_NE(report.find(want), std::string::npos);
    EXPECT_EQ(report.find("Report: "), std::string::npos);
  }
}

TEST(Media, CollectionCopiesEachSourceOnceUnderAFreeName) {
  TempDir media;
  fs::create_directories(media / "a");
  fs::create_directories(media / "b");
  const std::string take1 = (media / "a" / "Take.wav").string(), take2 = (media / "b" / "take.WAV").string();
  // Only audio and video are collected: each begins as a WAV file does.
  write_file(take1, std::string("RIFF\x04\0\0\0WAVE", 12));
  write_file(take2, std::string("RIFF\x04\0\0\0WAVE", 12));
  fs::last_write_time(take1, fs::file_time_type::clock::from_sys(std::chrono::sys_days{std::chrono::year{2001} / 2 / 3} +
                                                                  std::chrono::hours{4} + std::chrono::minutes{5} +
                                                                  std::chrono::seconds{6}));
  const SetFixture fixture{.tracks = {TrackFixture{.name = "A", .clips = {clip(0, 1, take1), clip(1, 2, take2), clip(2, 3, take1)}},
                                TrackFixture{.name = "B", .clips = {clip(0, 1, "/nowhere/gone.wav")}}}};
  auto x = export_set(fixture, Features{}, "24", "resolve", true);
  const fs::path dir = x->dir / "Song Media";
  EXPECT_TRUE(fs::exists(dir / "Take.wav"));
  EXPECT_TRUE(fs::exists(dir / "take 2.WAV"));
  EXPECT_EQ(fs::last_write_time(dir / "Take.wav"), fs::last_write_time(take1));
  const auto has = [&](const std::string& line) {
    return std::find(x->lines.begin(), x->lines.end(), line) != x->lines.end();
  };
  EXPECT_TRUE(has("Collecting: Take.wav (0.0 MB) \u2026"));
#if defined(__APPLE__)
  const std::string keys = "Cmd+J";
#else
  const std::string keys = "Ctrl+J";
#endif
  EXPECT_TRUE(has("NOTE: 1 referenced file(s) are not at their location and could not be collected \u2014 the AAF "
                  "references their original paths. Relink the clips in Live (or consolidate, " + keys +
                  ") before exporting."));
  EXPECT_EQ(std::count_if(x->lines.begin(), x->lines.end(), [](const std::string& l) { return l.starts_with("Collecting: "); }), 2);
  // The AAF references the copies.
  // (Closed before the next export: Windows replaces no file that is open.)
  std::vector<std::string> urls;
  {
    const aaf::File f = aaf::File::open(x->aaf);
    for (const aaf::Object& mob : f.mobs()) {
      const aaf::Object d = mob.object("EssenceDescription");
      if (!d) continue;
      for (const aaf::Object& loc : d.objects("Locator")) urls.push_back(locator_url_to_path(loc.get<std::string>("URLString").value_or("")));
    }
  }
  EXPECT_NE(std::find(urls.begin(), urls.end(), test_support::absolute_generic(dir / "Take.wav")), urls.end());
  EXPECT_NE(std::find(urls.begin(), urls.end(), test_support::absolute_generic(dir / "take 2.WAV")), urls.end());
  EXPECT_NE(std::find(urls.begin(), urls.end(), "/nowhere/gone.wav"), urls.end());
  // A second export beside the first gets a folder of its own.
  const auto lines = captured([&] { set_export(x->dir / "Song.als", x->aaf, {.collect_media = true}); });
  EXPECT_TRUE(fs::exists(x->dir / "Song Media 2" / "Take.wav"));
}

TEST(Media, NothingToCollect) {
  const auto x = export_set(SetFixture{.tracks = {TrackFixture{.name = "A"}}}, Features{}, "24", "resolve", true);
  EXPECT_NE(std::find(x->lines.begin(), x->lines.end(),
                      "NOTE: 'Collect media' was on, but this session has no external media to gather."),
            x->lines.end());
  EXPECT_FALSE(fs::exists(x->dir / "Song Media"));
}

}  // namespace
}  // namespace velmora
