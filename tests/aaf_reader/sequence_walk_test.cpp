#include <gtest/gtest.h>

#include "fake_nodes.hpp"

namespace velmora::aaf_reader_internal {
namespace {

using namespace fake;

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }
const Rational k25 = R(25);

// What a test expects of one clip; unset fields are not checked.
struct Want {
  Rational start, dur;
  Rational fade_in = Rational(0), fade_out = Rational(0);
  bool from_crossfade = false;
  Rational pre = Rational(0), post = Rational(0);
};

void expect_clips(const std::vector<TimelineClip>& got, const std::vector<Want>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << what << ", clip " << i);
    EXPECT_EQ(got[i].start_sec, want[i].start);
    EXPECT_EQ(got[i].dur_sec, want[i].dur);
    EXPECT_EQ(got[i].fade_in_sec, want[i].fade_in);
    EXPECT_EQ(got[i].fade_out_sec, want[i].fade_out);
    EXPECT_EQ(got[i].from_crossfade, want[i].from_crossfade);
    EXPECT_EQ(got[i].xfade_pre_sec, want[i].pre);
    EXPECT_EQ(got[i].xfade_post_sec, want[i].post);
  }
}

// A sequence of components and the clips its walk gives at 25 units a second.
struct Case {
  const char* what;
  NodeList components;
  std::vector<Want> want;
};

TEST(SequenceWalk, PlacesClipsFadesAndCrossfades) {
  // Edit rate 25: 25 units a second.
  const Case cases[] = {
      {"gap between clips", {source_clip(100), filler(50), source_clip(100)}, {{R(0), R(4)}, {R(6), R(4)}}},
      // Zone 3.2..4 s. Live plays a crossfade before the later clip's start,
      // so the clips meet at the zone's end whatever the cut point: A keeps
      // its place with the zone as its fade-out, B starts at 4 s playing its
      // media from the zone's start.
      {"crossfade with cut point",
       {source_clip(100), transition(20, 8), source_clip(100)},
       {{.start = R(0), .dur = R(4), .fade_out = R(4, 5), .from_crossfade = true},
        {.start = R(4), .dur = R(16, 5), .from_crossfade = true, .pre = R(4, 5)}}},
      {"crossfade without cut point",
       {source_clip(100), transition(20), source_clip(100)},
       {{.start = R(0), .dur = R(4), .fade_out = R(4, 5), .from_crossfade = true},
        {.start = R(4), .dur = R(16, 5), .from_crossfade = true, .pre = R(4, 5)}}},
      {"crossfade with cut point 0",
       {source_clip(100), transition(20, 0), source_clip(100)},
       {{.start = R(0), .dur = R(4), .fade_out = R(4, 5), .from_crossfade = true},
        {.start = R(4), .dur = R(16, 5), .from_crossfade = true, .pre = R(4, 5)}}},
      {"crossfade with cut point at the end",
       {source_clip(100), transition(20, 20), source_clip(100)},
       {{.start = R(0), .dur = R(4), .fade_out = R(4, 5), .from_crossfade = true},
        {.start = R(4), .dur = R(16, 5), .from_crossfade = true, .pre = R(4, 5)}}},
      {"odd zone",
       {source_clip(100), transition(21), source_clip(100)},
       {{.start = R(0), .dur = R(4), .fade_out = R(21, 25), .from_crossfade = true},
        {.start = R(4), .dur = R(79, 25), .from_crossfade = true, .pre = R(21, 25)}}},
      {"fade-in after a gap",
       {filler(50), transition(25), source_clip(100)},
       {{.start = R(1), .dur = R(4), .fade_in = R(1)}}},
      {"fade-out at the end", {source_clip(100), transition(25)}, {{.start = R(0), .dur = R(4), .fade_out = R(1)}}},
      {"fade-out too long for the clip",
       {source_clip(10), transition(25), filler(10)},
       {{.start = R(0), .dur = R(2, 5)}}},
      {"fade-in too long for the clip",
       {filler(50), transition(25), source_clip(10)},
       {{.start = R(1), .dur = R(2, 5)}}},
      {"two transitions: fade-out, then fade-in",
       {source_clip(100), transition(20), transition(30), source_clip(100)},
       {{.start = R(0), .dur = R(4), .fade_out = R(4, 5)}, {.start = R(2), .dur = R(4), .fade_in = R(6, 5)}}},
      {"zero-length transition", {source_clip(100), transition(0, 0), source_clip(100)}, {{R(0), R(4)}, {R(4), R(4)}}},
      {"lone transition", {transition(10)}, {}},
      {"gaps only", {filler(10), transition(5), filler(10)}, {}},
      {"empty sequence", {}, {}},
      // A fade-in waits for the next clip only: a gap in between drops it.
      {"pending fade-in dropped by a zero-length clip",
       {filler(50), transition(25), source_clip(0), source_clip(100)},
       {{.start = R(1), .dur = R(0)}, {.start = R(1), .dur = R(4)}}},
      {"pending fade-in does not reach past a gap",
       {filler(50), transition(25), source_clip(100), filler(10), source_clip(100)},
       {{.start = R(1), .dur = R(4), .fade_in = R(1)}, {.start = R(27, 5), .dur = R(4)}}},
      // AAF forbids a leading transition; the clip after it starts early.
      {"sequence starting with a transition",
       {transition(25), source_clip(100)},
       {{.start = R(-1), .dur = R(4), .fade_in = R(1)}}},
  };
  for (const auto& c : cases) expect_clips(walk_sequence(*sequence(c.components), k25), c.want, c.what);
}

TEST(SequenceWalk, OverlapWhenTheOutgoingClipDeclines) {
  // A (10 units) is shorter than the zone (20 units): neither clip is
  // folded and they overlap by the zone.
  const auto clips = walk_sequence(*sequence({filler(50), source_clip(10), transition(20, 8), source_clip(100)}), k25);
  expect_clips(clips, {{R(2), R(2, 5)}, {R(8, 5), R(4)}}, "declined");
}

// When the incoming clip cannot be folded, the outgoing one is put back
// without the crossfade's fade-out, so that it plays at full level to its end.
TEST(SequenceWalk, OutgoingClipRestoredWhenIncomingIsNotFolded) {
  const std::vector<Want> incoming_short = {{R(0), R(4)}, {R(16, 5), R(1, 5)}};
  expect_clips(walk_sequence(*sequence({source_clip(100), transition(20, 8), source_clip(5)}), k25), incoming_short,
               "incoming shorter than its side of the zone");
  const std::vector<Want> incoming_empty = {{R(0), R(4)}, {R(16, 5), R(0)}};
  expect_clips(walk_sequence(*sequence({source_clip(100), transition(20, 8), source_clip(0)}), k25), incoming_empty,
               "incoming of length 0");
  // The restored clip still takes part in a later crossfade.
  const auto clips = walk_sequence(
      *sequence({source_clip(100), transition(20, 8), source_clip(5), source_clip(100), transition(10), source_clip(50)}),
      k25);
  ASSERT_EQ(clips.size(), 4u);
  EXPECT_FALSE(clips[0].from_crossfade);
  EXPECT_TRUE(clips[2].from_crossfade);
  EXPECT_TRUE(clips[3].from_crossfade);
}

TEST(SequenceWalk, ClipsCarryMediaSourceOffsetGainAndOwnFades) {
  auto file = mob("SourceMob", std::nullopt, mob_id(2), descriptor("PCMDescriptor", {locator("file:///m/a.wav")}));
  auto master = mob("MasterMob", "Voice", mob_id(1));
  auto sc = source_clip(100, 48, master, slot(source_clip(100, 0, file, slot(filler(1)))));
  sc->fade_in = 12;
  sc->fade_out = 6;
  auto wrapped = op_group(OP_MONO_GAIN, std::nullopt, {constant(0.5)}, {sc}, 100);
  const auto clips = walk_sequence(*sequence({filler(24), wrapped}), R(24));
  ASSERT_EQ(clips.size(), 1u);
  const TimelineClip& c = clips[0];
  EXPECT_EQ(c.start_sec, R(1));
  EXPECT_EQ(c.dur_sec, R(100, 24));
  EXPECT_EQ(c.src_off_sec, R(2));
  EXPECT_EQ(c.name, "Voice");
  EXPECT_EQ(c.path, "/m/a.wav");
  EXPECT_EQ(c.media_key, media_key(mob_id(2)));
  EXPECT_EQ(c.channel_files, 1);
  EXPECT_EQ(c.gain, 0.5);
  EXPECT_EQ(c.fade_in_sec, R(1, 2));
  EXPECT_EQ(c.fade_out_sec, R(1, 4));
  EXPECT_FALSE(c.from_crossfade);

  // A transition's fade replaces the clip's own.
  const auto faded = walk_sequence(*sequence({filler(24), transition(24), wrapped}), R(24));
  EXPECT_EQ(faded[0].fade_in_sec, R(1));
  EXPECT_EQ(faded[0].fade_out_sec, R(1, 4));
}

TEST(SequenceWalk, EssenceGroupsAreClips) {
  auto inner = source_clip(10, 5);
  inner->fade_in = 5;
  auto group = make("EssenceGroup");
  group->len = 40;
  group->choices_ = NodeList{inner};
  const auto clips = walk_sequence(*sequence({filler(30), group}), k25);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].start_sec, R(30, 25));
  EXPECT_EQ(clips[0].dur_sec, R(40, 25));
  EXPECT_EQ(clips[0].src_off_sec, R(5, 25));
  EXPECT_EQ(clips[0].fade_in_sec, R(5, 25));
}

FakePtr with_len(FakePtr node, std::int64_t len) {
  node->len = len;
  return node;
}
NodePtr gain_group(NodeList params, NodeList inputs, std::int64_t len) {
  return op_group(OP_MONO_GAIN, "Audio Gain", std::move(params), std::move(inputs), len);
}
NodePtr pan_group(NodeList params, NodeList inputs, std::int64_t len) {
  return op_group(OP_MONO_PAN, "Audio Pan", std::move(params), std::move(inputs), len);
}

TEST(SequenceWalk, SequencesInsideGroupsAndSequencesAreWalked) {
  // Clips and transitions inside a nested sequence are placed from where the
  // sequence starts; a transition outside leads into or out of its clips.
  const Case cases[] = {
      {"bare sequence",
       {source_clip(50), with_len(sequence({source_clip(25), filler(25), source_clip(25)}), 75), source_clip(50)},
       {{R(0), R(2)}, {R(2), R(1)}, {R(4), R(1)}, {R(5), R(2)}}},
      // Premiere's and Media Composer's dissolves into and out of filler.
      {"pan group around a sequence with fades and a crossfade",
       {filler(25), pan_group({constant(0.25, P_PAN)},
                              {with_len(sequence({filler(25), transition(25), source_clip(100), transition(20, 8),
                                                  source_clip(100), transition(25)}),
                                        180)},
                              180)},
       {{.start = R(1), .dur = R(4), .fade_in = R(1), .fade_out = R(4, 5), .from_crossfade = true},
        {.start = R(5), .dur = R(16, 5), .fade_out = R(1), .from_crossfade = true, .pre = R(4, 5)}}},
      {"crossfade into a track group's first clip",
       {source_clip(100), transition(20, 8), pan_group({}, {with_len(sequence({source_clip(100)}), 100)}, 100)},
       {{.start = R(0), .dur = R(4), .fade_out = R(4, 5), .from_crossfade = true},
        {.start = R(4), .dur = R(16, 5), .from_crossfade = true, .pre = R(4, 5)}}},
      // The nested sequence ends in a gap: the transition after it leads
      // from that gap into the next clip.
      {"transition after a nested gap",
       {with_len(sequence({source_clip(50), filler(50)}), 100), transition(20), source_clip(100)},
       {{R(0), R(2)}, {.start = R(16, 5), .dur = R(4), .fade_in = R(4, 5)}}},
      // A combiner of two inputs is one clip, whatever its inputs are.
      {"combiner of sequences",
       {op_group(OP_CHANNEL_COMBINER, "Audio Channel Combiner", {},
                 {sequence({source_clip(50)}), sequence({source_clip(50)})}, 50)},
       {{R(0), R(2)}}},
  };
  for (const auto& c : cases) expect_clips(walk_sequence(*sequence(c.components), k25), c.want, c.what);

  // Sequences nested deeper than six levels are one clip.
  NodePtr deep = with_len(sequence({source_clip(10), source_clip(10)}), 20);
  for (int i = 0; i < 7; ++i) deep = with_len(sequence({deep}), 20);
  EXPECT_EQ(walk_sequence(*sequence({deep}), k25).size(), 1u);
}

TEST(SequenceWalk, TrackGroupsGiveEveryClipTheirGainAndPan) {
  // Premiere 23.5 (PR_Audio_Pan-noBTM.aaf): a pan group of 1/4 around the
  // track's sequence; the last clip has a gain group of its own.
  const auto mono = [](NodeList params, std::int64_t len) {
    return gain_group(std::move(params), {source_clip(len)}, len);
  };
  auto track = sequence({source_clip(48), filler(27), source_clip(48), filler(27), mono({constant(1.0)}, 48)});
  auto clips = walk_sequence(*track, k25, {pan_group({constant(0.25, P_PAN)}, {track}, 198)});
  ASSERT_EQ(clips.size(), 3u);
  for (const auto& c : clips) EXPECT_EQ(c.pan, 0.25);
  EXPECT_EQ(clips[2].start_sec, R(6));
  EXPECT_FALSE(clips[0].gain);
  EXPECT_EQ(clips[2].gain, 1.0);

  // A constant track gain multiplies each clip's own; the clip's own pan
  // yields to the track's.
  auto nested = with_len(sequence({mono({constant(0.5)}, 100), pan_group({constant(0.9, P_PAN)}, {source_clip(100)}, 100)}), 200);
  clips = walk_sequence(*sequence({gain_group({constant(0.5)}, {pan_group({constant(0.1, P_PAN)}, {nested}, 200)}, 200)}), k25);
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].gain, 0.25);
  EXPECT_EQ(clips[1].gain, 0.5);
  EXPECT_EQ(clips[0].pan, 0.1);
  EXPECT_EQ(clips[1].pan, 0.1);

  // A track gain curve from 1 down to 0 over 200 units, starting 25 in: each
  // clip takes the stretch above it, times its own curve.
  auto curved = with_len(sequence({source_clip(100), mono({varying({{0.5, 0.5}})}, 100)}), 200);
  clips = walk_sequence(*sequence({filler(25), gain_group({varying({{0, 1}, {1, 0}})}, {curved}, 200)}), k25);
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].start_sec, R(1));
  EXPECT_EQ(clips[0].gain_points, (std::vector<ClipKeyframe>{{0, 1}, {1, 0.5}}));
  EXPECT_EQ(clips[1].gain_points, (std::vector<ClipKeyframe>{{0, 0.25}, {0.5, 0.125}, {1, 0}}));
  EXPECT_FALSE(clips[0].gain || clips[1].gain);
}

// A component that, whenever its length is read, counts the components
// before it that are still held by anyone.
struct Probe final : Fake {
  std::vector<std::weak_ptr<const Node>> earlier;
  mutable int still_held = 0;
  using Fake::Fake;
  std::optional<std::int64_t> length() const override {
    for (const auto& w : earlier) still_held += w.expired() ? 0 : 1;
    return Fake::length();
  }
};

TEST(SequenceWalk, LetsEachComponentGoOnceRead) {
  auto probe = std::make_shared<Probe>("SourceClip");
  probe->len = 50;
  NodeList components = {source_clip(50), transition(10, 5), source_clip(50), filler(25),
                         op_group(OP_MONO_GAIN, std::nullopt, {constant(0.5)}, {source_clip(40)}, 40), probe};
  for (std::size_t i = 0; i + 1 < components.size(); ++i) probe->earlier.push_back(components[i]);
  const auto seq = sequence(std::move(components), "Sound");
  seq->gives_components = true;

  const auto clips = walk_sequence(*seq, k25);
  EXPECT_EQ(probe->still_held, 0);
  // What the walk kept of them is all there.
  expect_clips(clips,
               {{.start = R(0), .dur = R(2), .fade_out = R(2, 5), .from_crossfade = true},
                {.start = R(2), .dur = R(8, 5), .from_crossfade = true, .pre = R(2, 5)},
                {.start = R(23, 5), .dur = R(8, 5)},
                {.start = R(31, 5), .dur = R(2)}},
               "released");
  EXPECT_EQ(clips[2].gain, 0.5);
}

TEST(Curves, UnderAClipAndMultiplied) {
  // Points (0, 0), (1/2, 1/2), (1, 1) over 120000 units from 0; clips of
  // 48000, 48000 and 24000 (full_4096.aaf, A2).
  const TimelineCurve pan{Rational(0), Rational(120000), {{0, 0}, {0.5, 0.5}, {1, 1}}};
  EXPECT_EQ(curve_under_clip(pan, Rational(0), 48000), (std::vector<ClipKeyframe>{{0, 0}, {1, 0.4}}));
  EXPECT_EQ(curve_under_clip(pan, Rational(48000), 48000),
            (std::vector<ClipKeyframe>{{0, 0.4}, {0.25, 0.5}, {1, 0.8}}));
  EXPECT_EQ(curve_under_clip(pan, Rational(96000), 24000), (std::vector<ClipKeyframe>{{0, 0.8}, {1, 1}}));
  // Held before the first point and after the last; unsorted points sorted;
  // a clip of no length or an empty curve gives none.
  const TimelineCurve late{Rational(100), Rational(100), {{1, 0.75}, {0.5, 0.25}}};
  EXPECT_EQ(curve_under_clip(late, Rational(0), 100), (std::vector<ClipKeyframe>{{0, 0.25}, {1, 0.25}}));
  EXPECT_EQ(curve_under_clip(late, Rational(250), 50), (std::vector<ClipKeyframe>{{0, 0.75}, {1, 0.75}}));
  EXPECT_TRUE(curve_under_clip(late, Rational(0), 0).empty());
  EXPECT_TRUE(curve_under_clip({Rational(0), Rational(10), {}}, Rational(0), 10).empty());
  // Products at every position of either curve.
  EXPECT_EQ(multiply_curves({{0, 1}, {1, 0}}, {{0.5, 0.5}}), (std::vector<ClipKeyframe>{{0, 0.5}, {0.5, 0.25}, {1, 0}}));
  EXPECT_EQ(multiply_curves({}, {{0, 2}}), (std::vector<ClipKeyframe>{{0, 2}}));
}

TEST(SequenceWalk, LenientReadsAndFatalOnes) {
  // Unreadable cut point, start and fades count as 0.
  auto t = transition(20, 8);
  t->broken = {"cut"};
  auto a = source_clip(100, 30);
  a->broken = {"start", "fade_in", "fade_out"};
  const auto clips = walk_sequence(*sequence({a, t, source_clip(100)}), k25);
  EXPECT_EQ(clips[0].src_off_sec, R(0));
  EXPECT_TRUE(clips[0].from_crossfade);
  EXPECT_EQ(clips[0].fade_out_sec, R(4, 5));  // the zone, whatever the cut
  EXPECT_EQ(clips[0].fade_in_sec, R(0));

  // A length that cannot be read ends the walk.
  auto unreadable = source_clip(10);
  unreadable->broken = {"length"};
  EXPECT_THROW(walk_sequence(*sequence({unreadable}), k25), aaf::Error);

  // A negative length is damaged input, never a negative position.
  for (const NodePtr& bad : {NodePtr(source_clip(-5)), NodePtr(filler(-5)), NodePtr(transition(-5))}) {
    try {
      walk_sequence(*sequence({source_clip(10), bad, source_clip(10)}), k25);
      ADD_FAILURE() << "no error";
    } catch (const FatalInputError& e) {
      EXPECT_EQ(std::string(e.what()), "Negative length (-5) on a " + std::string(bad->class_name()) + " in the AAF.");
    }
  }
}

TEST(ClipFades, FromTheSourceClip) {
  auto sc = source_clip(100);
  sc->fade_in = 12;
  sc->fade_out = 6;
  const auto f = clip_fades(op_group(std::nullopt, "x", {}, {sc}), R(24));
  EXPECT_EQ(f.fade_in, R(1, 2));
  EXPECT_EQ(f.fade_out, R(1, 4));
  const auto none = clip_fades(source_clip(100), R(24));
  EXPECT_EQ(none.fade_in, R(0));
  EXPECT_EQ(none.fade_out, R(0));
  EXPECT_EQ(clip_fades(filler(3), R(24)).fade_in, R(0));
}

}  // namespace
}  // namespace velmora::aaf_reader_internal
