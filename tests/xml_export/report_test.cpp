// The closing report of the XML export: every line of its table under the
// condition that brings it, in one table of small sets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/xml_export/support.hpp"

namespace velmora {
namespace {

using namespace testing;

const std::string D = "\u2014";
// The keys of Live's Consolidate command, as the platform names them.
#if defined(__APPLE__)
const std::string KEYS = "Cmd+J";
#else
const std::string KEYS = "Ctrl+J";
#endif

// A set written from a fixture, with an optional edit of its XML text.
void write_edited(const fs::path& path, const SetFixture& fixture, const std::function<void(std::string&)>& edit) {
  std::string xml = set_xml(fixture);
  if (edit) edit(xml);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  save_als(doc, path);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

struct Case {
  std::string name{};
  std::string fmt = "premiere-xml";
  std::function<SetFixture(const fs::path& media)> set{};
  Features features{};
  std::string fps = "24";
  bool collect = false;
  std::vector<std::string> present{};          // whole lines
  std::vector<std::string> absent_prefixes{};  // no line begins so
  std::function<void(std::string&)> edit{};
};

TEST(XmlExportReport, EveryClosingLineUnderItsCondition) {
  TempDir dir;
  const fs::path media = dir / "media";
  fs::create_directories(media);
  write_wav(media / "mono.wav", 1, 1);
  write_wav(media / "stereo.wav", 1, 2);
  write_wav(media / "six.wav", 1, 6);
  std::ofstream(media / "junk.wav") << "not a sound file";
  auto wav = [](const fs::path& m, const std::string& name, double start, double end) {
    return ClipFixture{.start = start, .end = end, .path = (m / name).string()};
  };
  const std::string out_name = "Cut";
  auto gained = [&](const fs::path& m) {
    ClipFixture c = wav(m, "stereo.wav", 0, 4);
    c.gain = 2.0;
    return SetFixture{.tracks = {{.name = "A", .clips = {c}}}};
  };

  // A clip of a hundredth of a beat, with gain, warped without markers (so
  // stretched) and looping a region shorter than itself, before a plain one:
  // at 24 fps it rounds to no frame and Premiere XML leaves it out.
  auto tiny_first = [&](const fs::path& m) {
    ClipFixture tiny = wav(m, "stereo.wav", 0, 0.01);
    tiny.gain = 2.0;
    return SetFixture{.tracks = {{.name = "A", .clips = {tiny, wav(m, "stereo.wav", 0.01, 4)}}}};
  };
  const auto tiny_warped_and_looped = [](std::string& xml) {
    const std::size_t second = xml.find("<AudioClip Id=\"1\"");
    xml.replace(xml.find("<LoopEnd Value=\"1000\" />"), 25, "<LoopEnd Value=\"0.001\" />");
    xml.replace(xml.find("<LoopOn Value=\"false\" />"), 24, "<LoopOn Value=\"true\" />");
    const std::size_t warped = xml.find("<IsWarped Value=\"false\" />");
    ASSERT_LT(warped, second);
    xml.replace(warped, 26, "<IsWarped Value=\"true\" />");
  };

  const std::vector<Case> cases = {
      {.name = "clip gain", .set = gained, .present = {"Clip gain: 1 clip(s) with non-zero gain exported."}},
      {.name = "clip gain switched off",
       .set = gained,
       .features = Features{.clip_gain = false},
       .absent_prefixes = {"Clip gain:"}},
      {.name = "group pan and automation",
       .set = [&](const fs::path& m) {
         TrackFixture bus{.name = "Bus", .pan = 0.3, .id = "10", .group = true};
         bus.extra = envelope_xml("1001", {{1.0, 0.5}}, 1.0);
         return SetFixture{.tracks = {bus, {.name = "A", .clips = {wav(m, "stereo.wav", 0, 4)}, .group_id = "10"}}};
       },
       .present = {"NOTE: 1 track(s) sit in a group with panning " + D +
                       " the group fader and mute are applied, but the group's pan is not folded into the individual "
                       "tracks.",
                   "NOTE: 1 track(s) sit in a group with volume/pan automation " + D +
                       " the static group fader and mute are applied, but group-bus automation is not folded into "
                       "the tracks."}},
      {.name = "premiere fades at 24 fps",
       .set = [&](const fs::path& m) {
         ClipFixture a = wav(m, "stereo.wav", 0, 4);
         a.fade_in = 1000.0 / 48000.0;  // half a frame: rounds to none
         a.fade_out = 0.1;
         ClipFixture b = wav(m, "stereo.wav", 8, 12);
         b.fade_in = 1001.0 / 48000.0;
         return SetFixture{.tracks = {{.name = "A", .clips = {a, b}}}};
       },
       .present = {"Fades: 2 real fade(s) exported as head/tail transitions.",
                   "WARNING: 1 fade(s) were too short for the 24 fps frame grid and did NOT survive in Premiere XML "
                   "(they round to 0 frames). Use FCPXML for sample-accurate fades, or lengthen the fade."}},
      {.name = "fcpxml fades",
       .fmt = "fcpxml",
       .set = [&](const fs::path& m) {
         ClipFixture a = wav(m, "stereo.wav", 0, 4);
         a.fade_in = 1000.0 / 48000.0;
         return SetFixture{.tracks = {{.name = "A", .clips = {a}}}};
       },
       .present = {"Fades: 1 real fade(s) exported."},
       .absent_prefixes = {"WARNING: 1 fade(s)"}},
      {.name = "fades switched off",
       .set = [&](const fs::path& m) {
         ClipFixture a = wav(m, "stereo.wav", 0, 4);
         a.fade_in = 0.5;
         return SetFixture{.tracks = {{.name = "A", .clips = {a}}}};
       },
       .features = Features{.fades = false},
       .absent_prefixes = {"Fades:"}},
      {.name = "fades clamped and non-linear",
       .fmt = "fcpxml",
       .set = [&](const fs::path& m) {
         ClipFixture a = wav(m, "stereo.wav", 0, 4);
         a.fade_in = 1.5;
         a.fade_out = 1.5;
         return SetFixture{.tracks = {{.name = "A", .clips = {a}}}};
       },
       .present = {"NOTE: 1 clip(s) had a fade-in + fade-out longer than the clip " + D +
                       " the fade-out was shortened so the fades do not overlap.",
                   "NOTE: 1 fade(s) use non-linear curves (skew/slope) " + D +
                       " approximated as linear fades, length exact."},
       .edit = [](std::string& xml) {
         replace_all(xml, "<CrossfadeInState", "<FadeInCurveSkew Value=\"0.5\" /><CrossfadeInState");
       }},
      {.name = "picture and three movie tracks",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "V1", .clips = {wav(m, "p.mov", 0, 4)}, .on = false},
                                   {.name = "V2", .clips = {wav(m, "p.mov", 0, 4)}},
                                   {.name = "V3", .clips = {wav(m, "p.mov", 0, 4)}}}};
       },
       .present = {"Video: picture reference track exported (1 clip(s) linking the movie file).",
                   "NOTE: 3 tracks reference only the movie file " + D +
                       " one (the muted one) is carried as the picture track, the others deliver their sound as "
                       "audio (no picture on those). Keep just one video track if that isn't intended."}},
      {.name = "one movie track",
       .set = [&](const fs::path& m) { return SetFixture{.tracks = {{.name = "V1", .clips = {wav(m, "p.mov", 0, 4)}}}}; },
       .present = {"Video: picture reference track exported (1 clip(s) linking the movie file)."},
       .absent_prefixes = {"NOTE: 1 tracks reference"}},
      {.name = "a picture clip left out for rounding",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "V1", .clips = {wav(m, "p.mov", 0, 0.01), wav(m, "p.mov", 0.01, 4)}}}};
       },
       // The picture and the sound of the first clip both round to no frame.
       .present = {"Video: picture reference track exported (1 clip(s) linking the movie file).",
                   "NOTE: 2 clip(s) rounded to zero frames on the 24 fps grid and were left out of the Premiere XML "
                   "(they would otherwise overlap the next clip). Use FCPXML or AAF for sample-accurate timing."}},
      {.name = "fcpxml channels",
       .fmt = "fcpxml",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "A",
                                    .clips = {wav(m, "mono.wav", 0, 1), wav(m, "six.wav", 2, 3),
                                              wav(m, "junk.wav", 4, 5), wav(m, "stereo.wav", 6, 7)}}}};
       },
       .present = {"Channels: 1 mono source(s) exported as mono (audioChannels=1); stereo/multichannel kept as-is.",
                   "NOTE: channel layout of 1 source(s) could not be detected " + D +
                       " exported as stereo; verify on relink."},
       .absent_prefixes = {"WARNING: 1 multichannel", "NOTE: 1 mono"}},
      {.name = "premiere channels",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "A",
                                    .clips = {wav(m, "mono.wav", 0, 1), wav(m, "six.wav", 2, 3),
                                              wav(m, "stereo.wav", 6, 7)}}}};
       },
       .present = {"NOTE: 1 mono source(s) are delivered as a duplicated stereo pair in Premiere XML " + D +
                       " audio is correct (centered) but not a true mono track yet. Verify channel routing in "
                       "Premiere.",
                   "WARNING: 1 multichannel source(s) (>2ch) are flattened to a stereo pair in Premiere XML " + D +
                       " extra channels are dropped. Use AAF for full multichannel."},
       .absent_prefixes = {"Channels:"}},
      {.name = "missing media",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "A", .clips = {wav(m, "gone.wav", 0, 1), wav(m, "gone.wav", 2, 3)}}}};
       },
       .present = {"WARNING: 1 referenced media file(s) are not at their location " + D +
                   " those clip(s) will be offline in the editor. Relink them in Live, or turn on 'Collect "
                   "media'."}},
      {.name = "missing media while collecting",
       .set = [&](const fs::path& m) { return SetFixture{.tracks = {{.name = "A", .clips = {wav(m, "gone.wav", 0, 1)}}}}; },
       .collect = true,
       .present = {"NOTE: 1 referenced file(s) are not at their location and could not be collected " + D +
                   " the XML references their original paths. Relink the clips in Live (or consolidate, " + KEYS +
                   ") before exporting."},
       .absent_prefixes = {"WARNING: 1 referenced media", "WARNING: 1 file(s) could not be collected", "Media:"}},
      {.name = "muted tracks and disabled clips skipped",
       .set = [&](const fs::path& m) {
         ClipFixture off = wav(m, "stereo.wav", 4, 5);
         off.disabled = true;
         return SetFixture{.tracks = {{.name = "A", .clips = {wav(m, "stereo.wav", 0, 1), off}},
                                   {.name = "B", .clips = {wav(m, "stereo.wav", 0, 1)}, .on = false},
                                   {.name = "C", .clips = {wav(m, "stereo.wav", 0, 1)}, .on = false}}};
       },
       .present = {"NOTE: 2 muted tracks and 1 disabled clip skipped " + D +
                   " the export delivers what is audible. Turn on 'Muted tracks & clips' to include them."}},
      {.name = "disabled clip included",
       .set = [&](const fs::path& m) {
         ClipFixture off = wav(m, "stereo.wav", 4, 5);
         off.disabled = true;
         return SetFixture{.tracks = {{.name = "A", .clips = {wav(m, "stereo.wav", 0, 1), off}}}};
       },
       .features = Features{.muted = true},
       .present = {"Muted: 1 disabled clip included (you enabled 'Muted tracks & clips')."},
       .absent_prefixes = {"NOTE: 1 disabled"}},
      {.name = "fcpxml names lost as roles",
       .fmt = "fcpxml",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "Голос", .clips = {wav(m, "stereo.wav", 0, 1)}},
                                   {.name = "2nd", .clips = {wav(m, "stereo.wav", 0, 1)}}}};
       },
       .present = {"NOTE: 2 track name(s) can't become a Final Cut audio role (non-Latin or leading digit) and "
                   "import with a generic role; other names travel lowercased as roles."}},
      {.name = "fcpxml names as roles",
       .fmt = "fcpxml",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "Dialog 1", .clips = {wav(m, "stereo.wav", 0, 1)}}}};
       },
       .present = {"NOTE: track names travel as Final Cut audio roles (lowercased, ASCII); Final Cut groups tracks "
                   "by role."}},
      {.name = "overlaps and an empty track",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "A", .clips = {wav(m, "stereo.wav", 0, 2), wav(m, "stereo.wav", 1, 3)}},
                                   {.name = "Empty", .on = false}}};
       },
       .present = {"NOTE: 1 overlapping clip edge(s) on a single track were trimmed to the later clip's start (as "
                       "Live plays them) " +
                       D + " positions stay exact.",
                   "NOTE: 1 empty named track(s) are not carried in Premiere XML " + D +
                       " the AAF export keeps empty tracks in the layout."}},
      {.name = "stretched and looped",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "A", .clips = {wav(m, "stereo.wav", 0, 2010)}},
                                   {.name = "B", .clips = {wav(m, "stereo.wav", 0, 4)}}}};
       },
       // Both reach past the end of their file of 1 s and end there.
       .present = {"NOTE: 1 clip(s) that do not loop reach past the end of their file and were cut where it ends:",
                   "    B: 'c' at 0.000 s (stereo.wav)",
                   "WARNING: 1 clip(s) are time-stretched. They start at the right place in their media but play it "
                   "at its own speed, so the timing inside them will differ from Live. Please consolidate these clips "
                   "in Ableton (" + KEYS + ") before exporting.",
                   "WARNING: 1 looped clip(s) are pulled out longer than their loop region " + D +
                       " only ONE pass is exported, so the repeats become other file material; 1 of them reach past "
                       "the end of their file and were cut there, so they end early. Consolidate them (" + KEYS +
                       ") in Ableton before exporting to bake in the loops."},
       .edit = [](std::string& xml) {
         // The first clip loops on past its region; the second is warped
         // without any marker, so its speed is unknown.
         const std::size_t second = xml.find("<AudioClip Id=\"1\"");
         xml.replace(xml.find("<LoopOn Value=\"false\" />"), 24, "<LoopOn Value=\"true\" />");
         const std::size_t warped = xml.find("<IsWarped Value=\"false\" />", second);
         xml.replace(warped, 26, "<IsWarped Value=\"true\" />");
       }},
      {.name = "markers",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "A", .clips = {wav(m, "stereo.wav", 0, 1)}}},
                        .locators = {{8, "Verse"}, {1, ""}}};
       },
       .present = {"Markers: 2 locator(s) exported as sequence markers."}},
      {.name = "markers switched off",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "A", .clips = {wav(m, "stereo.wav", 0, 1)}}}, .locators = {{8, "Verse"}}};
       },
       .features = Features{.markers = false},
       .absent_prefixes = {"Markers:"}},
      {.name = "zero-frame clip",
       .set = [&](const fs::path& m) {
         return SetFixture{.tracks = {{.name = "A", .clips = {wav(m, "stereo.wav", 0, 0.01), wav(m, "stereo.wav", 0.01, 4)}}}};
       },
       .present = {"NOTE: 1 clip(s) rounded to zero frames on the 24 fps grid and were left out of the Premiere XML "
                   "(they would otherwise overlap the next clip). Use FCPXML or AAF for sample-accurate timing.",
                   // The document holds one clip: the count says so.
                   "Export: 1 clip(s) on 1 track(s), 120 BPM, frame-quantized for Premiere (24 fps) -> "}},
      {.name = "a clip left out for rounding counts in no line",
       .set = tiny_first,
       .present = {"Export: 1 clip(s) on 1 track(s), 120 BPM, frame-quantized for Premiere (24 fps) -> "},
       .absent_prefixes = {"Clip gain:", "WARNING: 1 clip(s) are time-stretched", "WARNING: 1 looped clip(s)"},
       .edit = tiny_warped_and_looped},
      {.name = "the same clip in FCPXML, where it is written",
       .fmt = "fcpxml",
       .set = tiny_first,
       .present = {"Clip gain: 1 clip(s) with non-zero gain exported.",
                   "WARNING: 1 clip(s) are time-stretched. They start at the right place in their media but play it "
                   "at its own speed, so the timing inside them will differ from Live. Please consolidate these clips "
                   "in Ableton (" + KEYS + ") before exporting.",
                   "WARNING: 1 looped clip(s) are pulled out longer than their loop region " + D +
                       " only ONE pass is exported, so the repeats become other file material. Consolidate them "
                       "(" + KEYS + ") in Ableton before exporting to bake in the loops.",
                   "Export: 2 clip(s) on 1 track(s), 120 BPM, sample-accurate (48000 Hz), rational times -> "},
       .edit = tiny_warped_and_looped},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path case_dir = dir / c.name;
    fs::create_directories(case_dir);
    write_edited(case_dir / "set.als", c.set(media), c.edit);
    const fs::path out = case_dir / (out_name + (c.fmt == "fcpxml" ? ".fcpxml" : ".xml"));
    const Exported e = export_xml(case_dir / "set.als", out, c.fmt, c.features, c.fps, c.collect);
    const std::string all = ::testing::PrintToString(e.lines);
    for (const std::string& line : c.present) {
      const bool found = std::any_of(e.lines.begin(), e.lines.end(), [&](const std::string& l) {
        return line.ends_with("-> ") ? l.starts_with(line) : l == line;
      });
      EXPECT_TRUE(found) << "missing: " << line << "\nin: " << all;
    }
    for (const std::string& prefix : c.absent_prefixes) {
      for (const std::string& l : e.lines) EXPECT_FALSE(l.starts_with(prefix)) << l;
    }
    EXPECT_TRUE(fs::exists(out));
  }
}

TEST(XmlExportReport, LinesInTheirOrderAndTheReportFile) {
  TempDir dir;
  SetFixture set{.tracks = {{.name = "Only empty"}}};
  write_set(dir / "set.als", set);
  const fs::path out = dir / "Empty.xml";
  const Exported e = export_xml(dir / "set.als", out, "premiere-xml");
  EXPECT_EQ(e.clips, 0);
  EXPECT_THAT(e.lines,
              ::testing::ElementsAre(
                  "NOTE: 1 empty named track(s) are not carried in Premiere XML " + D +
                      " the AAF export keeps empty tracks in the layout.",
                  "NOTE: Premiere XML carries less than AAF " + D +
                      " fades and crossfades travel as real transitions, clip gain as a constant level; pan, volume "
                      "automation and colors are not part of the format. Keep your Live set as the mix master.",
                  "Export: 0 clip(s) on 0 track(s), 120 BPM, frame-quantized for Premiere (24 fps) -> " + out.string(),
                  "Report: Empty Report.txt"));
  std::ifstream report(dir / "Empty Report.txt");
  std::stringstream buffer;
  buffer << report.rdbuf();
  const std::string text = buffer.str();
  EXPECT_THAT(text, ::testing::HasSubstr("Export: 0 clip(s) on 0 track(s)"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("Report: ")));

  // FCPXML at 128.5 BPM, with a tempo given by the caller.
  SetFixture one{.tracks = {{.name = "A", .clips = {{.start = 0, .end = 4, .path = "/m/a.wav"}}}}};
  write_set(dir / "one.als", one);
  const Exported f = export_xml(dir / "one.als", dir / "One.fcpxml", "fcpxml", std::nullopt, "120", false, 128.5);
  EXPECT_EQ(f.clips, 1);
  EXPECT_THAT(f.lines, ::testing::Contains("Export: 1 clip(s) on 1 track(s), 128.5 BPM, sample-accurate (48000 Hz), "
                                           "rational times -> " +
                                           (dir / "One.fcpxml").string()));
  EXPECT_EQ(f.lines.front(), "NOTE: 120 fps is not a Final Cut sequence preset " + D +
                                 " sequence set to 60 fps (audio stays sample-accurate).");
}

}  // namespace
}  // namespace velmora
