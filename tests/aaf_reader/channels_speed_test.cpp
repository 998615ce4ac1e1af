// What a clip plays beyond its place: the one channel of a multichannel file
// that its master mob slot names, a speed change inside it, the editor's
// track names for unnamed slots and the clips a muted selector holds.
#include <gtest/gtest.h>

#include "fake_nodes.hpp"

namespace velmora::aaf_reader_internal {
namespace {

using namespace fake;

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

FakePtr composition(NodeList slots) {
  auto m = mob("CompositionMob", "timeline");
  m->usage = usage_top_level();
  m->slots_ = std::move(slots);
  return m;
}

FakePtr sound(FakePtr segment) {
  segment->kind = "Sound";
  return segment;
}

FakePtr numbered_slot(NodePtr segment, std::optional<std::int64_t> phys, std::optional<std::string> name = {}) {
  auto s = slot(std::move(segment), R(25), std::move(name));
  s->phys = phys;
  return s;
}

// A 6-channel movie as Media Composer links it: one file mob with a slot per
// channel, a master mob whose slot k (PhysicalTrackNumber k) plays channel k.
struct MultichannelMedia {
  FakePtr file_mob;
  std::vector<FakePtr> master_slots;
  FakePtr master;

  MultichannelMedia() {
    NodeList file_slots;
    for (int k = 1; k <= 6; ++k) {
      auto s = numbered_slot(sound(sequence({source_clip(1000)})), k);
      file_slots.push_back(s);
    }
    file_mob = mob("SourceMob", "movie", mob_id(7), descriptor("PCMDescriptor", {locator("file:///m/movie.mov")}),
                   file_slots);
    NodeList slots;
    for (int k = 1; k <= 6; ++k) {
      auto s = numbered_slot(source_clip(1000, 0, file_mob, file_slots[static_cast<std::size_t>(k - 1)]), k);
      master_slots.push_back(s);
      slots.push_back(s);
    }
    master = mob("MasterMob", "movie", mob_id(8), nullptr, slots);
  }
  FakePtr clip_of(int k, std::int64_t len = 50) const {
    return source_clip(len, 0, master, master_slots[static_cast<std::size_t>(k - 1)]);
  }
};

TEST(ClipChannel, TheMasterSlotsNumberIsTheChannelTheClipPlays) {
  const MultichannelMedia media;
  NodeList slots;
  for (int k = 1; k <= 6; ++k) slots.push_back(numbered_slot(sound(sequence({media.clip_of(k)})), k));
  const auto tracks = read_timeline({composition(slots)});
  ASSERT_EQ(tracks.size(), 6u);
  for (int k = 1; k <= 6; ++k) {
    const TimelineClip& clip = tracks[static_cast<std::size_t>(k - 1)].clips.at(0);
    EXPECT_EQ(clip.source_channel, k);
    EXPECT_EQ(clip.path, "/m/movie.mov");
    // The file mob's six sound slots say how many channels the file has.
    EXPECT_EQ(clip.media_channels, 6);
  }
}

TEST(ClipChannel, EveryChannelWhereNoOneIsNamed) {
  const MultichannelMedia media;
  // A combiner over channels 1 and 2 plays both (Premiere's stereo clip).
  auto stereo = op_group(OP_CHANNEL_COMBINER, "Audio Channel Combiner", {}, {media.clip_of(1), media.clip_of(2)}, 50);
  // A master slot without a number, and one that itself combines channels.
  auto plain_file = mob("SourceMob", "mono", mob_id(3), descriptor("PCMDescriptor", {locator("file:///m/a.wav")}),
                        {numbered_slot(sound(sequence({source_clip(100)})), std::nullopt)});
  auto unnumbered = numbered_slot(source_clip(100, 0, plain_file, plain_file->slots_.front()), std::nullopt);
  auto master_a = mob("MasterMob", "a", mob_id(4), nullptr, {unnumbered});
  auto combining = numbered_slot(
      op_group(OP_CHANNEL_COMBINER, "Audio Channel Combiner", {}, {media.clip_of(3), media.clip_of(4)}, 50), 3);
  auto master_b = mob("MasterMob", "b", mob_id(5), nullptr, {combining});
  // A clip that references the file mob directly passes no master mob.
  auto direct = source_clip(50, 0, media.file_mob, media.file_mob->slots_.front());

  const auto tracks = read_timeline({composition({
      numbered_slot(sound(sequence({stereo})), 1),
      numbered_slot(sound(sequence({source_clip(50, 0, master_a, unnumbered)})), 2),
      numbered_slot(sound(sequence({source_clip(50, 0, master_b, combining)})), 3),
      numbered_slot(sound(sequence({direct})), 4),
  })});
  ASSERT_EQ(tracks.size(), 4u);
  for (const auto& track : tracks) EXPECT_EQ(track.clips.at(0).source_channel, 0) << track.name;
  // A gain group around one channel's clip still plays that channel.
  auto gained = op_group(OP_MONO_GAIN, std::nullopt, {constant(0.5)}, {media.clip_of(5)}, 50);
  const auto one = read_timeline({composition({numbered_slot(sound(sequence({gained})), 1)})});
  EXPECT_EQ(one.at(0).clips.at(0).source_channel, 5);
  EXPECT_EQ(one.at(0).clips.at(0).gain, 0.5);
}

TEST(ClipChannel, DescriptorChannelsStateTheMediasWidth) {
  auto desc = descriptor("PCMDescriptor", {locator("file:///m/stereo.wav")});
  desc->channels = 2;
  auto file = mob("SourceMob", "s", mob_id(1), desc, {numbered_slot(sound(sequence({source_clip(10)})), 1)});
  auto master_slot = numbered_slot(source_clip(100, 0, file, file->slots_.front()), 2);
  auto master = mob("MasterMob", "m", mob_id(2), nullptr, {master_slot});
  const auto tracks =
      read_timeline({composition({numbered_slot(sound(sequence({source_clip(10, 0, master, master_slot)})), 1)})});
  EXPECT_EQ(tracks.at(0).clips.at(0).media_channels, 2);
  EXPECT_EQ(tracks.at(0).clips.at(0).source_channel, 2);
}

// SpeedRatio, Media Composer's motion-effect parameter.
const Auid kSpeedRatio = Auid::parse("72559a80-24d7-11d3-8a50-0050040ef7d2");
const Auid kMotionControl = Auid::parse("9d2ea890-0968-11d3-8a38-0050040ef7d2");
const Auid kAudioWarp = Auid::parse("f1db0f27-8d64-11d3-80df-006008143e6f");

TEST(ClipSpeedChange, TheClipKeepsItsPlaceAndCarriesTheSpeed) {
  struct Case {
    const char* what;
    FakePtr group;
    Rational dur, src;
    std::optional<ClipSpeed> speed;
  };
  // 30 fps media linked into a 25 fps sequence (as MC_Audio_Warp.aaf holds
  // it): the inner sequence counts 121 frames at 30 from frame 6514, the
  // group shows 100 frames at 25. Ratio 5/6 of the two rates: normal speed.
  auto linked = sequence({source_clip(121, 6514)}, "Sound");
  linked->len = 121;
  linked->mixmatch = R(30);
  // A clip played at 18 fps in a 24 fps sequence: 3 frames of media over 4
  // of timeline (linear_speed_effects.aaf).
  auto slow = source_clip(3, 12);
  // Twice as fast: ratio 1/2, 40 frames of media over 20.
  auto fast = source_clip(40, 100);
  auto reversed = source_clip(20, 100);
  auto no_ratio = source_clip(20, 100);
  const Case cases[] = {
      {"frame-rate conversion",
       op_group(kAudioWarp, "Audio Warp", {constant(5.0 / 6.0, kSpeedRatio)}, {linked}, 100), R(4), R(6514, 30),
       std::nullopt},
      {"slow motion", op_group(kMotionControl, "Motion Control", {constant(4.0 / 3.0, kSpeedRatio)}, {slow}, 4),
       R(4, 25), R(12, 25), ClipSpeed{R(3, 4), false}},
      {"fast", op_group(std::nullopt, "Speed", {constant(0.5, kSpeedRatio)}, {fast}, 20), R(20, 25), R(100, 25),
       ClipSpeed{R(2), false}},
      {"reversed", op_group(kMotionControl, "Motion Control", {constant(-1.0, kSpeedRatio)}, {reversed}, 20),
       R(20, 25), R(100, 25), ClipSpeed{}},
      {"no constant ratio", op_group(kMotionControl, "Motion Control", {}, {no_ratio}, 20), R(20, 25), R(100, 25),
       ClipSpeed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Between two clips, so a wrong length would move the next one.
    const auto tracks = read_timeline(
        {composition({numbered_slot(sound(sequence({source_clip(25), c.group, source_clip(25)})), 1)})});
    ASSERT_EQ(tracks.at(0).clips.size(), 3u);
    const TimelineClip& clip = tracks[0].clips[1];
    EXPECT_EQ(clip.start_sec, R(1));
    EXPECT_EQ(clip.dur_sec, c.dur);
    EXPECT_EQ(clip.src_off_sec, c.src);
    EXPECT_EQ(clip.speed, c.speed);
    EXPECT_EQ(tracks[0].clips[2].start_sec, R(1) + c.dur);
  }
  // A gain group around a speed group: both apply.
  auto inner = op_group(kMotionControl, "Motion Control", {constant(0.5, kSpeedRatio)}, {source_clip(40)}, 20);
  auto gain = op_group(OP_MONO_GAIN, std::nullopt, {constant(0.25)}, {inner}, 20);
  const auto tracks = read_timeline({composition({numbered_slot(sound(gain), 1)})});
  EXPECT_EQ(tracks.at(0).clips.at(0).gain, 0.25);
  EXPECT_EQ(tracks.at(0).clips.at(0).speed, ClipSpeed{R(2)});
  EXPECT_EQ(tracks.at(0).clips.at(0).dur_sec, R(20, 25));
}

TEST(TrackNames, UnnamedSlotsTakeTheEditorsTrackNumbers) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::int64_t>> numbers;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"numbered", {3, 1, 7}, {"A3", "A1", "A7"}},
      {"a number repeats", {1, 1, 2}, {"A1", "A2", "A3"}},
      {"a number missing", {2, std::nullopt, 4}, {"A1", "A2", "A3"}},
  };
  for (const auto& c : cases) {
    NodeList slots;
    for (const auto& n : c.numbers) slots.push_back(numbered_slot(sound(sequence({source_clip(10)})), n));
    // A named slot keeps its name.
    slots.push_back(numbered_slot(sound(sequence({source_clip(10)})), 9, "Dialog"));
    std::vector<std::string> names;
    for (const auto& t : read_timeline({composition(slots)})) names.push_back(t.name);
    auto want = c.names;
    want.push_back("Dialog");
    EXPECT_EQ(names, want) << c.what;
  }
}

TEST(MutedClips, ASelectorThatPlaysNothingHoldsMutedClips) {
  auto muted = make("Selector");
  muted->len = 30;
  muted->selected_ = filler(30);
  muted->alternates_ = NodeList{source_clip(30, 30), filler(30)};
  auto playing = make("Selector");
  playing->len = 30;
  playing->selected_ = source_clip(30);
  playing->alternates_ = NodeList{source_clip(30, 5)};
  // Its alternates are takes in reserve, not muted clips.
  EXPECT_EQ(muted_alternates(*playing), 0u);
  std::size_t count = 0;
  const auto tracks = composition_tracks(
      composition({numbered_slot(sound(sequence({filler(10), muted})), 1), numbered_slot(sound(muted), 2)}), &count);
  EXPECT_TRUE(tracks.empty());
  EXPECT_EQ(count, 2u);  // one in the sequence, one as a slot's segment
}

}  // namespace
}  // namespace velmora::aaf_reader_internal
