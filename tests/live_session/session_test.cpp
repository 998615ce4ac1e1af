// The builder's entry over in-memory timelines: tempo, time signature, the
// refusals before anything is written, ids, the report, cancellation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "tests/live_session/test_util.hpp"
#include "velmora/live_session/internal.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/mixer/mixer.hpp"
#include "velmora/validate/validate.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Result of one import: the clip count that create_new_session returns, the saved set loaded back
// from disk, and every line printed while it ran.
struct Imported {
  std::size_t clips = 0;
  pugi::xml_document doc;
  std::vector<std::string> lines;
  pugi::xml_node root() const { return doc.document_element(); }
};

// Imports the fake's timeline into dir/Project/Set.als.
Imported import(const FakeReaders& readers, const TempDir& dir, std::optional<double> bpm = 120.0,
                Features features = Features{}, std::optional<std::string> time_sig = std::nullopt,
                const std::string& input_name = "input.aaf", bool collect = false) {
  Imported out;
  // The capture stays alive through the whole call, so every report line, the first note included,
  // is caught before it is copied out.
  CapturedLines lines;
  // A missing signature is passed as empty text, which leaves the template's own signature
  // untouched (the 6/8 test checks this with an empty string).
  out.clips = create_new_session(
      readers, dir / input_name, dir / "Project" / "Set.als",
      {.bpm = bpm, .features = features, .time_sig = time_sig.value_or(""), .collect_media = collect});
  out.lines = lines.lines;
  // The set is read back from the file, so the tests check what was actually saved rather than a
  // tree held in memory.
  out.doc.reset(load_als(dir / "Project" / "Set.als"));
  return out;
}

// Fake readers whose timeline has one track named name, "A1" by default, holding the given clips.
FakeReaders one_track(std::vector<TimelineClip> clips, std::string name = "A1") {
  FakeReaders r;
  r.timeline.tracks.push_back(TimelineTrack{std::move(name), std::move(clips)});
  return r;
}

// Keeps only the track nodes from the index and track pairs that iter_audio_tracks returns, in set
// order.
std::vector<pugi::xml_node> new_tracks(const Imported& imp) {
  std::vector<pugi::xml_node> out;
  for (const auto& [i, t] : iter_audio_tracks(imp.root())) out.push_back(t);
  return out;
}

TEST(SessionEntry, TempoIsWrittenAsSixDigitsAndNotedWhenMissing) {
  struct Case {
    std::optional<double> bpm;
    const char* written;
    bool note;
  };
  // Missing tempo writes 120 and prints a note; 123.4567 is cut to six significant digits,
  // 123.457; 98.5 and 119.88 are written as given.
  for (const Case& c : {Case{std::nullopt, "120", true}, Case{98.5, "98.5", false}, Case{123.4567, "123.457", false},
                        Case{119.88, "119.88", false}}) {
    TempDir dir;
    const Imported imp = import(one_track({clip_at(Rational(0), Rational(1))}), dir, c.bpm);
    SCOPED_TRACE(c.written);
    // Every Tempo/Manual in the set, not just the first, must carry the written text.
    for (pugi::xml_node manual : find_all_path(imp.root(), ".//Tempo/Manual")) {
      EXPECT_STREQ(manual.attribute("Value").value(), c.written);
    }
    // The main track's one tempo event carries it too, or Live would play
    // the template's tempo.
    const auto main = find_path(imp.root(), ".//MainTrack");
    EXPECT_FALSE(has_tempo_automation(imp.root()));
    bool found = false;
    for (pugi::xml_node ev : find_all_path(main, ".//AutomationEnvelope/Automation/Events/FloatEvent")) {
      EXPECT_STREQ(ev.attribute("Value").value(), c.written);
      found = true;
    }
    EXPECT_TRUE(found);
    // The note must be the very first line, and only when no tempo was given.
    EXPECT_EQ(imp.lines.front() == "Note: no --bpm given, creating the session at 120 BPM.", c.note);
  }
}

TEST(SessionEntry, BeatsFollowTheTempoAsWrittenSoClipsStayOnTheGrid) {
  // At 123.4567 BPM the set says 123.457; a clip one hour in must read back
  // at exactly one hour at the set's own tempo.
  TempDir dir;
  // A one-second-long clip placed one hour in, at a tempo that is rounded when written.
  const Imported imp = import(one_track({clip_at(Rational(3600), Rational(2))}), dir, 123.4567);
  const pugi::xml_node clip = iter_audio_clips(new_tracks(imp).front()).front();
  // The beat position comes from the written tempo: 3600 s × 123.457 / 60 = 7407.42. The unrounded
  // 123.4567 would give about 7407.40, which would drift when read back.
  EXPECT_STREQ(clip.attribute("Time").value(), "7407.42");  // 3600 x 123.457 / 60
  // Reading the set back at its own tempo turns beats into samples; the offset and length must
  // land on exact sample counts.
  const auto tracks = collect_session_clips(imp.root(), *read_tempo(imp.root()), SR);
  EXPECT_EQ(tracks.front().clips.front().off, 3600 * SR);
  EXPECT_EQ(tracks.front().clips.front().dur, 2 * SR);
}

TEST(SessionEntry, RefusesWhatCannotBeBuiltBeforeWritingAnything) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negative, NaN and infinite tempos are each refused.
  for (double bpm : {0.0, -120.0, nan, inf}) {
    TempDir dir;
    FakeReaders r = one_track({clip_at(Rational(0), Rational(1))});
    // An embedded essence is listed so that extraction would have work to do; the next checks show
    // the refusal comes before any extraction folder or output folder is made.
    r.embedded.extracted[aaf::MobId{}] = dir / "x.wav";
    CapturedLines lines;
    EXPECT_THROW(create_new_session(r, dir / "in.aaf", dir / "P" / "S.als", {.bpm = bpm}), FatalInputError) << bpm;
    EXPECT_TRUE(r.extract_folders.empty());
    EXPECT_FALSE(fs::exists(dir / "P"));
  }
  // An existing set is never replaced.
  TempDir dir;
  // A file already stands at the output path.
  fs::create_directories(dir / "P");
  std::ofstream(dir / "P" / "S.als") << "mine";
  FakeReaders r = one_track({clip_at(Rational(0), Rational(1))});
  try {
    create_new_session(r, dir / "in.aaf", dir / "P" / "S.als", {.bpm = 120.0});
    FAIL() << "no error";
  } catch (const FatalInputError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("already exists"));
  }
  std::ifstream in(dir / "P" / "S.als");
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "mine");
  // After the refusal the folder still holds only that one file, so no temporary or partial file
  // is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "P"), fs::directory_iterator()), 1);
}

TEST(SessionEntry, TimeSignatureTextIsParsedOrRefusedWithTheUsersSentence) {
  struct Good {
    const char* text;
    int num, den;
  };
  // Accepted forms include a leading plus, spaces around the numbers and the slash, leading zeros,
  // the top numerator 99 and the smallest pair 1/1.
  for (const Good& g : {Good{"6/8", 6, 8}, Good{"+3/4", 3, 4}, Good{" 07 / 08 ", 7, 8}, Good{"99/32", 99, 32},
                        Good{"1/1", 1, 1}}) {
    EXPECT_EQ(live_session_internal::parse_time_sig(g.text), std::make_pair(g.num, g.den)) << g.text;
  }
  // Two tails: text that does not have the shape of a fraction, and a fraction whose numbers fall
  // outside the allowed values.
  const std::string format = " (expected e.g. 4/4)";
  const std::string range = " (numerator 1-99, denominator 1/2/4/8/16/32)";
  struct Bad {
    const char* text;
    std::string message;
  };
  // The user's text is quoted in single quotes, or in double quotes when it holds a single quote
  // and no double quote. Backslashes are doubled, a tab shows as \t, and with both quote kinds a
  // single quote is escaped. A denominator such as 6 fails the range rule, not the shape rule.
  for (const Bad& b : {Bad{"4", "'4'" + format}, Bad{"4/4/4", "'4/4/4'" + format}, Bad{"four/4", "'four/4'" + format},
                       Bad{"4.0/4", "'4.0/4'" + format}, Bad{"0/4", "'0/4'" + range}, Bad{"100/4", "'100/4'" + range},
                       Bad{"4/6", "'4/6'" + range}, Bad{"it's", "\"it's\"" + format},
                       Bad{"a\\b'\"", "'a\\\\b\\'\"'" + format}, Bad{"\t3", "'\\t3'" + format}}) {
    try {
      live_session_internal::parse_time_sig(b.text);
      ADD_FAILURE() << b.text;
    } catch (const FatalInputError& e) {
      // Each message is the fixed prefix followed by the quoted text and its tail.
      EXPECT_EQ(e.what(), "Invalid time signature: " + b.message);
    }
  }
}

TEST(SessionEntry, TimeSignatureReachesEverySignatureOfTheSet) {
  TempDir dir;
  // Two clips are given so that the check sees a signature in each clip, not only one.
  const Imported imp = import(one_track({clip_at(Rational(0), Rational(1)), clip_at(Rational(2), Rational(1))}), dir,
                              120.0, Features{}, "6/8");
  const auto sigs = find_all_path(imp.root(), ".//RemoteableTimeSignature");
  ASSERT_EQ(sigs.size(), 2u);  // one in each clip
  for (pugi::xml_node sig : sigs) {
    EXPECT_EQ(get_val(sig, "Numerator"), "6");
    EXPECT_EQ(get_val(sig, "Denominator"), "8");
  }
  // The song's own signature: 6/8 is 5 + 99 x 3.
  EXPECT_EQ(get_val(find_path(imp.root(), ".//MainTrack"), ".//Mixer/TimeSignature/Manual"), "302");
  EXPECT_THAT(imp.lines, ::testing::Contains("Time signature: 6/8."));

  TempDir dir2;
  // Empty text changes nothing. 201 is 3 + 99 × 2, the template's 4/4 in the same encoding as 302,
  // and no "Time signature" line is printed.
  const Imported untouched = import(one_track({clip_at(Rational(0), Rational(1))}), dir2, 120.0, Features{}, "");
  EXPECT_EQ(get_val(find_path(untouched.root(), ".//MainTrack"), ".//Mixer/TimeSignature/Manual"), "201");
  EXPECT_THAT(untouched.lines, ::testing::Not(::testing::Contains(::testing::StartsWith("Time signature"))));

  // A template without any signature takes a valid one silently.
  pugi::xml_document bare;
  bare.load_string("<Ableton><Tracks/></Ableton>");
  // A tree with no signature elements is neither refused nor changed; the call returns 0.
  EXPECT_EQ(live_session_internal::write_time_signature(bare.document_element(), 3, 4), 0u);
}

TEST(SessionEntry, FirstFreePointeeIdAfterTheDonorIsDetached) {
  struct Case {
    const char* xml;
    std::int64_t expected;
  };
  // The largest Id outside the donor is 411; NextPointeeId decides when it
  // is higher; the donor's own ids (900) no longer count.
  const std::string set = "<Tracks><ReturnTrack Id=\"2\"><X><AutomationTarget Id=\"411\"/></X></ReturnTrack>";
  const std::string donor = "<AudioTrack Id=\"8\"><MainSequencer><Sample><ArrangerAutomation><Events>"
                            "<AudioClip Id=\"0\"/></Events></ArrangerAutomation></Sample></MainSequencer>"
                            "<Pointee Id=\"900\"/></AudioTrack>";
  // NextPointeeId 500 is above 411 and wins. At 300, empty or "x", the result is the largest other
  // id plus one, 412.
  for (const auto& [next, expected] : std::vector<std::pair<std::string, std::int64_t>>{
           {"500", 500}, {"300", 412}, {"", 412}, {"x", 412}}) {
    pugi::xml_document doc;
    doc.load_string(("<Ableton><LiveSet><NextPointeeId Value=\"" + next + "\"/>" + set + donor +
                     "</Tracks></LiveSet></Ableton>")
                        .c_str());
    pugi::xml_node tracks = find_path(doc.document_element(), ".//Tracks");
    // The donor track is removed before the call, as the builder does, so its Pointee 900 must not
    // raise the result.
    tracks.remove_child(tracks.child("AudioTrack"));
    EXPECT_EQ(next_pointee_id(doc.document_element()).first, expected) << next;
  }
  pugi::xml_document empty;
  empty.load_string("<Ableton><Tracks/></Ableton>");
  // With no ids and no NextPointeeId the first free pointee id is 1.
  EXPECT_EQ(next_pointee_id(empty.document_element()).first, 1);
}

TEST(SessionEntry, TrackIdsFollowTheLargestIdOfTheTracks) {
  struct Case {
    const char* xml;
    std::int64_t expected;
  };
  // Result is the largest parseable Id among the children of Tracks plus one: 9 gives 10, none
  // gives 1. "x" is skipped, " 4 " parses with its spaces and gives 5, and -5 gives -4, with no
  // floor at 1.
  for (const Case& c : {Case{"<Tracks><ReturnTrack Id=\"7\"/><ReturnTrack Id=\"9\"/><MainTrack/></Tracks>", 10},
                        Case{"<Tracks/>", 1}, Case{"<Tracks><A Id=\"x\"/><B Id=\" 4 \"/></Tracks>", 5},
                        Case{"<Tracks><A Id=\"-5\"/></Tracks>", -4}}) {
    pugi::xml_document doc;
    doc.load_string(c.xml);
    EXPECT_EQ(live_session_internal::first_free_track_id(doc.document_element()), c.expected) << c.xml;
  }
}

TEST(SessionEntry, NewTracksGetConsecutiveIdsNamesAndFreshPointeeIds) {
  TempDir dir;
  FakeReaders r;
  // The first track has an empty name, so the builder must make one up.
  r.timeline.tracks = {TimelineTrack{"", {clip_at(Rational(0), Rational(1))}},
                       TimelineTrack{"Dialog", {clip_at(Rational(0), Rational(1))}}};
  const Imported imp = import(r, dir);
  const auto tracks = new_tracks(imp);
  ASSERT_EQ(tracks.size(), 2u);
  // Once the donor is detached the template's tracks are its two return
  // tracks, Ids 2 and 3.
  const std::int64_t id0 = *parse_whole(tracks[0].attribute("Id").value());
  EXPECT_EQ(id0, 4);
  EXPECT_EQ(*parse_whole(tracks[1].attribute("Id").value()), 5);
  // An unnamed track is called "Track" followed by its Id plus one, so Id 4 gives "Track 5", both
  // in the name helper and in Name/UserName.
  EXPECT_EQ(track_name(tracks[0], ""), "Track " + std::to_string(id0 + 1));
  EXPECT_EQ(get_val(tracks[0], "Name/UserName"), "Track " + std::to_string(id0 + 1));
  EXPECT_EQ(track_name(tracks[1], ""), "Dialog");

  std::vector<std::int64_t> ids;
  for (pugi::xml_node t : tracks) {
    // Collects every pointee-like Id of the new tracks in document order, skipping elements whose
    // Id is empty.
    for_each_element(t, [&](pugi::xml_node el) {
      const std::string_view tag = el.name();
      if ((tag.ends_with("Target") || tag == "Pointee") && *el.attribute("Id").value()) {
        ids.push_back(*parse_whole(el.attribute("Id").value()));
      }
    });
  }
  ASSERT_FALSE(ids.empty());
  // The ids form one unbroken increasing run across both tracks, so each copy of the donor is
  // renumbered from where the previous copy stopped.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[0] + static_cast<std::int64_t>(i));
  EXPECT_GE(ids[0], 1);
  // NextPointeeId is left one past the last id handed out.
  EXPECT_EQ(*parse_whole(*get_val(imp.root(), ".//NextPointeeId")), ids.back() + 1);
}

TEST(SessionEntry, SetsPassTheValidatorWhateverTheNumberOfTracks) {
  // Zero tracks covers a set with no audio track at all; 25 covers many copies of the donor.
  for (int n : {0, 1, 3, 25}) {
    TempDir dir;
    FakeReaders r;
    for (int t = 0; t < n; ++t) {
      r.timeline.tracks.push_back(TimelineTrack{fmt_g(t),
                                                {clip_at(Rational(0), Rational(1)), clip_at(Rational(1), Rational(2))}});
    }
    // One marker has an empty name, so an unnamed locator must also pass the validator.
    r.markers = {TimelineMarker{Rational(1), "A"}, TimelineMarker{Rational(5), ""}};
    const Imported imp = import(r, dir);
    EXPECT_EQ(validate_als(dir / "Project" / "Set.als", true), std::vector<std::string>{}) << n;
    // Each track holds two clips, so the returned count is twice the track count.
    EXPECT_EQ(imp.clips, static_cast<size_t>(2 * n));
    EXPECT_EQ(iter_audio_tracks(imp.root()).size(), static_cast<size_t>(n));
    // New tracks stand before the return tracks.
    bool seen_return = false;
    // Walks the children of Tracks in order; once a ReturnTrack is seen, no AudioTrack may follow.
    for (pugi::xml_node child : find_path(imp.root(), ".//Tracks").children()) {
      if (std::string_view(child.name()) == "ReturnTrack") seen_return = true;
      if (std::string_view(child.name()) == "AudioTrack") {
        EXPECT_FALSE(seen_return);
      }
    }
  }
}

TEST(SessionEntry, CancelledImportWritesNoSet) {
  // Cancelled before the first track.
  TempDir dir;
  CancelToken token;
  // The token is cancelled before the call, so the import must stop before any track is written.
  token.cancel();
  FakeReaders r = one_track({clip_at(Rational(0), Rational(1))});
  CapturedLines lines;
  EXPECT_THROW(create_new_session(r, dir / "in.aaf", dir / "P" / "S.als", {.bpm = 120.0, .token = &token}),
               ConversionCancelled);
  EXPECT_FALSE(fs::exists(dir / "P" / "S.als"));

  // Cancelled while the timeline is taken in: the next track ends it.
  class CancellingReaders : public FakeReaders {
   public:
    CancelToken* token = nullptr;
    EmbeddedEssences extract_embedded(const fs::path& in, const fs::path& folder) const override {
      token->cancel();
      return FakeReaders::extract_embedded(in, folder);
    }
  };
  TempDir dir2;
  CancelToken token2;
  CancellingReaders r2;
  r2.token = &token2;
  r2.timeline.tracks = {TimelineTrack{"A", {clip_at(Rational(0), Rational(1))}}};
  // The import stops at the next track and throws ConversionCancelled instead of finishing.
  EXPECT_THROW(create_new_session(r2, dir2 / "in.aaf", dir2 / "P" / "S.als", {.bpm = 120.0, .token = &token2}),
               ConversionCancelled);
  EXPECT_FALSE(fs::exists(dir2 / "P" / "S.als"));
}

TEST(SessionReport, LinesComeInOrderAndTheReportFileHoldsThem) {
  TempDir dir;
  // The clip points to a file that does not exist, which brings out the warning about offline
  // clips.
  FakeReaders r = one_track({clip_at(Rational(0), Rational(1), "/nowhere/a.wav")});
  r.timeline.notes = {"NOTE: reader note one.", "WARNING: reader note two."};
  // Two per-channel files on the clip bring out the multi-mono warning.
  r.timeline.tracks.front().clips.front().channel_files = 2;
  // No tempo is given, so the tempo note heads the report.
  const Imported imp = import(r, dir, std::nullopt);
  const std::vector<std::string> expected = {
      "Note: no --bpm given, creating the session at 120 BPM.",
      "NOTE: reader note one.",
      "WARNING: reader note two.",
      "WARNING: 1 clip(s) reference separate per-channel files (multi-mono, e.g. Avid A1/A2) \u2014 only the first "
      "channel was imported. Bounce/interleave the audio to a single multichannel file before exporting the AAF to "
      "keep all channels.",
      "Markers: 0 timeline marker(s) imported as locators.",
      "Clip gain: 0 clip(s) with gain applied.",
      "Fades: 0 clip(s) with fade(s) applied.",
      // The timeline names no producer.
      "Pan: no pan data in this AAF.",
      "WARNING: 1 clip(s) reference audio that could not be found \u2014 these clips will be offline in Live. Put "
      "the source files next to the AAF (same file names) so they relink, then convert again.",
      "New session: 1 clip(s) on 1 track(s), 120 BPM -> " + (dir / "Project" / "Set.als").string(),
      "Note: the new session contains no devices or mixer presets. Live re-analyzes the audio files on first open.",
      "Report: Set Report.txt",
  };
  // The whole report is compared line for line, so order matters: tempo note, reader notes,
  // warnings, feature counts, the summary, then the report name.
  EXPECT_EQ(imp.lines, expected);
  EXPECT_TRUE(fs::is_directory(dir / "Project" / "Ableton Project Info"));
  std::ifstream report(dir / "Project" / "Set Report.txt");
  std::stringstream text;
  text << report.rdbuf();
  // The report file holds every printed line except the last one, which only names the report.
  for (size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_THAT(text.str(), ::testing::HasSubstr(expected[i]));
  EXPECT_THAT(text.str(), ::testing::Not(::testing::HasSubstr("Report: ")));
}

TEST(SessionReport, PanLineIsWordedByTheInputKind) {
  const std::string aaf_line = "Pan: no pan data in this AAF.";
  // The extension is compared without regard to case, so "IN.AAF" gets the AAF wording; each XML
  // form gets the source-timeline wording.
  for (const auto& [name, aaf] : std::vector<std::pair<std::string, bool>>{
           {"in.aaf", true}, {"IN.AAF", true}, {"in.xml", false}, {"in.fcpxml", false}, {"in.fcpxmld", false}}) {
    TempDir dir;
    const Imported imp =
        import(one_track({clip_at(Rational(0), Rational(1))}), dir, 120.0, Features{}, std::nullopt, name);
    EXPECT_EQ(std::any_of(imp.lines.begin(), imp.lines.end(),
                          [&](const std::string& l) { return l.starts_with(aaf_line); }),
              aaf)
        << name;
    if (!aaf) {
      EXPECT_THAT(imp.lines, ::testing::Contains("Pan: no pan data in the source timeline.")) << name;
    }
  }
}

TEST(SessionReport, TempoOfTheClosingLine) {
  // The closing line uses the same six-digit text as the set: 123.456789 prints as 123.457, and
  // 92.5 stays as it is.
  for (const auto& [bpm, text] : std::vector<std::pair<double, std::string>>{{92.5, "92.5"}, {123.456789, "123.457"}}) {
    TempDir dir;
    const Imported imp = import(one_track({clip_at(Rational(0), Rational(1))}), dir, bpm);
    EXPECT_THAT(imp.lines, ::testing::Contains(::testing::HasSubstr("track(s), " + text + " BPM -> ")));
  }
}

TEST(Dispatcher, KindsLabelsAndOneReaderPerFormat) {
  struct Case {
    const char* path;
    const char* kind;
    const char* label;
  };
  for (const Case& c : {Case{"a.aaf", "aaf", "AAF composition"}, Case{"A.AAF", "aaf", "AAF composition"},
                        Case{"a.xml", "xml", "Premiere / Final Cut Pro 7 XML"},
                        Case{"a.fcpxml", "fcpxml", "FCPXML document"}, Case{"b/a.FCPXMLD/", "fcpxml", "FCPXML bundle"}}) {
    EXPECT_EQ(readers::kind(c.path), c.kind) << c.path;
    EXPECT_EQ(readers::source_label(c.path), c.label) << c.path;
  }
  EXPECT_THAT(readers::IMPORT_EXTS, ::testing::ElementsAre(".aaf", ".xml", ".fcpxml", ".fcpxmld"));
  // Each interchange reader refuses a missing file. There are no colours, nothing embedded is
  // extracted and no media folder is created for these formats.
  for (const char* path : {"x.xml", "x.fcpxml", "x.fcpxmld"}) {
    // Each interchange format goes to its own reader, which refuses a file that is not there.
    EXPECT_THROW(readers::read_timeline(path), Error) << path;
    EXPECT_EQ(readers::read_colors(path), std::nullopt);
    TempDir dir;
    EXPECT_TRUE(readers::extract_embedded(path, dir / "media").extracted.empty());
    EXPECT_FALSE(fs::exists(dir / "media"));
  }
  // A file that is no AAF is refused by the AAF reader with its own error.
  TempDir dir;
  std::ofstream(dir / "not.aaf") << "plain text";
  // A file named .aaf that holds plain text is refused by the AAF reader itself.
  EXPECT_THROW(readers::read_timeline(dir / "not.aaf"), std::exception);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {


// Clips are written as text, not built as elements: the saved set is still
// exactly what our serialiser writes for the tree it loads back as (names
// with markup, gains, fades and colours in the values), and the locators
// take ids past every id in the file, the clips' own included, though one
// track holds more clips than the set has pointees.
TEST(SessionEntry, ClipsWrittenAsTextAreTheSetsOwnSerialisedForm) {
  TempDir dir;
  FakeReaders r;
  std::vector<TimelineClip> clips;
  // 2500 clips on one track, which is more than the set has pointees. File names with & and < test
  // escaping; every fifth clip gets a quoted name, every fourth a gain of 0.5 and every sixth a
  // fade-in.
  for (int i = 0; i < 2500; ++i) {
    TimelineClip c = clip_at(Rational(i), Rational(1, 2), (dir / ("a&b <" + std::to_string(i % 3) + ">.wav")).string(),
                        Rational(i % 7, 10), i % 5 == 0 ? std::optional<std::string>("\"Take\" & <1>") : std::nullopt);
    if (i % 4 == 0) c.gain = 0.5;
    if (i % 6 == 0) c.fade_in_sec = Rational(1, 10);
    clips.push_back(std::move(c));
  }
  r.timeline.tracks.push_back(TimelineTrack{"Dialog & FX", std::move(clips)});
  r.timeline.tracks.push_back(TimelineTrack{"B", {clip_at(Rational(3), Rational(1))}});
  r.markers = {{Rational(2), "Cue <1>"}};
  {
    testing::CapturedLines quiet;
    // 2500 clips on the first track plus 1 on the second gives 2501.
    ASSERT_EQ(create_new_session(r, dir / "in.aaf", dir / "Project" / "Set.als", {.bpm = 120.0}), 2501u);
  }
  const fs::path set = dir / "Project" / "Set.als";
  const std::string saved = read_als_bytes(set);
  const pugi::xml_document doc = load_als(set);
  // Serialising the loaded tree again must give back the saved bytes exactly, so the text written
  // for clips matches what the serialiser would write.
  EXPECT_TRUE(serialize_als(doc.document_element()) == saved);

  const auto tracks = iter_audio_tracks(doc.document_element());
  ASSERT_EQ(tracks.size(), 2u);
  const auto first = iter_audio_clips(tracks[0].second);
  ASSERT_EQ(first.size(), 2500u);
  // Clip ids count up from 0 within the track, so the last of 2500 is 2499.
  EXPECT_STREQ(first[2499].attribute("Id").value(), "2499");
  // Clip 0 is a multiple of 5, so it carries the quoted name, read back unescaped.
  EXPECT_EQ(get_val(first[0], "Name"), "\"Take\" & <1>");
  // Clip 4 is a multiple of 4, so it carries the 0.5 gain.
  EXPECT_EQ(get_val(first[4], "SampleVolume"), "0.5");

  std::int64_t largest = 0;
  for_each_element(doc.document_element(), [&](pugi::xml_node el) {
    // Locators are skipped, so largest covers every other Id, clip ids up to 2499 included.
    if (std::strcmp(el.name(), "Locator") == 0) return;
    if (const auto id = parse_whole(el.attribute("Id").value())) largest = std::max(largest, *id);
  });
  const pugi::xml_node locator = find_path(doc.document_element(), ".//Locators/Locator");
  ASSERT_TRUE(locator);
  // The locator's id lies above every other id, including clip ids that exceed the set's pointee
  // count.
  EXPECT_GT(*parse_whole(locator.attribute("Id").value()), largest);
  EXPECT_GT(*parse_whole(*get_val(doc.document_element(), ".//NextPointeeId")), largest);
  EXPECT_EQ(validate_als(set, true), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
