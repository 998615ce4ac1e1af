// The timeline start a set keeps in its main track's info text.
#include "test_util.hpp"

namespace velmora {
namespace {

using namespace velmora::testing;

constexpr TimecodeRate DF2997{30, true, true};

// An origin and the line written for it; each case is checked in both directions.
struct TextCase {
  TimelineOrigin origin;
  const char* line;
};

TEST(TimelineOrigin, IsOneLineAPersonReads) {
  // Frames worked by hand: 5 h at 29.97 drop frame is 5 x 107892.
  const std::vector<TextCase> cases = {
      {{DF2997, 539460}, "Timeline start 05:00:00;00, 29.97 fps drop frame"},
      {{{30, false, false}, 0}, "Timeline start 00:00:00:00, 30 fps"},
      {{{24, true, false}, 86400}, "Timeline start 01:00:00:00, 23.976 fps"},
      {{{30, true, false}, 108000}, "Timeline start 01:00:00:00, 29.97 fps"},
      {{{60, true, true}, 215784}, "Timeline start 01:00:00;00, 59.94 fps drop frame"},
      {{{50, false, false}, 180075}, "Timeline start 01:00:01:25, 50 fps"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(origin_text(c.origin), c.line);
    // Parsing the printed line must give the same origin back, so the text alone carries the whole
    // origin.
    EXPECT_EQ(parse_origin_text(c.line), c.origin) << c.line;
  }
}

TEST(TimelineOrigin, ReadsOnlyWhatNamesAStart) {
  // Spaces around the line and a trailing period are allowed; one hour at 25 fps is 90000 frames.
  EXPECT_EQ(parse_origin_text("  Timeline start 01:00:00:00, 25 fps.  "), (TimelineOrigin{{25, false, false}, 90000}));
  // These are refused: frame 25 at 25 fps, minute 1 frame 00 in drop frame (a dropped label), drop
  // frame at 25 fps, a rate spelled in any other way, lower case, a missing rate or unit, and
  // trailing text.
  for (const char* line : {"Timeline start 01:00:00:25, 25 fps", "Timeline start 00:01:00;00, 29.97 fps drop frame",
                           "Timeline start 01:00:00:00, 25 fps drop frame", "Timeline start 01:00:00:00, 29.970 fps",
                           "Timeline start 01:00:00:00, 29.96 fps", "timeline start 01:00:00:00, 25 fps",
                           "Timeline start 01:00:00:00", "Timeline start 01:00:00:00, 25", "Timeline start , 25 fps",
                           "Timeline start 01:00:00:00, 25 fps and more", ""}) {
    EXPECT_EQ(parse_origin_text(line), std::nullopt) << line;
  }
}

std::string main_annotation(const pugi::xml_document& doc) {
  const pugi::xml_node set = doc.document_element().child("LiveSet");
  // Prefers the MainTrack and falls back to the MasterTrack.
  const pugi::xml_node track = set.child("MainTrack") ? set.child("MainTrack") : set.child("MasterTrack");
  return track.child("Name").child("Annotation").attribute("Value").value();
}

TEST(TimelineOrigin, TravelsInEveryLiveVersionsMainTrack) {
  // Live 8 to 11 call it the master track, Live 12 the main track; both keep
  // a Name/Annotation, the info text Live shows and saves.
  TempDir dir;
  const TimelineOrigin origin{DF2997, 539460};
  for (const fs::path& set : corpus_sets()) {
    SCOPED_TRACE(set.filename().string());
    pugi::xml_document doc = load_als(set);
    // The corpus sets carry no origin yet, so each one starts unmarked.
    EXPECT_EQ(read_set_origin(doc.document_element()).origin, std::nullopt);
    ASSERT_TRUE(write_set_origin(doc.document_element(), origin));
    const fs::path saved = dir / set.filename();
    // Each set is saved and loaded again, so the line must survive the file format as well as the
    // tree.
    save_als(doc.document_element(), saved);
    const pugi::xml_document back = load_als(saved);
    EXPECT_EQ(main_annotation(back), "Timeline start 05:00:00;00, 29.97 fps drop frame");
    EXPECT_EQ(read_set_origin(back.document_element()).origin, origin);
  }
}

TEST(TimelineOrigin, LivesBesideWhatTheUserWrote) {
  pugi::xml_document doc = xml(
      "<Ableton><LiveSet><MainTrack><Name><Annotation Value='Reel 2 conform&#10;Timeline start 01:00:00:00, 25 fps"
      "&#10;mix v3'/></Name></MainTrack></LiveSet></Ableton>");
  const pugi::xml_node root = doc.document_element();
  // The origin line is found among other lines of the text.
  EXPECT_EQ(read_set_origin(root).origin, (TimelineOrigin{{25, false, false}, 90000}));
  ASSERT_TRUE(write_set_origin(root, {DF2997, 0}));
  // Writing replaces that line in place and keeps the lines around it.
  EXPECT_EQ(main_annotation(doc), "Reel 2 conform\nTimeline start 00:00:00;00, 29.97 fps drop frame\nmix v3");

  pugi::xml_document other = xml("<Ableton><LiveSet><MasterTrack><Name><Annotation Value='notes'/></Name>"
                                 "</MasterTrack></LiveSet></Ableton>");
  ASSERT_TRUE(write_set_origin(other.document_element(), {{24, false, false}, 0}));
  // With no origin line in the text, the new line goes first, followed by a newline and the text
  // that was there.
  EXPECT_EQ(main_annotation(other), "Timeline start 00:00:00:00, 24 fps\nnotes");
}

TEST(TimelineOrigin, AStartTheUserChangedIsToldNotGuessed) {
  const pugi::xml_document doc = xml(
      "<Ableton><LiveSet><MainTrack><Name><Annotation Value='Timeline start one hour, 25 fps&#10;Timeline start "
      "soon'/></Name></MainTrack></LiveSet></Ableton>");
  const SetOrigin found = read_set_origin(doc.document_element());
  EXPECT_EQ(found.origin, std::nullopt);
  // Only the first line that names a start but cannot be read is reported.
  EXPECT_EQ(found.unreadable, "Timeline start one hour, 25 fps");

  const pugi::xml_document plain = xml("<Ableton><LiveSet><Tracks/></LiveSet></Ableton>");
  EXPECT_EQ(read_set_origin(plain.document_element()).unreadable, std::nullopt);
  pugi::xml_document no_main = xml("<Ableton><LiveSet><Tracks/></LiveSet></Ableton>");
  // With neither a main track nor a master track there is nowhere to write, so the write reports
  // failure.
  EXPECT_FALSE(write_set_origin(no_main.document_element(), {DF2997, 0}));
}

}  // namespace
}  // namespace velmora
