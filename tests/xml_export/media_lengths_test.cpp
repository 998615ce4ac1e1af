// Every export declares each media file as long as it is and ends the clips
// that reach past it there: the file's own length when it is here, else the
// length the set records; what is cut or left out is named in the report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/described_media.hpp"
#include "tests/xml_export/support.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using test_support::has_line_starting;

// A media file as a document declares it, and a clip's media range in the
// document's own units (Premiere XML: frames at 24 fps; FCPXML: its time
// texts; AAF: samples at the file's rate, and exact seconds).
struct File {
  std::string name;
  std::string length;
  friend bool operator<(const File& a, const File& b) { return std::tie(a.name, a.length) < std::tie(b.name, b.length); }
  friend bool operator==(const File&, const File&) = default;
  friend std::ostream& operator<<(std::ostream& os, const File& f) { return os << f.name << " " << f.length; }
};
struct Range {
  std::string file;
  std::string in, out;  // where in the file the clip starts and ends
  friend bool operator<(const Range& a, const Range& b) {
    return std::tie(a.file, a.in, a.out) < std::tie(b.file, b.in, b.out);
  }
  friend bool operator==(const Range&, const Range&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Range& r) {
    return os << r.file << " " << r.in << ".." << r.out;
  }
};
struct Document {
  std::set<File> files;
  std::set<Range> clips;
};

std::string file_name(const std::string& path_or_url) { return path_or_url.substr(path_or_url.find_last_of("/\\") + 1); }

// Premiere XML: each <file> with its <duration>, each clip item's <in> and
// <out> (a stereo pair of items reads as one range).
Document premiere(const fs::path& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(xml.c_str()));
  Document d;
  std::map<std::string, std::string> names;
  for (const pugi::xpath_node& f : doc.select_nodes("//file[duration]")) {
    names[f.node().attribute("id").value()] = f.node().child_value("name");
    d.files.insert({f.node().child_value("name"), f.node().child_value("duration")});
  }
  for (const pugi::xpath_node& c : doc.select_nodes("//sequence//clipitem[file]")) {
    const pugi::xml_node item = c.node();
    d.clips.insert({names[item.child("file").attribute("id").value()], item.child_value("in"), item.child_value("out")});
  }
  return d;
}

// FCPXML: each audio asset's "duration", each clip's "start" and its end.
Document finalcut(const fs::path& fcpxml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(fcpxml.c_str()));
  Document d;
  std::map<std::string, std::string> names;
  for (const pugi::xpath_node& a : doc.select_nodes("//asset[@hasAudio='1']")) {
    const std::string name = file_name(a.node().child("media-rep").attribute("src").value());
    names[a.node().attribute("id").value()] = name;
    d.files.insert({name, a.node().attribute("duration").value()});
  }
  for (const pugi::xpath_node& c : doc.select_nodes("//asset-clip")) {
    const pugi::xml_node clip = c.node();
    const auto name = names.find(clip.attribute("ref").value());
    if (name == names.end()) continue;
    d.clips.insert({name->second, clip.attribute("start").value(),
                    std::string(clip.attribute("start").value()) + "+" + clip.attribute("duration").value()});
  }
  return d;
}

// AAF, through the reader: each source's Length at its SampleRate, each
// clip's source offset and end in seconds.
Document aaf(const fs::path& file) {
  Document d;
  for (const test_support::Described& m : test_support::described_media(file)) {
    d.files.insert({file_name(m.url), std::to_string(m.length) + " at " + m.rate});
  }
  for (const TimelineTrack& t : read_aaf_timeline(file)) {
    for (const TimelineClip& c : t.clips) {
      d.clips.insert({file_name(c.path.value_or("")), c.src_off_sec.str(), (c.src_off_sec + c.dur_sec).str()});
    }
  }
  return d;
}

// At 120 BPM a beat is half a second. Four clips:
// - Kick, looped from 0 s to 4 s over a file here of 1.5 s (66150 frames at
//   44.1 kHz) that the set misremembers as 10 s: ends at 1.5 s;
// - Groove, looped from 5 s to 9 s over a missing file the set records as
//   2 s (96000 frames at 48 kHz): ends at 2 s of it;
// - Take, not looped, from 10 s to 12 s over a file here of 1 s: ends at
//   1 s of it, and the report names it;
// - Ghost, from 15 s, starting 11.44 s into a missing file the set records
//   as 10 s: nothing of the file is left for it; it is left out, and the
//   report names it.
TEST(MediaLengths, EveryExportDeclaresTheFilesLengthAndEndsClipsWithIt) {
  TempDir dir;
  write_wav_frames(dir / "kick.wav", 66150, 44100);
  write_wav_frames(dir / "take.wav", 48000, 48000);
  const SetFixture set{.tracks = {
                           {.name = "A",
                            .clips = {{.start = 0, .end = 8, .path = (dir / "kick.wav").string(), .name = "Kick",
                                       .loop_end = 1.0}}},
                           {.name = "B",
                            .clips = {{.start = 10, .end = 18, .path = (dir / "gone" / "groove.wav").string(),
                                       .name = "Groove", .default_duration = "96000", .loop_end = 1.0}}},
                           {.name = "C", .clips = {{.start = 20, .end = 24, .path = (dir / "take.wav").string(), .name = "Take"}}},
                           {.name = "D",
                            .clips = {{.start = 30, .end = 32, .path = (dir / "gone" / "ghost.wav").string(),
                                       .name = "Ghost", .loop_start = 11.44}}},
                       }};
  write_set(dir / "set.als", set);

  struct Case {
    const char* out;
    std::function<Document(const fs::path&)> read;
    std::set<File> files;
    std::set<Range> clips;
  };
  const Case cases[] = {
      {"cut.xml", premiere,
       {{"kick.wav", "36"}, {"groove.wav", "48"}, {"take.wav", "24"}},
       {{"kick.wav", "0", "36"}, {"groove.wav", "0", "48"}, {"take.wav", "0", "24"}}},
      {"cut.fcpxml", finalcut,
       {{"kick.wav", "3/2s"}, {"groove.wav", "2s"}, {"take.wav", "1s"}},
       {{"kick.wav", "0s", "0s+3/2s"}, {"groove.wav", "0s", "0s+2s"}, {"take.wav", "0s", "0s+1s"}}},
      {"cut.aaf", aaf,
       {{"kick.wav", "66150 at 44100/1"}, {"groove.wav", "96000 at 48000/1"}, {"take.wav", "48000 at 48000/1"}},
       {{"kick.wav", "0", "3/2"}, {"groove.wav", "0", "2"}, {"take.wav", "0", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const fs::path out = dir / c.out;
    std::vector<std::string> lines;
    if (out.extension() == ".aaf") {
      lines = captured([&] { set_export(dir / "set.als", out, {.bpm = 120.0}); });
      EXPECT_EQ(check_sequences(out), std::vector<std::string>{});
    } else {
      lines = export_xml(dir / "set.als", out, out.extension() == ".xml" ? "premiere-xml" : "fcpxml").lines;
    }
    const Document d = c.read(out);
    EXPECT_EQ(d.files, c.files);
    EXPECT_EQ(d.clips, c.clips);
    EXPECT_THAT(lines,
                IsSupersetOf({"NOTE: 1 clip(s) that do not loop reach past the end of their file and were cut where "
                              "it ends:",
                              "    C: 'Take' at 10.000 s (take.wav)",
                              "WARNING: 1 clip(s) start at or past the end of their file and were left out: nothing "
                              "of the file is left for them to play.",
                              "    D: 'Ghost' at 15.000 s (ghost.wav)"}));
    EXPECT_TRUE(has_line_starting(lines, "WARNING: 2 looped clip(s) are pulled out longer than their loop region"));
    EXPECT_THAT(lines, Contains(HasSubstr("; 2 of them reach past the end of their file and were cut there")));
  }
}

// A Live crossfade into a clip that starts past the end of its file (a
// missing file the set records as 10 s, the clip 11.5 s into it) goes with
// the clip: the clip before it ends in a plain cut, and every document
// holds that clip alone, whole.
TEST(MediaLengths, AClipLeftOutTakesItsCrossfadeWithIt) {
  TempDir dir;
  write_wav_frames(dir / "a.wav", 96000, 48000);
  ClipFixture before{.start = 0, .end = 4, .path = (dir / "a.wav").string(), .name = "Before", .fade_out = 0.2};
  ClipFixture after{.start = 4, .end = 8, .path = (dir / "gone" / "b.wav").string(), .name = "After",
                    .loop_start = 11.5, .start_relative = 0.2, .crossfade_in = true};
  write_set(dir / "set.als", SetFixture{.tracks = {{.name = "A", .clips = {before, after}}}});
  const Features crossfades{.crossfades = true};
  const std::vector<std::string> left_out = {
      "WARNING: 1 clip(s) start at or past the end of their file and were left out: nothing of the file is left "
      "for them to play.",
      "    A: 'After' at 2.000 s (b.wav)"};

  const std::vector<std::string> aaf_lines =
      captured([&] { set_export(dir / "set.als", dir / "x.aaf", {.bpm = 120.0, .features = crossfades}); });
  EXPECT_EQ(check_sequences(dir / "x.aaf"), std::vector<std::string>{});
  EXPECT_EQ(aaf(dir / "x.aaf").clips, (std::set<Range>{{"a.wav", "0", "2"}}));
  EXPECT_THAT(aaf_lines, IsSupersetOf(left_out));

  const Exported xml = export_xml(dir / "set.als", dir / "x.xml", "premiere-xml", crossfades);
  EXPECT_EQ(premiere(dir / "x.xml").clips, (std::set<Range>{{"a.wav", "0", "48"}}));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((dir / "x.xml").c_str()));
  EXPECT_TRUE(doc.select_nodes("//transitionitem").empty());
  EXPECT_THAT(xml.lines, IsSupersetOf(left_out));

  const Exported fcp = export_xml(dir / "set.als", dir / "x.fcpxml", "fcpxml", crossfades);
  EXPECT_EQ(finalcut(dir / "x.fcpxml").clips, (std::set<Range>{{"a.wav", "0s", "0s+2s"}}));
  EXPECT_EQ(dtd_problems(dir / "x.fcpxml", "1.9"), "");
  EXPECT_THAT(fcp.lines, IsSupersetOf(left_out));
}

}  // namespace
}  // namespace velmora
