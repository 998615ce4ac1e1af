// A round trip lands where it started: an editor's timeline imported into a
// Live Set and exported back without a frame rate starts at the source's
// timecode and rate, with every clip at the timecode it had there. The
// expected timecodes are written down from each file (the AAF dumps of the
// independent reader, the XML's own elements); the clips are compared with
// the source as the readers read it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/aaf/aaf.hpp"
#include "tests/xml_export/support.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/live_session/live_session.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;
using ::testing::HasSubstr;

const Features NO_PICTURE{.video = false};

// The clips' starts on a grid of `per_second` units from the timeline's
// start (samples at 48000, or frames), audible tracks only, ascending.
std::vector<std::int64_t> starts(const std::vector<TimelineTrack>& tracks, const Rational& per_second) {
  std::vector<std::int64_t> out;
  for (const TimelineTrack& t : tracks) {
    if (t.muted) continue;
    for (const TimelineClip& c : t.clips) out.push_back(to_int64((c.start_sec * per_second).round_half_even()).value());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool any_line_has(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// The import of `input` into a new project in `dir`; its lines in `lines`.
fs::path imported(const TempDir& dir, const std::string& input, std::vector<std::string>& lines) {
  const fs::path als = dir / "Project" / "Set.als";
  lines = captured([&] { create_new_session(corpus(input), als, {.bpm = 120.0, .features = NO_PICTURE}); });
  return als;
}

// The composition's timecode slot as the AAF layer stores it.
struct TimecodeSlot {
  std::int64_t start = 0;
  std::int64_t fps = 0;
  bool drop = false;
  aaf::StoredRational rate{};
  friend bool operator==(const TimecodeSlot&, const TimecodeSlot&) = default;
};
void PrintTo(const TimecodeSlot& t, std::ostream* os) {
  *os << "start " << t.start << " fps " << t.fps << (t.drop ? " DF" : "") << " rate " << t.rate.num << "/"
      << t.rate.den;
}

std::optional<TimecodeSlot> timecode_slot(const fs::path& aaf_path) {
  const aaf::File f = aaf::File::open(aaf_path);
  for (const aaf::Object& slot : choose_composition(f).objects("Slots")) {
    const aaf::Object tc = slot.object("Segment");
    if (!tc || tc.class_name() != "Timecode") continue;
    return TimecodeSlot{*tc.get<std::int64_t>("Start"), *tc.get<std::int64_t>("FPS"), *tc.get<bool>("Drop"),
                        *slot.get<aaf::StoredRational>("EditRate")};
  }
  return std::nullopt;
}

struct AafCase {
  const char* file;
  const char* start_line;  // as the import report names it
  TimecodeSlot slot;       // from the dump: "SLOT ... rate=", "Timecode ... start= fps= drop="
};

TEST(TimelineStart, AafComesBackWhereItStarted) {
  const std::vector<AafCase> cases = {
      {"aaf/real/PT_Fades.aaf", "Timeline start: 00:00:00:00, 30 fps", {0, 30, false, {30, 1}}},
      {"aaf/real/MC_TC_23.976.aaf", "Timeline start: 01:00:00:00, 23.976 fps", {86400, 24, false, {24000, 1001}}},
      {"aaf/real/MC_TC_29.97_DF.aaf", "Timeline start: 01:00:00;00, 29.97 fps drop frame",
       {107892, 30, true, {30000, 1001}}},
  };
  for (const AafCase& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::vector<std::string> lines;
    const fs::path als = imported(dir, c.file, lines);
    EXPECT_TRUE(any_line_has(lines, c.start_line));
    const fs::path back = dir / "Back.aaf";
    const std::vector<std::string> out = captured([&] { set_export(als, back, {.features = NO_PICTURE}); });
    EXPECT_EQ(timecode_slot(back), c.slot);
    EXPECT_TRUE(any_line_has(out, "where the timeline this set was imported from started"));
    // Every clip at the sample it had from the start, so at its timecode.
    const std::vector<std::int64_t> source = starts(read_aaf_timeline(corpus(c.file)), Rational(SR));
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(starts(read_aaf_timeline(back), Rational(SR)), source);
  }
}

struct XmlCase {
  const char* file;
  const char* start_line;
  // The written sequence's timecode: its rate, string, frame and format.
  const char* timebase;
  const char* ntsc;
  const char* label;
  const char* frame;
  const char* format;
};

TEST(TimelineStart, PremiereXmlComesBackWhereItStarted) {
  const std::vector<XmlCase> cases = {
      // <timecode>: 30 NTSC, "01:00:00;00", frame 107892, DF; Premiere writes
      // a drop-frame label with semicolons throughout.
      {"xmeml/xmeml_Conecta_Test.xml", "Timeline start: 01:00:00;00, 29.97 fps drop frame", "30", "TRUE",
       "01;00;00;00", "107892", "DF"},
      // 25, "00:00:00:00", frame 0, NDF.
      {"xmeml/nrk_60_sek_Jokulhlup.xml", "Timeline start: 00:00:00:00, 25 fps", "25", "FALSE", "00:00:00:00", "0",
       "NDF"},
      // 50 fps: no frame-rate key of the AAF export names it.
      {"xmeml/nrk_premiere_cs6_soundtest.xml", "Timeline start: 00:00:00:00, 50 fps", "50", "FALSE", "00:00:00:00",
       "0", "NDF"},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::vector<std::string> lines;
    const fs::path als = imported(dir, c.file, lines);
    EXPECT_TRUE(any_line_has(lines, c.start_line));
    const fs::path back = dir / "Back.xml";
    export_xml(als, back, "premiere-xml", NO_PICTURE);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(back.c_str()));
    const pugi::xml_node tc = doc.child("xmeml").child("sequence").child("timecode");
    EXPECT_STREQ(tc.child("rate").child_value("timebase"), c.timebase);
    EXPECT_STREQ(tc.child("rate").child_value("ntsc"), c.ntsc);
    EXPECT_STREQ(tc.child_value("string"), c.label);
    EXPECT_STREQ(tc.child_value("frame"), c.frame);
    EXPECT_STREQ(tc.child_value("displayformat"), c.format);
    EXPECT_STREQ(doc.child("xmeml").child("sequence").child("rate").child_value("timebase"), c.timebase);
    const Fcp7Timeline source = read_fcp7_timeline(corpus(c.file));
    const Rational fps = source.origin->rate.fps();
    EXPECT_EQ(starts(read_fcp7_timeline(back).tracks, fps), starts(source.tracks, fps));
  }
}

struct FcpCase {
  const char* file;
  const char* start_line;
  // The written sequence: its format's frameDuration, tcStart and tcFormat.
  const char* frame_duration;
  const char* tc_start;
  const char* tc_format;
};

TEST(TimelineStart, FcpxmlComesBackWhereItStarted) {
  const std::vector<FcpCase> cases = {
      // tcStart 0s, tcFormat DF, frameDuration 1001/30000s.
      {"fcpxml/pn_29.97d.fcpxml", "Timeline start: 00:00:00;00, 29.97 fps drop frame", "1001/30000s", "0s", "DF"},
      // tcStart 6918912000/1920000s: 86400 frames of 1001/24000 s.
      {"fcpxml/pn_MulticamMarkers.fcpxml", "Timeline start: 01:00:00:00, 23.976 fps", "1001/24000s", "18018/5s",
       "NDF"},
      // tcStart 0s, tcFormat NDF, frameDuration 100/2400s.
      {"fcpxml/pn_24.fcpxml", "Timeline start: 00:00:00:00, 24 fps", "100/2400s", "0s", "NDF"},
  };
  for (const FcpCase& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::vector<std::string> lines;
    const fs::path als = imported(dir, c.file, lines);
    EXPECT_TRUE(any_line_has(lines, c.start_line));
    const fs::path back = dir / "Back.fcpxml";
    export_xml(als, back, "fcpxml", NO_PICTURE);
    EXPECT_EQ(dtd_problems(back, "1.9"), "");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(back.c_str()));
    const pugi::xml_node seq = doc.select_node("//sequence").node();
    EXPECT_STREQ(seq.attribute("tcStart").value(), c.tc_start);
    EXPECT_STREQ(seq.attribute("tcFormat").value(), c.tc_format);
    EXPECT_STREQ(doc.select_node("//resources/format").node().attribute("frameDuration").value(), c.frame_duration);
    EXPECT_EQ(read_fcpxml_origin(back), read_fcpxml_origin(corpus(c.file)));
    EXPECT_EQ(starts(read_fcpxml_timeline(back), Rational(SR)), starts(read_fcpxml_timeline(corpus(c.file)), Rational(SR)));
  }
}

TEST(TimelineStart, AChosenRateReadsTheStartAtThatRate) {
  TempDir dir;
  std::vector<std::string> lines;
  const fs::path als = imported(dir, "aaf/real/MC_TC_29.97_DF.aaf", lines);

  // 01:00:00;00 at 25 fps: 01:00:00:00, frame 90000.
  const std::vector<std::string> at25 =
      captured([&] {
        set_export(als, dir / "25.aaf", {.features = NO_PICTURE, .frame_rate = test_support::frame_rate_of("25")});
      });
  EXPECT_EQ(timecode_slot(dir / "25.aaf"), (TimecodeSlot{90000, 25, false, {25, 1}}));
  EXPECT_TRUE(any_line_has(at25, "NOTE: the timeline this set was imported from started at 01:00:00;00, 29.97 fps "
                                  "drop frame; at 25 fps the timeline starts at 01:00:00:00"));
  EXPECT_TRUE(any_line_has(at25, "timecode 25 @ 01:00:00:00 -> "));

  const std::vector<std::string> none =
      captured([&] {
        set_export(als, dir / "none.aaf", {.features = NO_PICTURE, .frame_rate = FrameRateChoice::none()});
      });
  EXPECT_EQ(timecode_slot(dir / "none.aaf"), std::nullopt);
  EXPECT_TRUE(any_line_has(none, "NOTE: frame rate 'none' writes no timecode track"));

  // Premiere XML at 23.976 reads it as 01:00:00:00, frame 86400.
  export_xml(als, dir / "2398.xml", "premiere-xml", NO_PICTURE, "23.976");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((dir / "2398.xml").c_str()));
  EXPECT_STREQ(doc.child("xmeml").child("sequence").child("timecode").child_value("frame"), "86400");
}

// A set whose start names a rate no frame-rate list offers, or a start the
// user's edit made unreadable; and a set that never came from an editor.
TEST(TimelineStart, RatesTheListsLackAndSetsWithoutAStart) {
  TempDir dir;
  std::vector<std::string> lines;
  const fs::path als = imported(dir, "xmeml/nrk_60_sek_Jokulhlup.xml", lines);
  const auto with_annotation = [&](const std::string& name, const std::string& text) {
    pugi::xml_document doc = load_als(als);
    doc.document_element().child("LiveSet").child("MainTrack").child("Name").child("Annotation").attribute("Value") =
        text.c_str();
    save_als(doc.document_element(), dir / name);
    return dir / name;
  };

  // 48 fps: 01:00:00:00 is frame 172800; the AAF carries it, FCPXML has no
  // such format and falls back to 24 fps, reading the start there.
  const fs::path at48 = with_annotation("48.als", "Timeline start 01:00:00:00, 48 fps");
  captured([&] { set_export(at48, dir / "48.aaf", {.features = NO_PICTURE}); });
  EXPECT_EQ(timecode_slot(dir / "48.aaf"), (TimecodeSlot{172800, 48, false, {48, 1}}));
  const Exported fcp = export_xml(at48, dir / "48.fcpxml", "fcpxml", NO_PICTURE);
  EXPECT_TRUE(any_line_has(fcp.lines, "NOTE: frame rate '48' is not supported for FCPXML"));
  EXPECT_EQ(read_fcpxml_origin(dir / "48.fcpxml"), (TimelineOrigin{{24, false, false}, 86400}));

  const fs::path changed = with_annotation("changed.als", "Timeline start at the top");
  const std::vector<std::string> out =
      captured([&] { set_export(changed, dir / "changed.aaf", {.features = NO_PICTURE}); });
  EXPECT_EQ(timecode_slot(dir / "changed.aaf"), (TimecodeSlot{86400, 24, false, {24, 1}}));
  EXPECT_TRUE(any_line_has(out, "NOTE: the Main track info text holds 'Timeline start at the top', which does not read"));

  const fs::path plain = with_annotation("plain.als", "");
  const std::vector<std::string> today =
      captured([&] { set_export(plain, dir / "plain.aaf", {.features = NO_PICTURE}); });
  EXPECT_EQ(timecode_slot(dir / "plain.aaf"), (TimecodeSlot{86400, 24, false, {24, 1}}));
  EXPECT_FALSE(any_line_has(today, "imported from"));
}

}  // namespace
}  // namespace velmora
