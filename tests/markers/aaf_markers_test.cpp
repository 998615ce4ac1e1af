// Marker slots written into new AAF files and read back, and the markers of
// real AAF files compared with the independent reader's dumps beside them.
#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "tests/live_set/test_util.hpp"
#include "tests/support/dump.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/markers/markers.hpp"

namespace velmora {

// Google Test finds this overload through argument-dependent lookup, so it has to sit in namespace
// velmora beside TimelineMarker. Failing comparisons of marker vectors then print each one as its
// exact seconds and quoted name, not as raw bytes.
void PrintTo(const TimelineMarker& m, std::ostream* os) { *os << "(" << m.sec.str() << " s, \"" << m.name << "\")"; }

namespace {

namespace fs = std::filesystem;
using aaf::Object;
using testing::TempDir;

// The folder holds "real" and "generated" files, with unreadable samples under "real/broken". Both
// the reader tests and the corpus comparison below use it.
const fs::path kAafCorpus = test_support::corpus_path("aaf");

// A composition in a new file with timeline slots of the given ids.
struct NewComposition {
  // f is the file being built and comp the composition it holds. The tests close f before reading
  // the path back, so what they read is what was stored.
  aaf::File f;
  Object comp;

  // Each id in slot_ids becomes a 25/1 TimelineMobSlot holding a 100-unit Sound Filler, appended
  // in the order given. With top_level false the composition gets no UsageCode, which lets a test
  // put a top-level composition after it.
  NewComposition(const fs::path& path, const std::vector<std::int64_t>& slot_ids, bool top_level = true)
      : f(aaf::File::create(path)), comp(f.make("CompositionMob")) {
    comp.set("Name", "Comp");
    if (top_level) comp.set("UsageCode", "Usage_TopLevel");
    f.add_mob(comp);
    for (const std::int64_t id : slot_ids) {
      Object filler = f.make("Filler");
      filler.set("DataDefinition", "Sound");
      filler.set("Length", 100);
      Object slot = f.make("TimelineMobSlot");
      slot.set("EditRate", aaf::StoredRational{25, 1});
      slot.set("SlotID", id);
      slot.set("Segment", filler);
      comp.append("Slots", slot);
    }
  }

  // Appends an event slot holding `segment`.
  void event_slot(std::optional<aaf::StoredRational> rate, const Object& segment) {
    // Without a rate the slot carries no EditRate property at all.
    Object slot = f.make("EventMobSlot");
    if (rate) slot.set("EditRate", *rate);
    slot.set("Segment", segment);
    comp.append("Slots", slot);
  }

  // Position counts edit units of the slot the marker ends up in. A nullopt comment leaves the
  // Comment property out, which is not the same as setting it to "".
  Object marker(const char* cls, std::int64_t position, std::optional<std::string> comment) {
    Object m = f.make(cls);
    m.set("Position", position);
    if (comment) m.set("Comment", *comment);
    return m;
  }

  // Components keep the order given. The DescriptiveMetadata data definition is what the marker
  // sequences in these tests use.
  Object sequence(const std::vector<Object>& components) {
    Object seq = f.make("Sequence");
    seq.set("DataDefinition", "DescriptiveMetadata");
    for (const Object& c : components) seq.append("Components", c);
    return seq;
  }
};

// -1 marks a slot without a SlotID, such as one made by event_slot.
std::vector<std::int64_t> slot_ids(const Object& comp) {
  std::vector<std::int64_t> ids;
  for (const Object& slot : comp.objects("Slots")) ids.push_back(slot.get<std::int64_t>("SlotID").value_or(-1));
  return ids;
}

// At 120 BPM a beat is half a second, so beats 0, 4, 8.5 and 2 fall at 0, 2, 17/4 and 1 s. Unnamed
// locators are named by their place in the input (the second and the fourth here), not by their
// place in time. Reading sorts by time, but the stored Components keep input order: markers[1] is
// beat 4 and markers[3] carries "Marker 4". The third locator field is not carried into anything
// read back. The marker slot comes after the composition's slots as id 1000, at the 48000 sample
// rate, and its markers have no Length.
TEST(WriteAafMarkers, MarkerSlotReadsBackThroughTheReader) {
  const TempDir dir;
  const fs::path path = dir.path() / "markers.aaf";
  {
    NewComposition c(path, {1, 2, 3, 4});
    const std::vector<AlsLocator> locators{
        {0.0, "Intro", "dropped"}, {4.0, "", ""}, {8.5, "Outro – Schluß", ""}, {2.0, "", "not sorted here"}};
    EXPECT_EQ(write_aaf_markers(c.f, c.comp, locators, 120.0, 48000), 4u);
    c.f.close();
  }
  EXPECT_EQ(read_aaf_markers(path), (std::vector<TimelineMarker>{{Rational(0), "Intro"},
                                                                  {Rational(1), "Marker 4"},
                                                                  {Rational(2), "Marker 2"},
                                                                  {Rational::of(17, 4), "Outro – Schluß"}}));
  const aaf::File f = aaf::File::open(path);
  const Object comp = choose_composition(f);
  EXPECT_THAT(slot_ids(comp), ::testing::ElementsAre(1, 2, 3, 4, 1000));
  const Object slot = comp.objects("Slots").back();
  EXPECT_EQ(slot.class_name(), "EventMobSlot");
  EXPECT_EQ(slot.get<aaf::StoredRational>("EditRate"), (aaf::StoredRational{48000, 1}));
  const Object sequence = slot.object("Segment");
  EXPECT_EQ(sequence.class_name(), "Sequence");
  EXPECT_EQ(sequence.media_kind(), "DescriptiveMetadata");
  const std::vector<Object> markers = sequence.objects("Components");
  ASSERT_EQ(markers.size(), 4u);
  EXPECT_EQ(markers[1].class_name(), "DescriptiveMarker");
  EXPECT_EQ(markers[1].get<std::int64_t>("Position"), 96000);  // beat 4 at 120 BPM: 2 s
  EXPECT_EQ(markers[3].get<std::string>("Comment"), "Marker 4");
  EXPECT_FALSE(markers[0].has("Length"));
}

// The new slot's id is the greater of 1000 and one past the greatest existing id. For example {1,
// 2000} gives max(1000, 2001) = 2001, {1000} gives 1001, and a composition with no slots gives
// 1000.
TEST(WriteAafMarkers, SlotIdFollowsTheCompositionsSlots) {
  struct Case {
    std::vector<std::int64_t> existing;
    std::int64_t marker_slot;
  } cases[] = {{{1, 2, 3, 4}, 1000}, {{1, 2000}, 2001}, {{1000}, 1001}, {{}, 1000}};
  for (const Case& c : cases) {
    const TempDir dir;
    NewComposition comp(dir.path() / "ids.aaf", c.existing);
    ASSERT_EQ(write_aaf_markers(comp.f, comp.comp, {{1.0, "m", ""}}, 60.0, 25), 1u);
    EXPECT_EQ(slot_ids(comp.comp).back(), c.marker_slot);
  }
}

// An empty list writes nothing and returns 0. A sample rate of zero, a negative one or 2^40, a NaN
// beat anywhere in the list, or a tempo of zero are each refused with Error. The final check shows
// that none of these calls left a slot behind.
TEST(WriteAafMarkers, NothingForNoLocatorsOrAnUnusableRate) {
  const TempDir dir;
  NewComposition c(dir.path() / "none.aaf", {1});
  EXPECT_EQ(write_aaf_markers(c.f, c.comp, {}, 120.0, 48000), 0u);
  EXPECT_THROW(write_aaf_markers(c.f, c.comp, {{1.0, "m", ""}}, 120.0, 0), Error);
  EXPECT_THROW(write_aaf_markers(c.f, c.comp, {{1.0, "m", ""}}, 120.0, -25), Error);
  EXPECT_THROW(write_aaf_markers(c.f, c.comp, {{1.0, "m", ""}}, 120.0, std::int64_t{1} << 40), Error);
  EXPECT_THROW(write_aaf_markers(c.f, c.comp, {{1.0, "a", ""}, {std::nan(""), "b", ""}}, 120.0, 48000), Error);
  EXPECT_THROW(write_aaf_markers(c.f, c.comp, {{1.0, "a", ""}}, 0.0, 48000), Error);
  EXPECT_THAT(slot_ids(c.comp), ::testing::ElementsAre(1));
}

// Position divided by edit rate gives seconds: 50/25 = 2, 25/25 = 1, and 30 at 30000/1001 gives
// 1001/1000. The Filler in the sequence is skipped, and a marker with no Comment reads with an
// empty name. Markers at the same time keep the order in which they were written, so "fifty" stays
// ahead of the later empty one at 2 s. The three unusable rates fall back to 25 per second,
// placing 75, 100 and 125 at 3, 4 and 5 s.
TEST(ReadAafMarkers, MarkersOfEveryEventSlotInTimeOrder) {
  const TempDir dir;
  const fs::path path = dir.path() / "read.aaf";
  {
    NewComposition c(path, {1});
    Object clip = c.f.make("Filler");
    clip.set("DataDefinition", "DescriptiveMetadata");
    clip.set("Length", 1);
    c.event_slot(aaf::StoredRational{25, 1}, c.sequence({c.marker("DescriptiveMarker", 50, "fifty"),
                                                   c.marker("CommentMarker", 25, std::nullopt), clip,
                                                   c.marker("CommentMarker", 50, "")}));
    // A lone marker as the slot's segment.
    c.event_slot(aaf::StoredRational{30000, 1001}, c.marker("DescriptiveMarker", 30, "lone"));
    // Rates that cannot place anything read as 25 per second.
    c.event_slot(aaf::StoredRational{0, 1}, c.marker("DescriptiveMarker", 75, "rate zero"));
    c.event_slot(aaf::StoredRational{-24, 1}, c.marker("DescriptiveMarker", 100, "rate negative"));
    c.event_slot(aaf::StoredRational{24, 0}, c.marker("DescriptiveMarker", 125, "no denominator"));
    c.f.close();
  }
  EXPECT_EQ(read_aaf_markers(path), (std::vector<TimelineMarker>{{Rational(1), ""},
                                                                 {Rational::of(1001, 1000), "lone"},
                                                                 {Rational(2), "fifty"},
                                                                 {Rational(2), ""},
                                                                 {Rational(3), "rate zero"},
                                                                 {Rational(4), "rate negative"},
                                                                 {Rational(5), "no denominator"}}));
}

// A marker before the start or past any timeline cannot be placed: left
// out, the others read as written.
TEST(ReadAafMarkers, MarkersAtImpossibleTimesAreLeftOut) {
  const TempDir dir;
  const fs::path path = dir.path() / "crafted.aaf";
  {
    NewComposition c(path, {1});
    c.event_slot(aaf::StoredRational{25, 1},
                 c.sequence({c.marker("DescriptiveMarker", -25, "before the start"),
                             c.marker("DescriptiveMarker", 25, "fine"),
                             c.marker("DescriptiveMarker", std::numeric_limits<std::int64_t>::max(), "past any end")}));
    c.f.close();
  }
  EXPECT_EQ(read_aaf_markers(path), (std::vector<TimelineMarker>{{Rational(1), "fine"}}));
}

// The first composition is not top-level, so its event marker is ignored. The top-level
// composition's marker in a TimelineMobSlot is ignored too, leaving only its event marker at 50/25
// = 2 s. When no composition is top-level, the first one is read. A file with no CompositionMob at
// all gives an empty list, not an error.
TEST(ReadAafMarkers, TakesTheTopLevelCompositionAndOnlyItsEventSlots) {
  const TempDir dir;
  const fs::path path = dir.path() / "choice.aaf";
  {
    NewComposition c(path, {1}, false);
    c.event_slot(aaf::StoredRational{25, 1}, c.marker("DescriptiveMarker", 25, "not top-level"));
    Object top = c.f.make("CompositionMob");
    top.set("UsageCode", "Usage_TopLevel");
    c.f.add_mob(top);
    Object timeline = c.f.make("TimelineMobSlot");
    timeline.set("EditRate", aaf::StoredRational{25, 1});
    timeline.set("Segment", c.sequence({c.marker("DescriptiveMarker", 10, "in a timeline slot")}));
    top.append("Slots", timeline);
    Object events = c.f.make("EventMobSlot");
    events.set("EditRate", aaf::StoredRational{25, 1});
    events.set("Segment", c.marker("DescriptiveMarker", 50, "top"));
    top.append("Slots", events);
    c.f.close();
  }
  EXPECT_EQ(read_aaf_markers(path), (std::vector<TimelineMarker>{{Rational(2), "top"}}));

  const fs::path first_path = dir.path() / "first.aaf";
  {
    NewComposition c(first_path, {1}, false);
    c.event_slot(aaf::StoredRational{25, 1}, c.marker("DescriptiveMarker", 25, "first"));
    Object second = c.f.make("CompositionMob");
    c.f.add_mob(second);
    c.f.close();
  }
  EXPECT_EQ(read_aaf_markers(first_path), (std::vector<TimelineMarker>{{Rational(1), "first"}}));

  const fs::path no_comp = dir.path() / "no_comp.aaf";
  {
    aaf::File f = aaf::File::create(no_comp);
    f.add_mob(f.make("MasterMob"));
    f.close();
  }
  EXPECT_TRUE(read_aaf_markers(no_comp).empty());
}

// A missing path raises Error, while a file that is not AAF and a damaged real file both raise
// FatalInputError.
TEST(ReadAafMarkers, UnreadableFilesRaiseTheLibrarysErrors) {
  const TempDir dir;
  EXPECT_THROW(read_aaf_markers(dir.path() / "missing.aaf"), Error);
  testing::write_file(dir.path() / "text.aaf", "not an AAF file at all");
  EXPECT_THROW(read_aaf_markers(dir.path() / "text.aaf"), FatalInputError);
  EXPECT_THROW(read_aaf_markers(kAafCorpus / "real" / "broken" / "one_clip.aaf"), FatalInputError);
}

// --- The dumps beside the corpus files -------------------------------------

using test_support::dump_field;
using test_support::dump_quoted_field;
using test_support::DumpLine;

// A whole number as the dump writes one ("-12"); nullopt for anything else.
std::optional<std::int64_t> whole_number(const std::optional<std::string>& text) {
  // Only a leading '-' is accepted as a sign, so "+7", "-" on its own, "12.5" and "" all give
  // nullopt.
  if (!text || text->empty()) return std::nullopt;
  const std::size_t digits = (*text)[0] == '-' ? 1 : 0;
  if (digits == text->size() || text->find_first_not_of("0123456789", digits) != std::string::npos) return std::nullopt;
  return std::stoll(*text);
}

// The markers nested anywhere under `line`, at the slot's edit rate.
void collect_markers(const DumpLine& line, const Rational& rate, std::vector<TimelineMarker>& markers) {
  // The function descends into every child, markers included. A child counts only if it is a
  // DescriptiveMarker or CommentMarker with a whole-number pos and a comment field. A comment that
  // dump_quoted_field cannot take gives an empty name, and seconds are pos divided by the slot's
  // rate.
  for (const DumpLine& child : line.children) {
    const std::optional<std::int64_t> pos = whole_number(dump_field(child.text, "pos"));
    if ((child.cls() == "DescriptiveMarker" || child.cls() == "CommentMarker") && pos &&
        dump_field(child.text, "comment")) {
      markers.push_back({Rational(*pos) / rate, dump_quoted_field(child.text, "comment").value_or("")});
    }
    collect_markers(child, rate, markers);
  }
}

// The markers the dump shows in the event slots of the composition the
// readers choose (first top-level CompositionMob, else the first one).
std::vector<TimelineMarker> markers_in_dump(const fs::path& dump) {
  // The first CompositionMob line is held in case no top-level one follows. The first top-level
  // line replaces it and ends the search.
  const std::vector<DumpLine> tree = test_support::read_dump_tree(dump);
  const DumpLine* chosen = nullptr;
  for (const DumpLine& line : tree) {
    if (!line.text.starts_with("MOB CompositionMob ")) continue;
    if (!chosen) chosen = &line;
    if (line.text.ends_with(" usage=Usage_TopLevel")) {
      chosen = &line;
      break;
    }
  }
  std::vector<TimelineMarker> markers;
  if (!chosen) return markers;
  // Only event slot lines are read. A rate that is not "num/den" with whole numbers on both sides
  // skips its whole slot.
  for (const DumpLine& slot : chosen->children) {
    if (!slot.text.starts_with("SLOT EventMobSlot ")) continue;
    const std::optional<std::string> rate = dump_field(slot.text, "rate");
    const std::size_t slash = rate ? rate->find('/') : std::string::npos;
    if (slash == std::string::npos) continue;
    const std::optional<std::int64_t> num = whole_number(rate->substr(0, slash));
    const std::optional<std::int64_t> den = whole_number(rate->substr(slash + 1));
    if (num && den) collect_markers(slot, Rational::of(*num, *den), markers);
  }
  // A stable sort on seconds keeps the dump's order among markers at the same time, which is the
  // order the reader gives them.
  std::stable_sort(markers.begin(), markers.end(),
                   [](const TimelineMarker& a, const TimelineMarker& b) { return a.sec < b.sec; });
  return markers;
}

// directory_iterator does not recurse, so the files under "real/broken" are not compared. Every
// .aaf here must have a dump beside it. The two lower bounds make sure the agreement is not won on
// files that hold no markers.
TEST(CorpusAafMarkers, AgreeWithTheIndependentDumps) {
  std::size_t files_with_markers = 0;
  std::size_t markers_seen = 0;
  for (const char* folder : {"real", "generated"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(kAafCorpus / folder)) {
      if (entry.path().extension() != ".aaf") continue;
      SCOPED_TRACE(entry.path().filename().string());
      const fs::path dump = test_support::dump_path(entry.path());
      ASSERT_TRUE(fs::exists(dump));
      const std::vector<TimelineMarker> expected = markers_in_dump(dump);
      EXPECT_EQ(read_aaf_markers(entry.path()), expected);
      files_with_markers += expected.empty() ? 0 : 1;
      markers_seen += expected.size();
    }
  }
  EXPECT_GE(files_with_markers, 8u);
  EXPECT_GE(markers_seen, 20u);
}

// The expected 60 s and 90 s lie 30 s apart, as do the timecodes 01:01:00:00 and 01:01:30:00 named
// in the two notes.
TEST(CorpusAafMarkers, ResolveMarkersAtTwentyFourFrames) {
  EXPECT_EQ(read_aaf_markers(kAafCorpus / "real" / "DR_Markers.aaf"),
            (std::vector<TimelineMarker>{
                {Rational(60), "This is a maker note.  Marker is at position 01:01:00:00, last 1 frame and its color is red."},
                {Rational(90),
                 "This is a maker note.  Marker is at position 01:01:30:00, last 10 frames and its color is purple."}}));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// An empty list writes nothing and returns 0. A negative position or a zero-numerator rate raises
// Error. The composition is the file's only mob, so the new slot is its second, after the one
// timeline slot.
TEST(AafMarkerSlot, EditUnitsLengthColourAndOwner) {
  TempDir dir;
  const fs::path path = dir / "m.aaf";
  {
    NewComposition nc(path, {1});
    EXPECT_EQ(write_aaf_marker_slot(nc.f, nc.comp, {}, aaf::StoredRational{25, 1}), 0u);
    EXPECT_THROW(write_aaf_marker_slot(nc.f, nc.comp, {{.position = -1}}, aaf::StoredRational{25, 1}), Error);
    EXPECT_THROW(write_aaf_marker_slot(nc.f, nc.comp, {{.position = 1}}, aaf::StoredRational{0, 1}), Error);
    EXPECT_EQ(nc.comp.objects("Slots").size(), 1u);  // nothing made by the refused calls
    const std::vector<AafMarker> markers = {
        {.position = 10, .length = 1, .comment = "A1 cue", .color = MarkerColor{41471, 12134, 6564}, .user = "ABC"},
        {.position = 29, .comment = "plain"},
    };
    EXPECT_EQ(write_aaf_marker_slot(nc.f, nc.comp, markers, aaf::StoredRational{30000, 1001}), 2u);
    nc.f.close();
  }
  const aaf::File f = aaf::File::open(path);
  const Object slot = f.mobs().at(0).objects("Slots").at(1);
  EXPECT_EQ(slot.class_name(), "EventMobSlot");
  EXPECT_EQ(slot.get<std::int64_t>("SlotID"), AAF_MARKER_SLOT_ID);
  EXPECT_EQ(slot.get<aaf::StoredRational>("EditRate"), (aaf::StoredRational{30000, 1001}));
  const std::vector<Object> got = slot.object("Segment").objects("Components");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].get<std::int64_t>("Position"), 10);
  EXPECT_EQ(got[0].get<std::int64_t>("Length"), 1);
  EXPECT_EQ(got[0].get<std::string>("Comment"), "A1 cue");
  // The user is stored twice: as the CommentMarkerUser property and as the _ATN_CRM_USER tagged
  // value in CommentMarkerAttributeList.
  EXPECT_EQ(got[0].get<std::string>("CommentMarkerUser"), "ABC");
  EXPECT_EQ(got[0].tagged_value("CommentMarkerAttributeList", "_ATN_CRM_USER"), aaf::Value("ABC"));
  EXPECT_EQ(got[0].value("CommentMarkerColor"),
            aaf::Value(aaf::Value::Record{{"red", 41471}, {"green", 12134}, {"blue", 6564}}));
  EXPECT_FALSE(got[1].has("Length"));
  EXPECT_FALSE(got[1].has("CommentMarkerColor"));
  // At 30000/1001 one edit unit is 1001/30000 s, so position 10 gives 10010/30000 = 1001/3000 s.
  EXPECT_EQ(read_aaf_markers(path), (std::vector<TimelineMarker>{{Rational::of(1001, 3000), "A1 cue"},
                                                                  {Rational::of(29 * 1001, 30000), "plain"}}));
}

}  // namespace
}  // namespace velmora
