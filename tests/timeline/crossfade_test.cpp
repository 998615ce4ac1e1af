#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "velmora/timeline/timeline.hpp"

namespace velmora {
namespace {

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

TimelineClip clip_at(const Rational& start, const Rational& dur, const Rational& src = Rational(0)) {
  return TimelineClip{.start_sec = start, .dur_sec = dur, .name = "c", .path = "/m/c.wav", .src_off_sec = src};
}

// Live plays a crossfade wholly before the later clip's start: the earlier
// clip's fade-out over the later clip's media from before its start.
TEST(CrossfadeFold, MovesTheEditToTheZoneEnd) {
  // Zone 3.2 s .. 4 s, the editor's edit point 0.32 s into it.
  TimelineClip a = clip_at(R(0), R(4), R(10));
  TimelineClip b = clip_at(R(16, 5), R(4), R(20));
  ASSERT_TRUE(fold_xfade_a(a, R(4, 5), R(8, 25)));
  ASSERT_TRUE(fold_xfade_b(b, R(4, 5), R(8, 25)));
  EXPECT_EQ(a.start_sec, R(0));
  EXPECT_EQ(a.dur_sec, R(4));  // still ends at the zone's end
  EXPECT_EQ(a.src_off_sec, R(10));
  EXPECT_EQ(a.fade_out_sec, R(4, 5));
  EXPECT_EQ(a.xfade_post_sec, R(0));
  EXPECT_EQ(a.xfade_pre_sec, R(0));
  EXPECT_TRUE(a.from_crossfade);
  EXPECT_EQ(b.start_sec, R(4));
  EXPECT_EQ(b.dur_sec, R(16, 5));
  EXPECT_EQ(b.src_off_sec, R(20));  // its material still begins at the zone's start
  EXPECT_EQ(b.xfade_pre_sec, R(4, 5));
  EXPECT_EQ(b.fade_in_sec, R(0));
  EXPECT_TRUE(b.from_crossfade);
}

TEST(CrossfadeFold, TheCutPointDoesNotMoveTheEdit) {
  for (const Rational& cut : {R(0), R(1, 4), R(1, 2), R(9, 10)}) {
    TimelineClip a = clip_at(R(0), R(4));
    TimelineClip b = clip_at(R(3), R(4));
    ASSERT_TRUE(fold_xfade_a(a, R(1), cut));
    ASSERT_TRUE(fold_xfade_b(b, R(1), cut));
    EXPECT_EQ(a.start_sec + a.dur_sec, R(4));
    EXPECT_EQ(b.start_sec, R(4));
    EXPECT_EQ(b.xfade_pre_sec, R(1));
  }
}

TEST(CrossfadeFold, OwnFadesGiveWayToTheCrossfade) {
  // Live lets a clip's fades meet but not overlap, and a crossfade is the
  // later clip's way in.
  TimelineClip a = clip_at(R(0), R(4));
  a.fade_in_sec = R(7, 2);
  a.fade_out_sec = R(1, 10);
  ASSERT_TRUE(fold_xfade_a(a, R(1), R(1, 2)));
  EXPECT_EQ(a.fade_in_sec, R(3));
  EXPECT_EQ(a.fade_out_sec, R(1));
  TimelineClip b = clip_at(R(3), R(4));
  b.fade_in_sec = R(2);
  b.fade_out_sec = R(1, 2);
  ASSERT_TRUE(fold_xfade_b(b, R(1), R(1, 2)));
  EXPECT_EQ(b.fade_in_sec, R(0));
  EXPECT_EQ(b.fade_out_sec, R(1, 2));
}

TEST(CrossfadeFold, CurvesOfTheIncomingClipKeepTheirTimelinePositions) {
  // B plays 3 s .. 7 s; the zone is 3 s .. 4 s, so its curves lose their
  // first quarter and start at 4 s.
  struct Case {
    const char* what;
    std::vector<ClipKeyframe> before, after;
  };
  const Case cases[] = {
      {"a point inside the zone", {{0, 1}, {0.5, 0.5}, {1, 0}}, {{0, 0.75}, {1.0 / 3, 0.5}, {1, 0}}},
      {"a point at the zone's end", {{0, 1}, {0.25, 0.5}, {1, 0}}, {{0, 0.5}, {1, 0}}},
      {"a curve that starts after the zone", {{0.5, 0.5}, {1, 1}}, {{0, 0.5}, {1.0 / 3, 0.5}, {1, 1}}},
      {"a curve that ends inside the zone", {{0, 0.2}, {0.1, 0.4}}, {{0, 0.4}}},
      {"no curve", {}, {}},
  };
  for (const Case& c : cases) {
    TimelineClip b = clip_at(R(3), R(4));
    for (const ClipKeyframe& point : c.before) b.gain_points.push_back(point);  // as the readers build a curve
    b.pan_points = c.before;
    // A copy taken before the fold keeps the curves it had: each record
    // owns its lists.
    const TimelineClip unfolded = b;
    TimelineClip a = clip_at(R(0), R(4));
    a.gain_points = c.before;
    ASSERT_TRUE(fold_xfade_b(b, R(1), R(1, 2))) << c.what;
    ASSERT_TRUE(fold_xfade_a(a, R(1), R(1, 2))) << c.what;
    EXPECT_EQ(b.gain_points, c.after) << c.what;
    EXPECT_EQ(b.pan_points, c.after) << c.what;
    EXPECT_EQ(a.gain_points, c.before) << c.what;  // the outgoing clip keeps its span
    EXPECT_EQ(unfolded.gain_points, c.before) << c.what;
    EXPECT_EQ(unfolded.pan_points, c.before) << c.what;
  }
}

TEST(CrossfadeFold, DeclinesAndLeavesTheClipAsItWas) {
  struct Case {
    const char* what;
    Rational dur, zone, cut;
    bool a_folds = false;  // the outgoing side may take a clip as long as the zone
  };
  const Case cases[] = {
      {"zone 0", R(4), R(0), R(0)},
      {"negative zone", R(4), R(-1), R(0)},
      {"cut at the zone's end", R(4), R(1), R(1)},
      {"cut beyond the zone", R(4), R(1), R(2)},
      {"negative cut", R(4), R(1), R(-1, 10)},
      {"clip shorter than the zone", R(1, 2), R(1), R(1, 2)},
      {"clip as long as the zone", R(1), R(1), R(1, 2), true},
      {"empty clip", R(0), R(1), R(1, 2)},
  };
  for (const auto& c : cases) {
    TimelineClip a = clip_at(R(1), c.dur, R(3));
    a.fade_out_sec = R(1, 10);
    const TimelineClip before = a;
    EXPECT_FALSE(fold_xfade_b(a, c.zone, c.cut)) << c.what;
    EXPECT_EQ(a, before) << c.what;
    EXPECT_EQ(fold_xfade_a(a, c.zone, c.cut), c.a_folds) << c.what;
    if (!c.a_folds) {
      EXPECT_EQ(a, before) << c.what;
    }
  }
}

// Over many zones, cuts and clip lengths: a fold either leaves its clip
// untouched or keeps every second of media the zone plays, and two folds of
// one zone meet at its end.
TEST(CrossfadeFold, PropertiesOverManyZonesAndCuts) {
  std::mt19937_64 rng(20240611);
  const long long rates[] = {25, 24, 30000, 48000, 44100};
  int folded_both = 0, declined = 0;
  for (int n = 0; n < 20000; ++n) {
    const long long rate = rates[rng() % 5];
    const long long zone_units = 1 + static_cast<long long>(rng() % 200);
    const long long cut_units = static_cast<long long>(rng() % static_cast<unsigned long long>(zone_units));
    const long long a_units = 1 + static_cast<long long>(rng() % 400);
    const long long b_units = 1 + static_cast<long long>(rng() % 400);
    const long long zone_start = static_cast<long long>(rng() % 100000);
    const Rational zone = R(zone_units, rate), cut = R(cut_units, rate);
    const Rational zs = R(zone_start, rate), ze = zs + zone;
    const Rational a_src = R(static_cast<long long>(rng() % 5000), rate);
    const Rational b_src = R(static_cast<long long>(rng() % 5000), rate);
    // As a sequence places them: A ends at the zone's end, B starts at its start.
    const TimelineClip a0 = clip_at(ze - R(a_units, rate), R(a_units, rate), a_src);
    const TimelineClip b0 = clip_at(zs, R(b_units, rate), b_src);
    TimelineClip a = a0, b = b0;
    const bool fa = fold_xfade_a(a, zone, cut);
    const bool fb = fold_xfade_b(b, zone, cut);
    SCOPED_TRACE(testing::Message() << "rate " << rate << " zone " << zone_units << " cut " << cut_units << " a "
                                    << a_units << " b " << b_units);

    EXPECT_EQ(fa, a0.dur_sec >= zone);
    EXPECT_EQ(fb, b0.dur_sec > zone);
    if (!fa) {
      EXPECT_EQ(a, a0);
    }
    if (!fb) {
      EXPECT_EQ(b, b0);
    }
    if (fa) {
      EXPECT_TRUE(a.from_crossfade);
      // Same place, same media; the zone is its fade-out.
      EXPECT_EQ(a.start_sec, a0.start_sec);
      EXPECT_EQ(a.dur_sec, a0.dur_sec);
      EXPECT_EQ(a.src_off_sec, a0.src_off_sec);
      EXPECT_EQ(a.xfade_pre_sec + a.xfade_post_sec, R(0));
      EXPECT_EQ(a.fade_out_sec, zone);
    }
    if (fb) {
      EXPECT_TRUE(b.from_crossfade);
      EXPECT_GT(b.dur_sec, R(0));
      EXPECT_EQ(b.start_sec, ze);
      EXPECT_EQ(b.start_sec - b.xfade_pre_sec, zs);  // media played from the zone's start
      EXPECT_EQ(b.start_sec + b.dur_sec, b0.start_sec + b0.dur_sec);
      EXPECT_EQ(b.src_off_sec, b0.src_off_sec);
      EXPECT_EQ(b.fade_in_sec, R(0));
    }
    if (fa && fb) {
      ++folded_both;
      EXPECT_EQ(a.start_sec + a.dur_sec, b.start_sec);
      EXPECT_EQ(a.fade_out_sec, b.xfade_pre_sec);
    } else {
      ++declined;
    }
  }
  // Both outcomes occur often enough for the properties to mean something.
  EXPECT_GT(folded_both, 5000);
  EXPECT_GT(declined, 500);
}

TEST(CrossfadeUnfold, ZoneIsThePreRollAndFoldsBack) {
  EXPECT_EQ(unfold_zone(0), (CrossfadeZone{0, 0}));
  EXPECT_EQ(unfold_zone(-7), (CrossfadeZone{0, 0}));
  for (const std::int64_t pre : std::vector<std::int64_t>{1, 2, 3, 480, 24001, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max()}) {
    const auto [zone, cut] = unfold_zone(pre);
    EXPECT_EQ(zone, pre);
    // Read back like a transition without a cut point: half the zone.
    EXPECT_EQ(cut, zone / 2);
    TimelineClip b = clip_at(R(0), R(2) * R(pre, SR));
    ASSERT_TRUE(fold_xfade_b(b, R(zone, SR), R(cut, SR)));
    EXPECT_EQ(b.xfade_pre_sec, R(pre, SR));
  }
}

}  // namespace
}  // namespace velmora
