// The track planner, the clip keyframes and the quantiser, over the cases
// that decide how Live's clips become a linear track.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "velmora/core/core.hpp"
#include "velmora/set_export/internal.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace set_export_internal;

// A clip of the planner's input: positions and lengths in samples at 48 kHz.
struct In {
  // Start of the clip on the track, in samples at 48 kHz. In the cases, an entry that keeps its
  // whole length reports this as its off.
  std::int64_t off;
  // Length on the track in samples. The planner shortens it to the next clip's start when the next
  // clip overlaps. For example, {0, 48000} followed by {24000, ...} gives dur 24000 and trimmed.
  std::int64_t dur;
  // Source offset in seconds, turned into the entry's src in samples with halves rounded to even.
  // For example, 2.5/48000 gives 2 and 3.5/48000 gives 4. For the clip after a meeting, it is also
  // the media before the cut that limits a crossfade.
  double src_sec = 0;
  // The fades and the crossfade pre-roll are all given in seconds. A fade of exactly 0.01 s (480
  // samples) is dropped as click protection, but a crossfade of 0.004 s (192 samples) is kept.
  double fade_in = 0;
  double fade_out = 0;
  double xfade_pre = 0;
  // A real path by default. The no-media case passes std::nullopt, so that clip takes part in no
  // crossfade.
  std::optional<std::string> path = "/m/a.wav";
  // In the stretched case, src still follows src_sec (1.0 s gives 48000), and the clip enters no
  // crossfade even when it meets one.
  bool stretched = false;
};

// Builds the DeliveredClip the planner reads, with the name fixed to "c". The three fade fields
// are assigned after the aggregate initialisation.
DeliveredClip make_clip(const In& in) {
  DeliveredClip c{.off = in.off, .dur = in.dur, .path = in.path, .name = "c", .src_off_sec = in.src_sec,
                  .stretched = in.stretched};
  c.fade_in_sec = in.fade_in;
  c.fade_out_sec = in.fade_out;
  c.xfade_pre_sec = in.xfade_pre;
  return c;
}

// An entry as expected, written down from the rules for each case.
struct Out {
  // Expected entry. Fields left unset stand for zero: no source offset, no fades.
  std::int64_t off, dur, src = 0, fi = 0, fo = 0;
  // Set on the earlier entry of a crossfade. In the cases, the first value equals the next entry's
  // x_before, and the second is the later clip's fade-in in samples (2400 for a 0.05 s fade pair).
  // It is 0 for a Live crossfade.
  std::optional<CrossfadeSplit> x_after{};
  // Length in samples of the crossfade that ends where this entry starts. It is 0 when none does.
  std::int64_t x_before = 0;
  // trimmed means the next clip cut this one short. clamped means its fades were shortened to fit
  // its length. wide is set in the cases only on entries entered by a Live crossfade, never by a
  // fade pair.
  bool trimmed = false, clamped = false, wide = false;
};

struct Case {
  const char* name;
  std::vector<In> clips;
  std::vector<Out> plan;
  // Features{} unless a case passes kNoCrossfades or kNoFades.
  Features features{};
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Planner : public ::testing::TestWithParam<Case> {};

TEST_P(Planner, PlansTheTrack) {
  const Case& c = GetParam();
  std::vector<DeliveredClip> clips;
  // The clips stay in this local vector for the whole test because each plan entry's clip pointer
  // must point into it (checked below). Growing the vector after plan_track would move the
  // records.
  for (const In& in : c.clips) clips.push_back(make_clip(in));
  const TrackPlan plan = plan_track(clips, c.features);
  // An ASSERT, so a plan of the wrong size ends the case before the loop indexes c.plan past its
  // end.
  ASSERT_EQ(plan.size(), c.plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // Tags each failed field with the entry index so a mismatch in a chain of clips can be
    // located.
    SCOPED_TRACE("entry " + std::to_string(i));
    const PlanEntry& got = plan[i];
    const Out& want = c.plan[i];
    EXPECT_EQ(got.off, want.off);
    EXPECT_EQ(got.dur, want.dur);
    EXPECT_EQ(got.src, want.src);
    EXPECT_EQ(got.fade_in, want.fi);
    EXPECT_EQ(got.fade_out, want.fo);
    EXPECT_EQ(got.x_after, want.x_after);
    EXPECT_EQ(got.x_before, want.x_before);
    EXPECT_EQ(got.overlap_trimmed, want.trimmed);
    EXPECT_EQ(got.fades_clamped, want.clamped);
    EXPECT_EQ(got.x_wide, want.wide);
    EXPECT_GE(got.clip - clips.data(), 0);  // the caller's record, not a copy
  }
}

// Only the named flag differs from a default Features.
const Features kNoCrossfades{.crossfades = false};
const Features kNoFades{.fades = false};

INSTANTIATE_TEST_SUITE_P(
    Cases, Planner,
    ::testing::Values(
        Case{"empty", {}, {}},
        // Overlaps: the later clip wins where it starts.
        Case{"partial overlap", {{0, 48000}, {24000, 48000}},
             {{.off = 0, .dur = 24000, .trimmed = true}, {.off = 24000, .dur = 48000}}},
        Case{"partial overlap trims the fade-out and caps the fade-in",
             {{0, 48000, 0, 0.75, 0.1}, {24000, 48000}},
             {{.off = 0, .dur = 24000, .fi = 24000, .trimmed = true}, {.off = 24000, .dur = 48000}}},
        Case{"same start: the later clip wins", {{0, 48000}, {0, 1000}}, {{.off = 0, .dur = 1000}}},
        Case{"chain of three, only the last entry compared", {{0, 48000}, {5000, 1000}, {5500, 100}},
             {{.off = 0, .dur = 5000, .trimmed = true}, {.off = 5000, .dur = 500, .trimmed = true},
              {.off = 5500, .dur = 100}}},
        Case{"a clip swallowed by the next two", {{1000, 100}, {1000, 50}, {1000, 10}}, {{.off = 1000, .dur = 10}}},
        // Fades: click protection is dropped, halves round to even.
        Case{"fades of exactly 0.01 s are click protection", {{0, 48000, 0, 0.01, 0.01}}, {{.off = 0, .dur = 48000}}},
        Case{"a fade of 0.0101 s is 484.8 samples: 485", {{0, 48000, 0, 0.0101, 0.005}},
             {{.off = 0, .dur = 48000, .fi = 485}}},
        Case{"fades longer than the clip: the fade-out gives way", {{0, 1000, 0, 800.0 / 48000, 600.0 / 48000}},
             {{.off = 0, .dur = 1000, .fi = 800, .fo = 200, .clamped = true}}},
        Case{"a fade-in longer than the clip takes all of it", {{0, 1000, 0, 1200.0 / 48000, 600.0 / 48000}},
             {{.off = 0, .dur = 1000, .fi = 1000, .fo = 0, .clamped = true}}},
        Case{"fades off", {{0, 1000, 0, 0.5, 0.5}}, {{.off = 0, .dur = 1000}}, kNoFades},
        Case{"a source offset of half a sample rounds to even", {{0, 100, 2.5 / 48000}, {100, 100, 3.5 / 48000}},
             {{.off = 0, .dur = 100, .src = 2}, {.off = 100, .dur = 100, .src = 4}}, kNoCrossfades},
        // Live crossfades: the earlier clip's fade-out, played before the cut
        // over the later clip's pre-roll; limited by that pre-roll, the later
        // clip's media and the earlier clip.
        Case{"Live crossfade as long as the earlier clip's fade-out",
             {{0, 10000, 0, 0, 0.01}, {10000, 5000, 2000.0 / 48000, 0.1, 0, 0.02}},
             {{.off = 0, .dur = 10000, .x_after = CrossfadeSplit{480, 0}},
              {.off = 10000, .dur = 5000, .src = 2000, .x_before = 480, .wide = true}}},
        Case{"Live crossfade limited by the later clip's pre-roll",
             {{0, 10000, 0, 0, 0.1}, {10000, 5000, 2000.0 / 48000, 0.1, 0, 0.01}},
             {{.off = 0, .dur = 10000, .x_after = CrossfadeSplit{480, 0}},
              {.off = 10000, .dur = 5000, .src = 2000, .x_before = 480, .wide = true}}},
        Case{"Live crossfade limited by the later clip's media",
             {{0, 10000, 0, 0, 0.1}, {10000, 5000, 300.0 / 48000, 0, 0, 0.01}},
             {{.off = 0, .dur = 10000, .x_after = CrossfadeSplit{300, 0}},
              {.off = 10000, .dur = 5000, .src = 300, .x_before = 300, .wide = true}}},
        Case{"Live crossfade limited by the earlier clip", {{0, 500, 0, 0, 0.1}, {500, 5000, 6000.0 / 48000, 0, 0, 0.1}},
             {{.off = 0, .dur = 500, .x_after = CrossfadeSplit{500, 0}},
              {.off = 500, .dur = 5000, .src = 6000, .x_before = 500, .wide = true}}},
        Case{"Live's short click-protection crossfades are kept",
             {{0, 10000, 0, 0, 0.004}, {10000, 5000, 2000.0 / 48000, 0, 0, 0.004}},
             {{.off = 0, .dur = 10000, .x_after = CrossfadeSplit{192, 0}},
              {.off = 10000, .dur = 5000, .src = 2000, .x_before = 192, .wide = true}}},
        Case{"crossfade state without a fade-out before it: no crossfade, fades stay",
             {{0, 10000}, {10000, 5000, 2000.0 / 48000, 0.05, 0, 0.01}},
             {{.off = 0, .dur = 10000}, {.off = 10000, .dur = 5000, .src = 2000, .fi = 2400}}},
        Case{"no media before the later clip: no crossfade, fades stay",
             {{0, 10000, 0, 0, 0.1}, {10000, 5000, 0, 0.05, 0, 0.01}},
             {{.off = 0, .dur = 10000, .fo = 4800}, {.off = 10000, .dur = 5000, .fi = 2400}}},
        Case{"a Live crossfade leaves room for the earlier clip's fade-in",
             {{0, 1000, 0, 800.0 / 48000, 0.1}, {1000, 5000, 2000.0 / 48000, 0, 0, 0.01}},
             {{.off = 0, .dur = 1000, .fi = 800, .x_after = CrossfadeSplit{200, 0}, .clamped = true},
              {.off = 1000, .dur = 5000, .src = 2000, .x_before = 200, .wide = true}}},
        Case{"a Live crossfade leaves room for a received fade-pair crossfade",
             {{0, 10000, 0, 0, 0.1}, {10000, 1000, 1000.0 / 48000, 800.0 / 48000, 0.1}, {11000, 5000, 2000.0 / 48000, 0, 0, 0.01}},
             {{.off = 0, .dur = 10000, .x_after = CrossfadeSplit{1000, 800}},
              {.off = 10000, .dur = 1000, .src = 1000, .x_after = CrossfadeSplit{200, 0}, .x_before = 1000, .clamped = true},
              {.off = 11000, .dur = 5000, .src = 2000, .x_before = 200, .wide = true}}},
        // Fade pairs: a fade-out meeting a fade-in.
        Case{"fade pair", {{0, 10000, 0, 0, 0.1}, {10000, 10000, 1000.0 / 48000, 0.05}},
             {{.off = 0, .dur = 10000, .x_after = CrossfadeSplit{1000, 2400}},
              {.off = 10000, .dur = 10000, .src = 1000, .x_before = 1000}}},
        Case{"fade pair without media before the later clip stays two fades",
             {{0, 10000, 0, 0, 0.1}, {10000, 10000, 0, 0.05}},
             {{.off = 0, .dur = 10000, .fo = 4800}, {.off = 10000, .dur = 10000, .fi = 2400}}},
        Case{"crossfades off: fades stay fades", {{0, 10000, 0, 0, 0.1}, {10000, 10000, 1000.0 / 48000, 0.05, 0, 0.01}},
             {{.off = 0, .dur = 10000, .fo = 4800}, {.off = 10000, .dur = 10000, .src = 1000, .fi = 2400}},
             kNoCrossfades},
        Case{"fades off: Live crossfades still, fade pairs never",
             {{0, 10000, 0, 0, 0.1}, {10000, 10000, 1000.0 / 48000, 0.05, 0, 0.01}, {20000, 100, 1000.0 / 48000}},
             {{.off = 0, .dur = 10000, .x_after = CrossfadeSplit{480, 0}},
              {.off = 10000, .dur = 10000, .src = 1000, .x_before = 480, .wide = true},
              {.off = 20000, .dur = 100, .src = 1000}},
             kNoFades},
        Case{"a one-sample gap prevents any crossfade", {{0, 10000, 0, 0, 0.1}, {10001, 10000, 1000.0 / 48000, 0.05, 0, 0.01}},
             {{.off = 0, .dur = 10000, .fo = 4800}, {.off = 10001, .dur = 10000, .src = 1000, .fi = 2400}}},
        Case{"a trimmed entry starts no crossfade", {{0, 20000}, {10000, 10000, 1000.0 / 48000, 0, 0, 0.01}},
             {{.off = 0, .dur = 10000, .trimmed = true}, {.off = 10000, .dur = 10000, .src = 1000}}},
        Case{"a stretched clip plays from where its markers start it and takes part in no crossfade",
             {{0, 10000, 0, 0, 0.1}, {10000, 10000, 1.0, 0.05, 0, 0.01, "/m/a.wav", true}},
             {{.off = 0, .dur = 10000, .fo = 4800}, {.off = 10000, .dur = 10000, .src = 48000, .fi = 2400}}},
        Case{"a clip without media takes part in no crossfade",
             {{0, 10000, 0, 0, 0.1}, {10000, 10000, 1000.0 / 48000, 0.05, 0, 0.01, std::nullopt}},
             {{.off = 0, .dur = 10000, .fo = 4800}, {.off = 10000, .dur = 10000, .src = 1000, .fi = 2400}}},
        Case{"a chain of crossfades",
             {{0, 10000, 0, 0, 0.01}, {10000, 10000, 1000.0 / 48000, 0, 0.005, 0.01}, {20000, 10000, 960.0 / 48000, 0, 0, 0.01}},
             {{.off = 0, .dur = 10000, .x_after = CrossfadeSplit{480, 0}},
              {.off = 10000, .dur = 10000, .src = 1000, .x_after = CrossfadeSplit{240, 0}, .x_before = 480, .wide = true},
              {.off = 20000, .dur = 10000, .src = 960, .x_before = 240, .wide = true}}}),
    [](const ::testing::TestParamInfo<Case>& param_info) {
      // gtest accepts only letters, digits and underscores in parameter names. So "same start: the
      // later clip wins" becomes "same_start__the_later_clip_wins", with the colon and the space
      // both replaced.
      std::string name;
      // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
      for (const char ch : std::string(param_info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// A looped clip is planned for one pass only, not unrolled into repeats. A source offset of 0.5 s
// gives src 24000, and the entry keeps the clip's full 96000 samples.
TEST(Planner, LoopedClipsArePlannedOnePass) {
  std::vector<DeliveredClip> clips = {make_clip({0, 96000, 0.5})};
  clips[0].looped = true;
  const TrackPlan plan = plan_track(clips, Features{});
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].dur, 96000);
  EXPECT_EQ(plan[0].src, 24000);
}

// ---------------------------------------------------------------------------
// Seconds to samples: the double product rounded, halves to even.

TEST(SecondsToSamples, RoundsTheProductHalvesToEven) {
  // Results beyond the int64 range saturate to these bounds. So do infinities, and NaN maps to
  // kMax.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    double seconds;
    std::int64_t samples;
  } cases[] = {
      {0.0, 0},           {2.5 / 48000, 2},    {3.5 / 48000, 4},     {-2.5 / 48000, -2},
      {-3.5 / 48000, -4}, {0.0101, 485},       {-0.0101, -485},      {1.0, 48000},
      {-1e-20, 0},        {-0.5 / 48000, 0},   {-1.5 / 48000, -2},   {0.5 / 48000, 0},
      {3600.0, 172800000}, {1e300, kMax},      {-1e300, kMin},       {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},              {std::numeric_limits<double>::quiet_NaN(), kMax},
  };
  // Streams the input seconds on failure so the failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(seconds_to_samples(c.seconds), c.samples) << c.seconds;
}

// The same as exact rounding of the product's value by core's rationals,
// over products near halves, near zero and of every magnitude.
TEST(SecondsToSamples, AgreesWithExactRounding) {
  // A fixed seed makes the 200000 draws the same on every run.
  std::mt19937_64 random(20261214);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Exponents up to 70 give products past 2^63, which exercises saturation. Exponents down to -60
  // give products close to zero.
  std::uniform_int_distribution<int> exponent(-60, 70);
  // The int64 bounds are built from strings, for the same reason given above the conversion back.
  const mpz_class int64_max(std::to_string(std::numeric_limits<std::int64_t>::max()));
  const mpz_class int64_min(std::to_string(std::numeric_limits<std::int64_t>::min()));
  for (int i = 0; i < 200000; ++i) {
    double product = std::ldexp(unit(random), exponent(random));
    // Past about 2^52, doubles have no fractional part, so adding 0.5 is absorbed and the value
    // stays an integer.
    if (i % 4 == 1) product = std::floor(product) + 0.5;                 // an exact half
    // The double next to the half, toward zero, must round to the nearer integer and not by the
    // half-even rule.
    if (i % 4 == 2) product = std::nextafter(std::floor(product) + 0.5, 0.0);  // just beside one
    const double seconds = product / 48000.0;
    // Dividing and multiplying back need not return the original product. The expected value is
    // taken from this re-formed product, which is what seconds_to_samples rounds.
    const double taken = seconds * 48000.0;  // the product as the function forms it
    // Exact rounding of the double's rational value, used as the reference to compare against.
    const mpz_class exact = Rational::from_double(taken).round_half_even();
    // Through text: a long is 32 bits on Windows, too narrow for GMP's
    // own conversions of these values.
    const std::int64_t expected = exact > int64_max ? std::numeric_limits<std::int64_t>::max()
                                  : exact < int64_min ? std::numeric_limits<std::int64_t>::min()
                                                      : std::stoll(exact.get_str());
    // An ASSERT, so the first disagreement stops the loop instead of reporting up to 200000
    // failures.
    ASSERT_EQ(seconds_to_samples(seconds), expected) << taken;
  }
}

// ---------------------------------------------------------------------------
// Quantiser: samples to the unit of the sound tracks.

TEST(Quantiser, ResolveKeepsSamples) {
  // A default Quantiser returns sample counts unchanged.
  const Quantiser q;
  for (const std::int64_t x : {0, 1, 959, 48000, 1234567}) EXPECT_EQ(q(x), x);
}

TEST(Quantiser, PremiereRoundsToFramesHalvesToEven) {
  // At 25 fps, a frame is 48000/25 = 1920 samples. 960 is half a frame, 2880 is 1.5 frames and
  // 4800 is 2.5 frames, so ties go to 0, 2 and 2, the even neighbours.
  const Quantiser at25{true, 25, 1};
  EXPECT_EQ(at25(960), 0);     // half a frame
  EXPECT_EQ(at25(961), 1);
  EXPECT_EQ(at25(2880), 2);    // one and a half frames
  EXPECT_EQ(at25(4800), 2);    // two and a half frames
  EXPECT_EQ(at25(48000), 25);
  // At 24000/1001 fps, a frame is 48000·1001/24000 = 2002 samples. So 1001 is half a frame, 3003
  // is 1.5 frames, and 48000 is 23.976 frames, which rounds to 24.
  const Quantiser at23976{true, 24000, 1001};
  EXPECT_EQ(at23976(1001), 0);  // half a frame
  EXPECT_EQ(at23976(3003), 2);
  EXPECT_EQ(at23976(48000), 24);
  // 1 728 000 000 samples / 2002 = 863136.86, so the count rounds up to 863137. The factor is
  // widened to int64 before the product so it does not overflow.
  EXPECT_EQ(at23976(std::int64_t{48000} * 3600 * 10), 863137);  // 10 h: 863136.86...
  // 800 is below the half frame of 800.8, so it gives 0. 801 is above it, so it gives 1. 1601 is
  // 0.9996 frames, which gives 1.
  const Quantiser at2997{true, 30000, 1001};  // 1601.6 samples a frame
  EXPECT_EQ(at2997(800), 0);
  EXPECT_EQ(at2997(801), 1);
  EXPECT_EQ(at2997(1601), 1);
}

// ---------------------------------------------------------------------------
// Clip keyframes from track envelopes.

using Env = std::vector<EnvelopePoint>;
using Keys = std::vector<ClipKeyframe>;

TEST(Keyframes, EmptySpanGivesNone) {
  // A point without a time carries the envelope's value outside any timed point.
  const Env env = {{std::nullopt, 1.0}};
  // A span whose start equals its end, or one whose start lies after its end, returns an empty
  // optional instead of a keyframe list.
  EXPECT_FALSE(clip_volume_keyframes(env, 4, 4, 1.0));
  EXPECT_FALSE(clip_pan_keyframes(env, 5, 4));
}

TEST(Keyframes, VolumeCases) {
  // A case is an envelope, the span [b0, b1] in the envelope's time units, the clip gain, and the
  // expected keyframes. The keyframes are placed at positions from 0 to 1 across the span.
  struct K {
    Env env;
    double b0, b1, gain;
    Keys want;
  };
  // In the third case, the span 2..6 holds 1.0 until the point at 4, which is position 0.5. At 6
  // (position 1.0) the value is halfway along the ramp from 1.0 at 4 to 0.0 at 8, giving 0.5.
  const std::vector<K> cases = {
      // Only the untimed value: flat, times the clip gain... of the envelope value 0.5.
      {{{std::nullopt, 0.5}}, 0, 4, 2.0, {{0.0, 1.0}, {1.0, 1.0}}},
      // Points on both ends are not repeated.
      {{{4.0, 1.0}, {8.0, 0.0}}, 4, 8, 1.0, {{0.0, 1.0}, {1.0, 0.0}}},
      {{{4.0, 1.0}, {8.0, 0.0}}, 2, 6, 1.0, {{0.0, 1.0}, {0.5, 1.0}, {1.0, 0.5}}},
      // A step inside the clip: both values at one position, in order.
      {{{std::nullopt, 1.0}, {6.0, 0.2}, {6.0, 0.8}}, 4, 8, 1.0, {{0.0, 1.0}, {0.5, 0.2}, {0.5, 0.8}, {1.0, 0.8}}},
      // A step at the start is read after it, one at the end before it.
      {{{4.0, 0.2}, {4.0, 0.8}}, 4, 8, 1.0, {{0.0, 0.8}, {1.0, 0.8}}},
      {{{std::nullopt, 1.0}, {8.0, 0.2}, {8.0, 0.8}}, 4, 8, 1.0, {{0.0, 1.0}, {1.0, 0.2}}},
  };
  // Compared as whole vectors, so the order of a step's two keyframes at one position counts.
  for (const K& k : cases) EXPECT_EQ(clip_volume_keyframes(k.env, k.b0, k.b1, k.gain), k.want);
}

TEST(Keyframes, PanMapsToTheAafScaleUnclamped) {
  // Pan -1..1 maps to (p + 1) / 2, so -1, 0 and 1 give 0, 0.5 and 1. The value 1.2 is past the
  // normal range and passes through unclamped as 1.1.
  const Env env = {{0.0, -1.0}, {1.0, 0.0}, {2.0, 1.0}, {3.0, 1.2}};
  // The times 0..3 over the span 0..3 give positions 0, 1/3, 2/3 and 1.
  EXPECT_EQ(clip_pan_keyframes(env, 0, 3), (Keys{{0.0, 0.0}, {1.0 / 3, 0.5}, {2.0 / 3, 1.0}, {1.0, 1.1}}));
}

}  // namespace
}  // namespace velmora
