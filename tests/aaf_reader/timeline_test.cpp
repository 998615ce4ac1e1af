#include <gtest/gtest.h>

#include "fake_nodes.hpp"

namespace velmora::aaf_reader_internal {
namespace {

using namespace fake;

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

FakePtr composition(std::string name, bool top_level, NodeList slots = {}) {
  auto m = mob("CompositionMob", std::move(name));
  if (top_level) m->usage = usage_top_level();
  m->slots_ = std::move(slots);
  return m;
}

FakePtr sound_sequence(NodeList components) { return sequence(std::move(components), "Sound"); }

TEST(CompositionChoice, TopLevelFirstElseFirstComposition) {
  const auto master = mob("MasterMob", "m");
  const auto a = composition("a", false), b = composition("b", true), c = composition("c", true);
  auto other_usage = composition("sub", false);
  other_usage->usage = Auid::parse("0d010102-0101-0500-060e-2b3404010101");  // Usage_SubClip
  auto unreadable = composition("unreadable", true);
  unreadable->broken = {"usage"};
  struct Case {
    const char* what;
    NodeList mobs;
    NodePtr chosen;
  };
  const Case cases[] = {
      {"a usage that cannot be read is not top-level", {unreadable, a, b}, b},
      {"... but still a composition", {unreadable, a}, unreadable},
      {"only the second is top-level", {master, a, b}, b},
      {"no usage codes: the first in stored order", {master, a, composition("a2", false)}, a},
      {"another usage counts as none", {other_usage, a}, other_usage},
      {"two top-level: the first", {a, c, b}, c},
      {"none", {master, mob("SourceMob", "s")}, nullptr},
      {"empty file", {}, nullptr},
  };
  for (const auto& cs : cases) EXPECT_EQ(choose_composition(cs.mobs), cs.chosen) << cs.what;
}

TEST(TimelineReader, NoCompositionIsFatal) {
  try {
    read_timeline({mob("MasterMob", "m"), mob("SourceMob", "s")});
    FAIL() << "no error";
  } catch (const FatalInputError& e) {
    EXPECT_STREQ(e.what(), "No timeline (CompositionMob) found in the AAF.");
  }
  EXPECT_TRUE(read_video({mob("MasterMob", "m")}).empty());
}

TEST(TimelineReader, KeepsSoundSlotsThatYieldClipsInSlotOrder) {
  auto timecode = make("Timecode");
  timecode->kind = "Timecode";
  timecode->len = 100;
  auto picture = sequence({source_clip(100)}, "Picture");
  auto markers = slot(sequence({make("DescriptiveMarker")}, "DescriptiveMetadata"), R(25), "M", "EventMobSlot");
  auto fillers_only = sound_sequence({filler(100)});
  auto lower_case = sequence({source_clip(10)}, "sound");
  auto no_kind = sequence({source_clip(10)});
  auto essence_group = make("EssenceGroup");
  essence_group->kind = "Sound";
  essence_group->choices_ = NodeList{source_clip(10)};
  const auto comp = composition(
      "c", true,
      {slot(timecode, R(25)), slot(picture, R(25), "V1"), slot(sound_sequence({source_clip(50)}), R(25), "A1"),
       slot(fillers_only, R(25), "A0"), slot(sound_sequence({}), R(25), "empty"),
       slot(sound_sequence({filler(25), source_clip(25)}), R(25), "A2"), markers, slot(lower_case, R(25), "low"),
       slot(no_kind, std::nullopt, std::nullopt), slot(essence_group, R(25), "EG"), slot(nullptr, R(25), "bare"),
       slot(sound_sequence({source_clip(10)}), R(25), "static", "StaticMobSlot")});
  const auto tracks = read_timeline({comp});
  std::vector<std::string> names;
  for (const auto& t : tracks) names.push_back(t.name);
  // The unnamed slot takes its place among the sound slots (sixth): the
  // slots carry no track numbers.
  EXPECT_EQ(names, (std::vector<std::string>{"A1", "A2", "low", "A6"}));
  EXPECT_EQ(tracks[1].clips.at(0).start_sec, R(1));
  // Without an edit rate: 25 units a second.
  EXPECT_EQ(tracks[3].clips.at(0).dur_sec, R(10, 25));
}

TEST(TimelineReader, EditRates) {
  struct Case {
    std::optional<Rational> rate;
    Rational seconds_of_48_units;
  };
  const Case cases[] = {
      {std::nullopt, R(48, 25)},
      {R(0), R(48, 25)},
      {R(-24), R(48, 25)},  // a negative rate would put every clip before the start
      {R(48000), R(1, 1000)},
      {R(30000, 1001), R(48 * 1001, 30000)},
      // Limited to denominators up to 1000000.
      {Rational(mpz_class(1), mpz_class("3000000")) + R(24), R(48) / R(24)},
  };
  for (const auto& c : cases) {
    const auto tracks = read_timeline({composition("c", false, {slot(sound_sequence({source_clip(48)}), c.rate)})});
    EXPECT_EQ(tracks.at(0).clips.at(0).dur_sec, c.seconds_of_48_units);
  }
}

TEST(TimelineReader, LoneClipInASlot) {
  // Edit rate 24, a source clip of 96 starting 48 into its source.
  auto tracks = read_timeline({composition("c", true, {slot(source_clip(96, 48), R(24), "A1")})});
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].clips.size(), 1u);
  const TimelineClip& c = tracks[0].clips[0];
  EXPECT_EQ(c.start_sec, R(0));
  EXPECT_EQ(c.dur_sec, R(4));
  EXPECT_EQ(c.src_off_sec, R(2));

  // A gain group around a source clip; a zero-length clip still makes a track.
  auto sc = source_clip(100, 0);
  sc->fade_in = 25;
  auto group = op_group(OP_MONO_GAIN, std::nullopt, {constant(0.5)}, {sc}, 100);
  group->kind = "Sound";
  tracks = read_timeline({composition("c", true, {slot(group, R(25)), slot(source_clip(0), R(25))})});
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].clips[0].gain, 0.5);
  EXPECT_EQ(tracks[0].clips[0].fade_in_sec, R(1));
  EXPECT_EQ(tracks[1].clips[0].dur_sec, R(0));

  // A missing start is 0; a start that cannot be read ends the reading.
  auto no_start = source_clip(10);
  EXPECT_EQ(read_timeline({composition("c", true, {slot(no_start, R(25))})})[0].clips[0].src_off_sec, R(0));
  auto bad_start = source_clip(10, 5);
  bad_start->broken = {"start"};
  EXPECT_THROW(read_timeline({composition("c", true, {slot(bad_start, R(25))})}), aaf::Error);
  // A slot that cannot be read ends the reading too.
  auto bad_slot = slot(sound_sequence({source_clip(10)}), R(25));
  bad_slot->broken = {"segment"};
  EXPECT_THROW(read_timeline({composition("c", true, {bad_slot})}), aaf::Error);
}

TEST(TimelineReader, TrackGroupAroundASequence) {
  // Media Composer wraps a track's sequence in a pan group (and may wrap
  // that in a gain group): every clip of the sequence is a clip of the
  // track, with the groups' pan and gain.
  auto sequence_of_two = sound_sequence({source_clip(25), filler(25), source_clip(50, 10)});
  sequence_of_two->len = 100;
  auto panned = op_group(OP_MONO_PAN, "Audio Pan", {constant(0.75, P_PAN)}, {sequence_of_two}, 100);
  auto gained = op_group(OP_MONO_GAIN, "Audio Gain", {constant(0.5)}, {panned}, 100);
  gained->kind = "Sound";
  const auto tracks = read_timeline({composition("c", true, {slot(gained, R(25), "A1")})});
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].clips.size(), 2u);
  EXPECT_EQ(tracks[0].clips[1].start_sec, R(2));
  EXPECT_EQ(tracks[0].clips[1].dur_sec, R(2));
  EXPECT_EQ(tracks[0].clips[1].src_off_sec, R(10, 25));
  for (const auto& c : tracks[0].clips) {
    EXPECT_EQ(c.pan, 0.75);
    EXPECT_EQ(c.gain, 0.5);
  }
  // A group around a group of fillers only yields no track.
  auto gaps = sound_sequence({filler(100)});
  auto empty = op_group(OP_MONO_PAN, "Audio Pan", {}, {gaps}, 100);
  EXPECT_TRUE(read_timeline({composition("c", true, {slot(empty, R(25))})}).empty());
}

// --- Picture track

FakePtr media_clip(std::int64_t len, std::int64_t start, const char* url) {
  auto file = mob("SourceMob", std::nullopt, mob_id(9), descriptor("CDCIDescriptor", {locator(url)}));
  return source_clip(len, start, file, slot(filler(1)));
}

TEST(PictureReader, LoneClipExactTimes) {
  auto clip = media_clip(240, 48, "file:///media/video%20clip.mov");
  clip->kind = "Picture";
  clip->fade_in = 10;
  const auto clips = read_video({composition("c", true, {slot(clip, R(24000, 1001))})});
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].start_sec, R(0));
  EXPECT_EQ(clips[0].dur_sec, R(1001, 100));
  EXPECT_EQ(clips[0].src_off_sec, R(1001, 500));
  EXPECT_EQ(clips[0].path, "/media/video clip.mov");
  EXPECT_EQ(clips[0].name, "video clip");
  EXPECT_EQ(clips[0].media_key, media_key(mob_id(9)));
  EXPECT_EQ(clips[0].fade_in_sec, R(0));  // no fades for a lone picture clip
}

TEST(PictureReader, GroupAroundASequence) {
  // The clips of a sequence inside a one-input group, not one clip made of
  // the first clip's media stretched over the slot.
  auto inner = sequence({media_clip(10, 0, "file:///a.mov"), filler(5), media_clip(20, 3, "file:///b.mov")}, "Picture");
  inner->len = 35;
  auto group = op_group(std::nullopt, "Picture Effect", {}, {inner}, 35);
  group->kind = "Picture";
  const auto clips = read_video({composition("c", true, {slot(group, R(25))})});
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[1].start_sec, R(15, 25));
  EXPECT_EQ(clips[1].src_off_sec, R(3, 25));
  EXPECT_EQ(clips[1].path, "/b.mov");
}

TEST(PictureReader, SlotsScopesAndPaths) {
  const auto pic = [](NodeList components) { return sequence(std::move(components), "Picture"); };
  auto no_path = pic({source_clip(10)});
  auto with_path = pic({media_clip(10, 0, "file:///a.mov"), source_clip(5), media_clip(10, 0, "file:///c.mov")});
  auto scope = make("NestedScope");
  scope->kind = "Picture";
  scope->scope_slots_ = NodeList{no_path, with_path};
  auto broken_scope = make("NestedScope");
  broken_scope->kind = "Picture";
  broken_scope->broken = {"scope_slots"};
  auto lower = pic({media_clip(10, 0, "file:///lower.mov")});
  lower->kind = "picture";
  auto sound = sequence({media_clip(10, 0, "file:///s.wav")}, "Sound");

  auto clips = read_video({composition(
      "c", true,
      {slot(sound, R(25)), slot(lower, R(25)), slot(broken_scope, R(25)), slot(scope), slot(pic({media_clip(7, 0,
                                                                                                    "file:///late.mov")}))})});
  // The nested scope's second sequence; the clip without a path dropped.
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].path, "/a.mov");
  EXPECT_EQ(clips[1].path, "/c.mov");
  EXPECT_EQ(clips[1].start_sec, R(15, 25));
  EXPECT_TRUE(read_video({composition("c", true, {slot(sound, R(25))})}).empty());
}

}  // namespace
}  // namespace velmora::aaf_reader_internal
