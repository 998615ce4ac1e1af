// Live Sets as users carry them between studios, exported to Premiere XML
// and FCPXML: file references of every Live version, moved sets and sets
// saved on Windows, warped clips that start inside their samples, the media's
// own lengths and tempo automation. Expected values are read from each set's
// XML (file references, warp markers, the tempo map as dawtool follows it)
// and from the media's headers.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/utf8/utf8.hpp"
#include "tests/support/users_sets.hpp"
#include "tests/xml_export/support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"

namespace velmora {
namespace {

using namespace testing;
using namespace test_support;

pugi::xml_document parse(const fs::path& file) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(file.c_str())) << file;
  return doc;
}

std::vector<pugi::xml_node> all_named(pugi::xml_node root, const char* name) {
  std::vector<pugi::xml_node> out;
  for (const pugi::xpath_node n : root.select_nodes((std::string("//") + name).c_str())) out.push_back(n.node());
  return out;
}

// A copy of an exported document with every track and clip switched on:
// Premiere's <enabled>FALSE</enabled>, FCPXML's enabled="0".
void switched_on_copy(const fs::path& from, const fs::path& to) {
  pugi::xml_document doc = parse(from);
  for (const pugi::xpath_node n : doc.select_nodes("//enabled")) {
    if (std::string_view(n.node().child_value()) == "FALSE") n.node().text().set("TRUE");
  }
  for (const pugi::xpath_node n : doc.select_nodes("//*[@enabled='0']")) n.node().attribute("enabled").set_value("1");
  ASSERT_TRUE(doc.save_file(to.c_str()));
}

// Every arrangement clip of the corpus sets without tempo changes, muted and
// disabled ones too, as each set's XML places it (the lists beside the
// sets): both formats hold its place, length and in-point to within half a
// frame of their 24 fps timelines (a length to within a frame: both of its
// ends are rounded), and the file its reference records. Premiere XML leaves
// out a clip shorter than a frame whose ends round to the same frame, and
// says so; the clip count is what the document holds.
TEST(UsersSetsXml, EveryClipIsWhereItsSetPutsIt) {
  TempDir dir;
  const Rational half_frame = Rational::of(1, 48);
  const auto near = [&](const Rational& got, std::int64_t samples, const Rational& within) {
    Rational off = got - Rational::of(samples, 48000);
    if (off < Rational(0)) off = Rational(0) - off;
    return off <= within;
  };
  for (const std::string& name : written_down_sets()) {
    const std::vector<WrittenClip> want = written_down_clips(name);
    for (const char* format : {"premiere-xml", "fcpxml"}) {
      SCOPED_TRACE(name + " as " + format);
      const fs::path out = dir / (fs::path(name).stem().string() + (format == std::string("fcpxml") ? ".fcpxml" : ".xml"));
      const Exported x = export_xml(corpus_set(name), out, format, Features{.muted = true});
      if (out.extension() == ".fcpxml") {
        EXPECT_EQ(dtd_problems(out, "1.9"), "");
      }
      // Muted tracks and disabled clips travel switched off, and the readers
      // leave those out: a copy with everything switched on is read.
      const fs::path on = dir / ("on " + out.filename().string());
      switched_on_copy(out, on);
      const std::vector<TimelineTrack> tracks =
          out.extension() == ".fcpxml" ? read_fcpxml_timeline(on) : read_fcp7_timeline(on).tracks;
      // The tracks carry the formats' own names (A1, a1, ...), not Live's.
      struct Got {
        TimelineClip clip;
        bool matched = false;
      };
      std::vector<Got> got;
      for (const TimelineTrack& t : tracks) {
        for (const TimelineClip& c : t.clips) got.push_back({c});
      }
      EXPECT_EQ(x.clips, static_cast<std::int64_t>(got.size()));
      // The Premiere reader gives a drive path as it is ("C:/..."), the
      // FCPXML reader as a path of its URL on this machine ("/C:/..."
      // elsewhere, "C:/..." on Windows).
      std::size_t left_out = 0;
      for (const WrittenClip& w : want) {
        SCOPED_TRACE(fmt::format("{} at {}: {}", w.track, w.start, w.file));
        const std::string file = w.file_as_read(out.extension() == ".fcpxml");
        const auto it = std::find_if(got.begin(), got.end(), [&](const Got& g) {
          return !g.matched && near(g.clip.start_sec, w.start, half_frame) && g.clip.path && *g.clip.path == file;
        });
        if (it == got.end()) {
          EXPECT_TRUE(out.extension() == ".xml" && w.length < 2000) << "not exported";
          ++left_out;
          continue;
        }
        it->matched = true;
        std::int64_t length = w.length;
        const auto end = file_ends().find(fs::path(w.file).filename().string());
        if (end != file_ends().end()) length = std::min(length, end->second - w.in);
        EXPECT_TRUE(near(it->clip.dur_sec, length, half_frame + half_frame)) << it->clip.dur_sec.to_double();
        EXPECT_TRUE(near(it->clip.src_off_sec, w.in, half_frame)) << it->clip.src_off_sec.to_double();
      }
      EXPECT_EQ(got.size() + left_out, want.size());
      if (left_out != 0) {
        EXPECT_TRUE(has_line_starting(
            x.lines, fmt::format("NOTE: {} clip(s) rounded to zero frames on the 24 fps grid", left_out)));
      }
    }
  }
}

// Live 10's ununu set names its two AIFF files by relative folders and a
// Mac alias record only; each format carries both clips with their files.
TEST(UsersSetsXml, LiveTenReferencesReachBothFormats) {
  TempDir dir;
  const Exported fcp = export_xml(corpus_set("L10.1.7_ununu_a.als"), dir / "a.fcpxml", "fcpxml");
  EXPECT_EQ(dtd_problems(dir / "a.fcpxml", "1.9"), "");
  const pugi::xml_document doc = parse(dir / "a.fcpxml");
  EXPECT_EQ(all_named(doc, "asset-clip").size(), 2u);
  std::set<std::string> srcs;
  for (pugi::xml_node rep : all_named(doc, "media-rep")) srcs.insert(rep.attribute("src").value());
  EXPECT_EQ(srcs, (std::set<std::string>{"file:///private/tmp/com.ununu.als-parser/a/d/drum.aif",
                                          "file:///private/tmp/com.ununu.als-parser/a/d/audio.aif"}));
  EXPECT_TRUE(has_line_starting(fcp.lines, "Export: 2 clip(s)"));

  export_xml(corpus_set("L10.1.7_ununu_a.als"), dir / "a.xml", "premiere-xml");
  const pugi::xml_document xml = parse(dir / "a.xml");
  const std::vector<pugi::xml_node> items = all_named(xml, "clipitem");
  ASSERT_FALSE(items.empty());
  EXPECT_TRUE(std::all_of(items.begin(), items.end(), [](pugi::xml_node ci) { return ci.child("file"); }));
}

// The moved set with its media beside it: the files' own lengths (43080
// frames at 44100 Hz, from the AIFF header) where the set records the
// template's placeholder.
TEST(UsersSetsXml, MovedSetMediaWithTheirOwnLengths) {
  TempDir dir;
  const fs::path set = moved_ununu_set(dir.path());
  // The URL path of the media folder: a drive as the editors write it
  // ("/C%3A/...").
  std::string media = utf8::generic_from_path(fs::canonical(dir.path())) + "/res/a/d/";
  if (media.size() > 1 && media[1] == ':') media = "/" + media.substr(0, 1) + "%3A" + media.substr(2);

  const Exported fcp = export_xml(set, dir / "m.fcpxml", "fcpxml");
  EXPECT_EQ(dtd_problems(dir / "m.fcpxml", "1.9"), "");
  const pugi::xml_document doc = parse(dir / "m.fcpxml");
  std::set<std::string> srcs;
  for (pugi::xml_node asset : all_named(doc, "asset")) {
    if (std::string_view(asset.attribute("hasAudio").value()) != "1") continue;
    // The file's own 43080 / 44100 s: a file is as long as it is, also when
    // that is less than a second.
    EXPECT_STREQ(asset.attribute("duration").value(), "718/735s");
    EXPECT_STREQ(asset.attribute("audioRate").value(), "44.1k");
    srcs.insert(asset.child("media-rep").attribute("src").value());
  }
  EXPECT_EQ(srcs, (std::set<std::string>{"file://" + media + "drum.aif", "file://" + media + "audio.aif"}));
  EXPECT_FALSE(has_line_starting(fcp.lines, "WARNING: 2 referenced media file(s) are not at their location"));

  export_xml(set, dir / "m.xml", "premiere-xml");
  const pugi::xml_document xml = parse(dir / "m.xml");
  std::set<std::string> urls;
  for (pugi::xml_node file : all_named(xml, "file")) {
    if (!file.child("pathurl")) continue;
    urls.insert(file.child_value("pathurl"));
    // The media's length at 24 fps: 43080 / 44100 x 24 = 23.4 frames.
    EXPECT_STREQ(file.child_value("duration"), "23");
  }
  EXPECT_EQ(urls, (std::set<std::string>{"file://localhost" + media + "drum.aif", "file://localhost" + media + "audio.aif"}));

  // Saved on Windows and alone here: the drive path, not one below the
  // current folder.
  TempDir elsewhere;
  const fs::path alone = windows_copy(set, elsewhere / "set/win.als", "C:\\Users\\ana\\Music\\a\\d");
  const test_support::CurrentFolder cwd(elsewhere.path());
  export_xml(alone, elsewhere / "w.xml", "premiere-xml");
  const pugi::xml_document win = parse(elsewhere / "w.xml");
  urls.clear();
  for (pugi::xml_node file : all_named(win, "file")) {
    if (file.child("pathurl")) urls.insert(file.child_value("pathurl"));
  }
  EXPECT_EQ(urls, (std::set<std::string>{"file://localhost/C%3A/Users/ana/Music/a/d/drum.aif",
                                          "file://localhost/C%3A/Users/ana/Music/a/d/audio.aif"}));
}

// A set the import made and Live has not saved records the template's
// placeholder (3208192 samples, 66.8 s) as every media length; a 20 s WAV
// that is here is 20 s long in both formats.
TEST(UsersSetsXml, MediaHereAreAsLongAsTheyAre) {
  TempDir dir;
  write_wav(dir / "take.wav", 20);
  const SetFixture fixture{.tracks = {TrackFixture{
                               .name = "A", .clips = {ClipFixture{.start = 0, .end = 8, .path = (dir / "take.wav").string(), .unopened = true}}}}};
  const fs::path als = write_set(dir / "Song.als", fixture);
  const Exported fcp = export_xml(als, dir / "s.fcpxml", "fcpxml");
  const pugi::xml_document doc = parse(dir / "s.fcpxml");
  const std::vector<pugi::xml_node> assets = all_named(doc, "asset");
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_STREQ(assets[0].attribute("duration").value(), "20s");
  EXPECT_FALSE(has_line_starting(fcp.lines, "NOTE: this Live set has not been opened"));
  export_xml(als, dir / "s.xml", "premiere-xml");
  const pugi::xml_document xml = parse(dir / "s.xml");
  for (pugi::xml_node file : all_named(xml, "file")) {
    if (file.child("duration")) {
      EXPECT_STREQ(file.child_value("duration"), "480");  // 20 s at 24 fps
    }
  }
}

// Broom Bap's horn loop at beat 16 (88 BPM) starts 16 beats into its clip,
// 10.667 s of its file by its warp markers (0 s, 0) and (21.333 s, 32); at
// beat 28, 12 beats in: 8 s. Premiere XML holds whole frames (256 and 192
// at 24 fps), FCPXML the exact time.
TEST(UsersSetsXml, WarpedLoopsStartInsideTheirSamples) {
  TempDir dir;
  export_xml(corpus_set("L12.2_owenbush_Broom_Bap.als"), dir / "bb.fcpxml", "fcpxml");
  export_xml(corpus_set("L12.2_owenbush_Broom_Bap.als"), dir / "bb.xml", "premiere-xml");
  EXPECT_EQ(dtd_problems(dir / "bb.fcpxml", "1.9"), "");
  const auto in_points = [](const std::vector<TimelineTrack>& tracks, const Rational& start_quantum) {
    std::vector<std::pair<Rational, Rational>> horns;  // (start, media start)
    for (const TimelineTrack& t : tracks) {
      for (const TimelineClip& c : t.clips) {
        if (c.path && c.path->find("BO_FAF_90_Horns") != std::string::npos) {
          horns.emplace_back(Rational((c.start_sec / start_quantum).round_half_even(), mpz_class(1)), c.src_off_sec);
        }
      }
    }
    return horns;
  };
  const auto starting = [](const std::vector<std::pair<Rational, Rational>>& horns, const Rational& start) {
    const auto it = std::find_if(horns.begin(), horns.end(), [&](const auto& h) { return h.first == start; });
    return it == horns.end() ? Rational(-1) : it->second;
  };
  // Timeline starts in whole frames of 24 fps: beat 16 at 88 BPM is 261.8.
  const Rational frame = Rational::of(1, 24);
  const auto fcp = in_points(read_fcpxml_timeline(dir / "bb.fcpxml"), frame);
  EXPECT_EQ(starting(fcp, Rational(262)), Rational::of(32, 3));
  EXPECT_EQ(starting(fcp, Rational(458)), Rational(8));
  const auto premiere = in_points(read_fcp7_timeline(dir / "bb.xml").tracks, frame);
  EXPECT_EQ(starting(premiere, Rational(262)), Rational::of(256, 24));
  EXPECT_EQ(starting(premiere, Rational(458)), Rational::of(192, 24));
}

// L12-automation: dawtool puts the locators A-E (beats 0, 4, 6, 8, 10, 14)
// of its tempo ramp at 0, 4.0, 5.664250071431388, 6.836064808830107,
// 7.714925861879147 and 8.993819392378715 s: frames 0, 96, 136, 164, 185
// and 216 at 24 fps.
TEST(UsersSetsXml, MarkersFollowTheTempoMap) {
  TempDir dir;
  const Exported x = export_xml(corpus_set("L12.0b16_dawtool_L12-automation.als"), dir / "t.xml", "premiere-xml",
                                Features{.markers = true});
  EXPECT_FALSE(has_line_starting(x.lines, "WARNING: this session uses TEMPO AUTOMATION"));
  std::vector<Rational> frames;
  for (const TimelineMarker& m : read_fcp7_markers(dir / "t.xml")) frames.push_back(m.sec * Rational(24));
  EXPECT_EQ(frames, (std::vector<Rational>{Rational(0), Rational(96), Rational(136), Rational(164), Rational(185),
                                           Rational(216)}));
}

// Live 9: 38 clips are delivered (audible tracks, not disabled), 24 of them
// warped off the set's 135 BPM; the warning counts those, not the set's 108.
TEST(UsersSetsXml, WarningsCountWhatIsDelivered) {
  TempDir dir;
  const Exported x = export_xml(corpus_set("L09.7.1_dawtool_live9-patch-markers-noauto.als"), dir / "l9.fcpxml", "fcpxml");
  EXPECT_EQ(x.clips, 38);
  EXPECT_TRUE(has_line_starting(x.lines, "WARNING: 24 clip(s) are time-stretched."));
  EXPECT_TRUE(has_line_starting(x.lines, "NOTE: 7 MIDI tracks (34 clips) are not exported"));
}

TEST(UsersSetsXml, AnOutputFolderThatDoesNotExistIsNamed) {
  TempDir dir;
  for (const char* name : {"Cut.xml", "Cut.fcpxml", "Cut.fcpxmld"}) {
    try {
      export_xml(corpus_set("L10.1.7_ununu_a.als"), dir / "missing" / name, std::string_view(name).ends_with(".xml") ? "premiere-xml" : "fcpxml");
      ADD_FAILURE() << name;
    } catch (const FatalInputError& e) {
      EXPECT_NE(std::string(e.what()).find("the folder '" + (dir / "missing").string() + "' does not exist"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace velmora
