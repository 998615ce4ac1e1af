// The document reader on small documents that each show one rule.

#include <gtest/gtest.h>

#include <sstream>

#include "support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {
namespace {

using fcpxml_test::TempDir;

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

// A document with the usual assets: "au" audio only, "av" picture and
// sound, "vo" picture only; `spine` is the primary storyline's content,
// `more` more resources (compound and multicam clips), `frame_duration` the
// project's.
std::string doc(const std::string& spine, const std::string& tc_start = "3600s", const std::string& more = "",
                const std::string& frame_duration = "100/2400s") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.9">
  <resources>
    <format id="r1" frameDuration=")" + frame_duration + R"("/>
    <asset id="au" start="0s" duration="100s" hasAudio="1"><media-rep src="file:///m/au.wav"/></asset>
    <asset id="av" start="0s" duration="100s" hasAudio="1" hasVideo="1"><media-rep src="file:///m/av.mov"/></asset>
    <asset id="vo" start="0s" duration="100s" hasVideo="1"><media-rep src="file:///m/vo.mov"/></asset>
    <asset id="late" start="10s" duration="100s" hasAudio="1"><media-rep src="file:///m/late.wav"/></asset>)" +
         more + R"(
  </resources>
  <library><event name="e"><project name="p">
    <sequence format="r1" tcStart=")" + tc_start + R"(">
      <spine>)" + spine + R"(</spine>
    </sequence>
  </project></event></library>
</fcpxml>
)";
}

struct Doc {
  TempDir dir;
  std::filesystem::path path;
  explicit Doc(const std::string& text) : path(dir.write("t.fcpxml", text)) {}
};

FcpxmlContent read_spine(const std::string& spine, const std::string& tc_start = "3600s",
                         const std::string& more = "") {
  const Doc d(doc(spine, tc_start, more));
  return _read(d.path);
}

TEST(FcpxmlWalk, PrimaryStorylinePositionsFromTcStart) {
  const auto c = read_spine(R"(<asset-clip ref="au" offset="3600s" duration="5s" name="one"/>
      <asset-clip ref="late" offset="3610s" start="12s" duration="5s"/>)");
  ASSERT_EQ(c.audio.size(), 2u);
  EXPECT_EQ(c.audio[0].clip.start_sec, R(0));
  EXPECT_EQ(c.audio[0].clip.dur_sec, R(5));
  EXPECT_EQ(c.audio[0].clip.name, "one");
  EXPECT_EQ(c.audio[0].clip.path, "/m/au.wav");
  EXPECT_EQ(c.audio[1].clip.start_sec, R(10));
  EXPECT_EQ(c.audio[1].clip.src_off_sec, R(2));  // start 12 s in media that begins at 10 s
  EXPECT_EQ(c.audio[1].clip.name, "");
  EXPECT_EQ(c.audio[0].lane, 0);
}

TEST(FcpxmlWalk, TransitionOnThePrimaryStorylineFoldsACrossfade) {
  const std::string spine = R"(<asset-clip ref="au" offset="3600s" duration="10s"/>
      <transition offset="3609s" duration="2s"/>
      <asset-clip ref="au" offset="3610s" start="5s" duration="10s"/>)";
  for (const auto& [s, tc] : {std::pair<std::string, std::string>{spine, "3600s"},
                              {R"(<asset-clip ref="au" offset="0s" duration="10s"/>
      <transition offset="9s" duration="2s"/>
      <asset-clip ref="au" offset="10s" start="5s" duration="10s"/>)", "0s"}}) {
    const auto c = read_spine(s, tc);
    ASSERT_EQ(c.audio.size(), 2u);
    // The zone is 9..11 s; Live plays it before the later clip's start, so
    // the clips meet at 11 s. A runs on to 11 s and fades out over the zone;
    // B (media 5 s at 10 s) starts at 11 s with its media from 4 s before it.
    TimelineClip a{.start_sec = R(0), .dur_sec = R(11), .name = "", .path = "/m/au.wav", .src_off_sec = R(0)};
    a.fade_out_sec = R(2);
    a.from_crossfade = true;
    TimelineClip b{.start_sec = R(11), .dur_sec = R(9), .name = "", .path = "/m/au.wav", .src_off_sec = R(4)};
    b.xfade_pre_sec = R(2);
    b.from_crossfade = true;
    EXPECT_EQ(c.audio[0].clip, a) << tc;
    EXPECT_EQ(c.audio[1].clip, b) << tc;
    EXPECT_TRUE(c.audio[1].clip.from_crossfade);
    EXPECT_LE(c.audio[0].clip.start_sec + c.audio[0].clip.dur_sec, c.audio[1].clip.start_sec);
  }
}

TEST(FcpxmlWalk, TransitionsThatDoNotStraddleTheEditChangeNothing) {
  const char* cases[] = {
      // begins at the edit
      R"(<asset-clip ref="au" offset="3600s" duration="10s"/><transition offset="3610s" duration="2s"/>
         <asset-clip ref="au" offset="3610s" duration="10s"/>)",
      // ends at the edit
      R"(<asset-clip ref="au" offset="3600s" duration="10s"/><transition offset="3608s" duration="2s"/>
         <asset-clip ref="au" offset="3610s" duration="10s"/>)",
      // followed by a gap without audio: no crossfade (a fade-out, below)
      R"(<asset-clip ref="au" offset="3600s" duration="10s"/><transition offset="3609s" duration="2s"/>
         <gap offset="3610s" duration="1s"/><asset-clip ref="au" offset="3611s" duration="10s"/>)",
  };
  for (const char* spine : cases) {
    const auto c = read_spine(spine);
    ASSERT_EQ(c.audio.size(), 2u) << spine;
    EXPECT_FALSE(c.audio[0].clip.from_crossfade) << spine;
    EXPECT_FALSE(c.audio[1].clip.from_crossfade) << spine;
    EXPECT_EQ(c.audio[0].clip.dur_sec, R(10)) << spine;
  }
  // A title between the transition and the clip neither takes nor drops it;
  // of two transitions the second counts.
  const auto c = read_spine(R"(<asset-clip ref="au" offset="3600s" duration="10s"/>
      <transition offset="3600s" duration="2s"/><transition offset="3609s" duration="2s"/>
      <title offset="3610s" duration="1s"/><asset-clip ref="au" offset="3610s" duration="10s"/>)");
  ASSERT_EQ(c.audio.size(), 2u);
  EXPECT_TRUE(c.audio[1].clip.from_crossfade);
}

TEST(FcpxmlWalk, RoutingByAssetLaneAndSrcEnable) {
  const auto c = read_spine(R"(
      <asset-clip ref="av" offset="3600s" duration="4s" name="av primary" audioRole="dialogue">
        <asset-clip ref="av" lane="-1" offset="0s" duration="1s" name="av below"/>
        <asset-clip ref="vo" lane="-2" offset="0s" duration="1s" name="vo below"/>
        <asset-clip ref="av" lane="1" offset="0s" duration="1s" name="av above"/>
      </asset-clip>
      <asset-clip ref="av" offset="3604s" duration="4s" name="picture only" srcEnable="video"/>
      <asset-clip ref="av" offset="3608s" duration="4s" name="sound only" srcEnable="audio"/>
      <asset-clip ref="nothing" offset="3612s" duration="4s" name="unknown asset">
        <asset-clip ref="au" lane="-1" offset="0s" duration="1s" name="under unknown"/>
      </asset-clip>)");
  std::vector<std::string> audio, video;
  for (const auto& e : c.audio) audio.push_back(*e.clip.name + " " + std::to_string(e.lane));
  for (const auto& v : c.video) video.push_back(*v.name);
  // Sound of a picture-and-sound clip on or above the primary storyline is
  // heard as well as seen.
  EXPECT_EQ(audio, (std::vector<std::string>{"av primary 0", "av below -1", "av above 1", "sound only 0",
                                             "under unknown -1"}));
  EXPECT_EQ(video, (std::vector<std::string>{"av primary", "vo below", "av above", "picture only"}));
  EXPECT_EQ(c.audio[0].role, "dialogue");
}

TEST(FcpxmlWalk, ClipContainerHoldsVideoAndAudio) {
  // The container trims what it holds to its own extent and lends it its level.
  const auto c = read_spine(R"(
      <clip offset="3600s" start="20s" duration="5s" name="container">
        <adjust-volume amount="-6dB"><param name="amount"><fadeIn type="easeIn" duration="1s"/></param></adjust-volume>
        <video ref="av" offset="10s" start="10s" duration="30s">
          <audio ref="av" lane="-1" offset="10s" start="10s" duration="30s" role="dialogue"/>
        </video>
        <audio ref="au" lane="-2" offset="22s" duration="1s" name="connected to the container"/>
      </clip>)");
  ASSERT_EQ(c.video.size(), 1u);
  EXPECT_EQ(c.video[0].start_sec, R(0));
  EXPECT_EQ(c.video[0].dur_sec, R(5));
  EXPECT_EQ(c.video[0].src_off_sec, R(20));
  ASSERT_EQ(c.audio.size(), 2u);
  const TimelineClip& inner = c.audio[0].clip;
  EXPECT_EQ(c.audio[0].lane, -1);
  EXPECT_EQ(c.audio[0].role, "");  // an audio element's role attribute is not its audioRole
  EXPECT_EQ(inner.start_sec, R(0));
  EXPECT_EQ(inner.dur_sec, R(5));
  EXPECT_EQ(inner.src_off_sec, R(20));
  EXPECT_NEAR(*inner.gain, 0.501187, 1e-6);
  EXPECT_EQ(inner.fade_in_sec, R(1));
  const TimelineClip& connected = c.audio[1].clip;
  EXPECT_EQ(c.audio[1].lane, -2);
  EXPECT_EQ(connected.start_sec, R(2));
  EXPECT_EQ(connected.dur_sec, R(1));
  EXPECT_FALSE(connected.gain);
}

TEST(FcpxmlWalk, ARetimedClipKeepsItsPlaceAndPlaysItsMediaAtTheMapsRate) {
  // An asset clip whose map plays original 10 s to 30 s over adjusted 10 s
  // to 20 s (twice as fast): 4 s on the timeline from adjusted 12 s play
  // media from 14 s. Without preservesPitch the pitch is held (the DTD's
  // default is 1).
  auto c = read_spine(R"(<asset-clip ref="au" offset="3600s" start="12s" duration="4s">
        <timeMap><timept time="10s" value="10s"/><timept time="20s" value="30s"/></timeMap></asset-clip>
      <asset-clip ref="au" offset="3604s" start="0s" duration="2s"/>)");
  ASSERT_EQ(c.audio.size(), 2u);
  EXPECT_EQ(c.audio[0].clip.start_sec, R(0));
  EXPECT_EQ(c.audio[0].clip.dur_sec, R(4));
  EXPECT_EQ(c.audio[0].clip.src_off_sec, R(14));
  EXPECT_EQ(c.audio[0].clip.speed, (ClipSpeed{R(2), true}));
  EXPECT_EQ(c.audio[1].clip.start_sec, R(4));
  EXPECT_FALSE(c.audio[1].clip.speed);

  // A clip container whose map plays its contents at half speed: they count
  // in original time (media 100 s to 102 s shown over adjusted 0 s to 4 s).
  c = read_spine(R"(<clip offset="3600s" start="0s" duration="4s" name="slow">
        <timeMap preservesPitch="0"><timept time="0s" value="100s"/><timept time="4s" value="102s"/></timeMap>
        <audio ref="au" offset="100s" start="50s" duration="2s"/></clip>)");
  ASSERT_EQ(c.audio.size(), 1u);
  EXPECT_EQ(c.audio[0].clip.start_sec, R(0));
  EXPECT_EQ(c.audio[0].clip.dur_sec, R(4));
  EXPECT_EQ(c.audio[0].clip.src_off_sec, R(50));
  EXPECT_EQ(c.audio[0].clip.speed, (ClipSpeed{R(1, 2), false}));

  // A ramp (three points off one line) and a reversal have no rate: the clip
  // stays in its place and plays forward from the earliest media it shows.
  struct NoRate {
    const char* points;
    Rational media_start;
  };
  for (const NoRate& n : {NoRate{R"(<timept time="0s" value="0s"/><timept time="2s" value="2s"/>
                                   <timept time="4s" value="8s"/>)",
                                 R(0)},
                          NoRate{R"(<timept time="0s" value="8s"/><timept time="4s" value="4s"/>)", R(4)}}) {
    c = read_spine(std::string(R"(<asset-clip ref="au" offset="3600s" start="0s" duration="4s"><timeMap>)") +
                   n.points + "</timeMap></asset-clip>");
    ASSERT_EQ(c.audio.size(), 1u) << n.points;
    EXPECT_EQ(c.audio[0].clip.dur_sec, R(4)) << n.points;
    EXPECT_EQ(c.audio[0].clip.src_off_sec, n.media_start) << n.points;
    ASSERT_TRUE(c.audio[0].clip.speed) << n.points;
    EXPECT_FALSE(c.audio[0].clip.speed->ratio) << n.points;
  }
}

// A 25 fps asset of 3551 frames (142.04 s) in a 24 fps project, conformed:
// Final Cut shows one media frame per timeline frame, so the clip lasts
// 3551/24 s and plays its media at 24/25. Its start, markers and keyframes
// are media times; on the timeline they lie at (media time - start) x 25/24
// from the clip's place.
std::string conformed_doc(const std::string& conform, const std::string& clip_attrs, const std::string& inside) {
  return doc(R"(<asset-clip ref="pal" offset="15s" )" + clip_attrs + R"( duration="3551/24s" name="pal">)" + conform +
                 inside + "</asset-clip>",
             "0s",
             R"(<asset id="pal" start="0s" duration="3551/25s" hasAudio="1" hasVideo="1" format="r25">
                 <media-rep src="file:///m/pal.mov"/></asset>
               <format id="r25" frameDuration="100/2500s"/>)");
}

TEST(FcpxmlWalk, AConformedClipPlaysItsMediaAtTheTimelinesRateOverTheSources) {
  // Markers at media frames 2753 and 3210 (110.12 s and 128.4 s) land where
  // Final Cut shows them: 15 + 2753/24 = 129.708.. s and 15 + 3210/24 = 148.75 s.
  const std::string markers = R"(<marker start="2753/25s" duration="1/25s" value="m1"/>
      <marker start="642/5s" duration="1/25s" value="m2"/>)";
  const Doc d(conformed_doc(R"(<conform-rate srcFrameRate="25"/>)", "", markers));
  FcpxmlContent c = _read(d.path);
  ASSERT_EQ(c.video.size(), 1u);
  const TimelineClip& picture = c.video[0];
  EXPECT_EQ(picture.start_sec, R(15));
  EXPECT_EQ(picture.dur_sec, R(3551, 24));
  EXPECT_EQ(picture.src_off_sec, R(0));
  ASSERT_TRUE(picture.speed);
  EXPECT_EQ(picture.speed->ratio, R(24, 25));
  // The media at the clip's end: the asset's end, 142.04 s.
  EXPECT_EQ(picture.src_off_sec + picture.dur_sec * *picture.speed->ratio, R(3551, 25));
  ASSERT_EQ(c.markers.size(), 2u);
  EXPECT_EQ(c.markers[0].sec, R(3113, 24));
  EXPECT_EQ(c.markers[1].sec, R(595, 4));

  // The same clip connected below plays its sound the same way; it starts
  // 100 media frames (4 s) in, so its media runs from 4 s to 4 + 3551/25 x
  // ... = 4 s + 142.04 s; a keyframe at media 4 s + 2753/25 s lies 2753/3551
  // of the way through it.
  const Doc below(doc(R"(<gap offset="0s" start="0s" duration="200s">
        <asset-clip ref="pal" lane="-1" offset="15s" start="4s" duration="3551/24s">
          <conform-rate srcFrameRate="25" scaleEnabled="1"/>
          <adjust-volume><param name="amount"><keyframeAnimation>
            <keyframe time="4s" value="0dB"/><keyframe time="2853/25s" value="-6dB"/>
          </keyframeAnimation></param></adjust-volume>
          <marker start="14s" value="ten media seconds in"/>
        </asset-clip></gap>)",
                      "0s",
                      R"(<asset id="pal" start="0s" duration="200s" hasAudio="1" hasVideo="1">
                 <media-rep src="file:///m/pal.mov"/></asset>)"));
  c = _read(below.path);
  ASSERT_EQ(c.audio.size(), 1u);
  const TimelineClip& sound = c.audio[0].clip;
  EXPECT_EQ(sound.start_sec, R(15));
  EXPECT_EQ(sound.dur_sec, R(3551, 24));
  EXPECT_EQ(sound.src_off_sec, R(4));
  EXPECT_EQ(sound.speed, (ClipSpeed{R(24, 25), true}));
  EXPECT_EQ(sound.src_off_sec + sound.dur_sec * *sound.speed->ratio, R(4) + R(3551, 25));
  ASSERT_EQ(sound.gain_points.size(), 3u);
  EXPECT_DOUBLE_EQ(sound.gain_points[1].position, 2753.0 / 3551.0);
  // 10 media seconds are 10 x 25/24 s of the timeline.
  ASSERT_EQ(c.markers.size(), 1u);
  EXPECT_EQ(c.markers[0].sec, R(15) + R(250, 24));
}

TEST(FcpxmlWalk, ConformingOffOrToTheSameRatePlaysTheMediaAsItIs) {
  // scaleEnabled "0" (Final Cut drops or repeats frames instead): 1x, and
  // the markers lie at their media distance from the start.
  const std::string markers = R"(<marker start="2753/25s" value="m1"/><marker start="642/5s" value="m2"/>)";
  for (const char* conform : {R"(<conform-rate scaleEnabled="0" srcFrameRate="25"/>)",
                              R"(<conform-rate srcFrameRate="24"/>)", ""}) {
    const Doc d(conformed_doc(conform, "", markers));
    const FcpxmlContent c = _read(d.path);
    ASSERT_EQ(c.video.size(), 1u) << conform;
    EXPECT_FALSE(c.video[0].speed) << conform;
    EXPECT_EQ(c.video[0].dur_sec, R(3551, 24)) << conform;
    ASSERT_EQ(c.markers.size(), 2u) << conform;
    EXPECT_EQ(c.markers[0].sec, R(15) + R(2753, 25)) << conform;
    EXPECT_EQ(c.markers[1].sec, R(15) + R(642, 5)) << conform;
  }
}

TEST(FcpxmlWalk, AConformedClipIsRetimedOnlyBetweenCloseFrameRates) {
  // Final Cut retimes a clip whose media's frame rate is close to the
  // project's (Apple's FCPXML reference, conform-rate: 23.98, 24 and 25 with
  // one another, 29.97 with 30, 59.94 with 60); between rates further apart
  // it shows the media in real time and samples its frames, though media at
  // an NTSC rate in a project at a whole rate still runs 1000/1001 fast.
  // A clip at 0 s from its media's 0 s, markers at media 16.60 s and
  // 52.31 s: Final Cut shows those of a 23.98 clip in a 50p project at
  // 16.58 s and 52.26 s. Expected within one frame of the project's rate.
  struct Case {
    const char* what;
    const char* frame_duration;
    std::string conform;
    std::optional<Rational> speed;
    double first;
    double second;
  };
  const Case cases[] = {
      {"23.98 in 24p", "100/2400s", R"(srcFrameRate="23.98")", R(1001, 1000), 16.58, 52.26},
      {"23.98 in 50p", "100/5000s", R"(srcFrameRate="23.98")", R(1001, 1000), 16.58, 52.26},
      {"23.98 in 50p, scaling off", "100/5000s", R"(scaleEnabled="0" srcFrameRate="23.98")", std::nullopt, 16.60,
       52.31},
      {"23.98 in 59.94p", "1001/60000s", R"(srcFrameRate="23.98")", std::nullopt, 16.60, 52.31},
      {"25 in 24p", "100/2400s", R"(srcFrameRate="25")", R(24, 25), 17.29, 54.49},
      {"25 in 29.97p", "1001/30000s", R"(srcFrameRate="25")", std::nullopt, 16.60, 52.31},
      {"24 in 60p", "100/6000s", R"(srcFrameRate="24")", std::nullopt, 16.60, 52.31},
      {"29.97 in 30p", "100/3000s", R"(srcFrameRate="29.97")", R(1001, 1000), 16.58, 52.26},
      {"60 in 59.94p", "1001/60000s", R"(srcFrameRate="60")", R(1000, 1001), 16.62, 52.36},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    const Doc d(doc(R"(<asset-clip ref="av" offset="0s" start="0s" duration="60s" name="shot">
          <conform-rate )" + cs.conform + R"(/>
          <marker start="83/5s" duration="1/24s" value="first"/>
          <marker start="5231/100s" duration="1/24s" value="second"/>
        </asset-clip>)",
                    "0s", "", cs.frame_duration));
    ASSERT_EQ(test_support::dtd_problems(d.path, "1.9"), "");
    const FcpxmlContent c = _read(d.path);
    ASSERT_EQ(c.audio.size(), 1u);
    const TimelineClip& sound = c.audio[0].clip;
    EXPECT_EQ(sound.start_sec, R(0));
    EXPECT_EQ(sound.dur_sec, R(60));
    EXPECT_EQ(sound.src_off_sec, R(0));
    if (cs.speed) {
      EXPECT_EQ(sound.speed, (ClipSpeed{*cs.speed, true}));
    } else {
      EXPECT_FALSE(sound.speed);
    }
    ASSERT_EQ(c.video.size(), 1u);
    EXPECT_EQ(c.video[0].speed, sound.speed);
    const double frame = _parse_rt(cs.frame_duration).to_double();
    ASSERT_EQ(c.markers.size(), 2u);
    EXPECT_NEAR(c.markers[0].sec.to_double(), cs.first, frame);
    EXPECT_NEAR(c.markers[1].sec.to_double(), cs.second, frame);
  }
}

TEST(FcpxmlWalk, WhatHangsOnAConformedClipCountsItsOffsetInTheClipsMediaTime) {
  // 23.98 fps media conformed to 24 fps, as Final Cut writes it: the clip
  // starts at media frame 1185 (1185 x 1001/24000 s); a clip connected at
  // media frame 1355 lies 170 timeline frames after the clip's place.
  const Doc d(doc(R"(<asset-clip ref="av" offset="3610s" start="79079/1600s" duration="901/24s">
        <conform-rate srcFrameRate="23.98"/>
        <asset-clip ref="au" lane="-1" offset="271271/4800s" duration="2s" name="hung"/>
      </asset-clip>)"));
  const FcpxmlContent c = _read(d.path);
  ASSERT_EQ(c.video.size(), 1u);
  EXPECT_EQ(c.video[0].src_off_sec, R(79079, 1600));
  EXPECT_EQ(c.video[0].speed, (ClipSpeed{R(1001, 1000), true}));
  // The clip's own sound, then the connected clip.
  ASSERT_EQ(c.audio.size(), 2u);
  EXPECT_EQ(c.audio[0].clip.speed, (ClipSpeed{R(1001, 1000), true}));
  EXPECT_EQ(c.audio[1].clip.name, "hung");
  EXPECT_EQ(c.audio[1].clip.start_sec, R(10) + R(170, 24));
  EXPECT_EQ(c.audio[1].clip.dur_sec, R(2));
  EXPECT_FALSE(c.audio[1].clip.speed);
}

TEST(FcpxmlWalk, ConnectedStorylineSetsItsLane) {
  const auto c = read_spine(R"(
      <gap offset="3600s" start="3600s" duration="60s">
        <spine lane="-2" offset="3600s">
          <asset-clip ref="au" offset="0s" duration="10s" name="a"/>
          <transition offset="9s" duration="2s"/>
          <asset-clip ref="au" offset="10s" start="20s" duration="10s" name="b">
            <asset-clip ref="au" lane="1" offset="21s" duration="3s" name="c"/>
          </asset-clip>
          <asset-clip ref="au" offset="20s" duration="1s" name="d"/>
        </spine>
      </gap>)");
  ASSERT_EQ(c.audio.size(), 4u);
  for (const auto& e : c.audio) EXPECT_EQ(e.lane, -2) << *e.clip.name;
  // The transition pairs "a" with the last entry the next item added: "c",
  // which starts at 11 s, outside the zone [9, 11): nothing is folded.
  EXPECT_EQ(c.audio[2].clip.start_sec, R(11));
  EXPECT_FALSE(c.audio[0].clip.from_crossfade);
  EXPECT_EQ(c.audio[3].clip.start_sec, R(20));
}

TEST(FcpxmlWalk, SoundConnectedToAnyStorylineItemPlaysWhereItIsAttached) {
  // A music bed connected below an item 2 s long, 1 s into it, from its
  // media's 5 s for 30 s: heard from 11 s for 30 s whatever the item is; the
  // item's length does not limit it. A title is picture the walk does not
  // read, a generator a `video` of an effect.
  const std::string effects = R"(
    <effect id="fx" name="Basic Title" uid=".../Titles.localized/Basic Title.localized/Basic Title.moti"/>
    <effect id="gen" name="Solids" uid=".../Generators.localized/Solids.localized/Solids.motn"/>)";
  const std::string bed =
      R"(<asset-clip ref="au" lane="-1" offset="3601s" start="5s" duration="30s" name="bed" audioRole="music.music-1"/>)";
  struct Item {
    const char* what;
    const char* open;
    const char* close;
  };
  const Item items[] = {
      {"title", R"(<title ref="fx" offset="10s" start="3600s" duration="2s" name="caption">)", "</title>"},
      {"generator", R"(<video ref="gen" offset="10s" start="3600s" duration="2s" name="solid">)", "</video>"},
      {"video", R"(<video ref="vo" offset="10s" start="3600s" duration="2s">)", "</video>"},
      {"gap", R"(<gap offset="10s" start="3600s" duration="2s">)", "</gap>"},
      {"clip", R"(<asset-clip ref="vo" offset="10s" start="3600s" duration="2s">)", "</asset-clip>"},
  };
  for (const Item& item : items) {
    SCOPED_TRACE(item.what);
    const Doc d(doc(R"(<gap offset="0s" duration="10s"/>)" + std::string(item.open) + bed + item.close, "0s", effects));
    ASSERT_EQ(test_support::dtd_problems(d.path, "1.9"), "");
    const auto tracks = read_fcpxml_timeline(d.path);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].name, "music");
    ASSERT_EQ(tracks[0].clips.size(), 1u);
    const TimelineClip& music = tracks[0].clips[0];
    EXPECT_EQ(music.name, "bed");
    EXPECT_EQ(music.start_sec, R(11));
    EXPECT_EQ(music.dur_sec, R(30));
    EXPECT_EQ(music.src_off_sec, R(5));
  }

  // In a connected storyline it takes the storyline's lane; on the primary
  // storyline a title that holds sound still neither takes a transition
  // nor drops it.
  const Doc d(doc(R"(<asset-clip ref="au" offset="0s" duration="10s" name="a"/>
      <transition offset="9s" duration="2s"/>
      <title ref="fx" offset="10s" start="3600s" duration="1s">
        <asset-clip ref="au" lane="-1" offset="3600s" duration="1s" name="under the title"/>
      </title>
      <asset-clip ref="au" offset="10s" duration="10s" name="b">
        <spine lane="-2" offset="2s">
          <title ref="fx" offset="0s" start="3600s" duration="2s">
            <asset-clip ref="au" lane="1" offset="3601s" duration="30s" name="in a storyline"/>
          </title>
        </spine>
      </asset-clip>)",
                  "0s", effects));
  ASSERT_EQ(test_support::dtd_problems(d.path, "1.9"), "");
  const FcpxmlContent c = _read(d.path);
  std::vector<std::string> heard;
  for (const auto& e : c.audio) {
    heard.push_back(*e.clip.name + " " + std::to_string(e.lane) + " " + e.clip.start_sec.str());
  }
  // "a" and "b" meet at 11 s once the crossfade over 9..11 s is folded.
  EXPECT_EQ(heard, (std::vector<std::string>{"a 0 0", "under the title -1 10", "b 0 11", "in a storyline -2 13"}));
  EXPECT_TRUE(c.audio[2].clip.from_crossfade);
}

TEST(FcpxmlWalk, LevelsFadesAndKeyframes) {
  const auto c = read_spine(R"(
      <asset-clip ref="au" offset="3600s" start="10s" duration="10s">
        <adjust-volume amount="-6dB">
          <param name="amount">
            <fadeIn type="easeIn" duration="1/2s"/>
            <fadeOut type="easeOut" duration="2s"/>
            <keyframeAnimation>
              <keyframe time="5s" value="0dB"/>
              <keyframe time="15s" value="-6dB"/>
              <keyframe time="16s" value="abc"/>
              <keyframe time="30s" value="-12dB"/>
            </keyframeAnimation>
          </param>
        </adjust-volume>
      </asset-clip>
      <asset-clip ref="au" offset="3620s" duration="0s">
        <adjust-volume amount="x"><param><keyframeAnimation><keyframe time="0s" value="0dB"/></keyframeAnimation></param></adjust-volume>
      </asset-clip>)");
  ASSERT_EQ(c.audio.size(), 2u);
  const TimelineClip& a = c.audio[0].clip;
  EXPECT_NEAR(*a.gain, 0.501187, 1e-6);
  EXPECT_EQ(a.fade_in_sec, R(1, 2));
  EXPECT_EQ(a.fade_out_sec, R(2));
  // Keyframes at -0.5, 0.5 and 2 of the clip (0, -6 and -12 dB): at its
  // edges the level lies on Final Cut's line between them, drawn in
  // decibels: -3 dB at its start, -8 dB at its end.
  ASSERT_EQ(a.gain_points.size(), 3u);
  EXPECT_EQ(a.gain_points[0].position, 0.0);
  EXPECT_NEAR(a.gain_points[0].value, 0.707946, 1e-6);
  EXPECT_EQ(a.gain_points[1].position, 0.5);
  EXPECT_NEAR(a.gain_points[1].value, 0.501187, 1e-6);
  EXPECT_EQ(a.gain_points[2].position, 1.0);
  EXPECT_NEAR(a.gain_points[2].value, 0.398107, 1e-6);
  EXPECT_FALSE(c.audio[1].clip.gain);
  EXPECT_TRUE(c.audio[1].clip.gain_points.empty());
}

TEST(FcpxmlWalk, SplitEditGivesTheSoundItsOwnRange) {
  // audioStart 9 s and audioDuration 7 s on a clip whose picture starts at
  // media 10 s at 10 s for 5 s: a J cut whose sound leads by 1 s and an L
  // cut whose sound runs on 1 s.
  const auto c = read_spine(
      R"(<asset-clip ref="av" offset="3610s" start="10s" duration="5s" audioStart="9s" audioDuration="7s"/>)");
  ASSERT_EQ(c.video.size(), 1u);
  EXPECT_EQ(c.video[0].start_sec, R(10));
  EXPECT_EQ(c.video[0].dur_sec, R(5));
  EXPECT_EQ(c.video[0].src_off_sec, R(10));
  ASSERT_EQ(c.audio.size(), 1u);
  EXPECT_EQ(c.audio[0].clip.start_sec, R(9));
  EXPECT_EQ(c.audio[0].clip.dur_sec, R(7));
  EXPECT_EQ(c.audio[0].clip.src_off_sec, R(9));
}

// A compound clip "inner" (one sound from media 1 s, 10 s long) used inside
// a compound clip "outer" at 3 s from its own 2 s, after a 3 s gap.
const std::string COMPOUNDS = R"(
    <media id="inner"><sequence tcStart="0s"><spine>
      <asset-clip ref="au" offset="0s" start="1s" duration="10s" name="deep" audioRole="dialogue"/>
    </spine></sequence></media>
    <media id="outer"><sequence tcStart="0s"><spine>
      <gap offset="0s" duration="3s"/>
      <ref-clip ref="inner" offset="3s" start="2s" duration="6s" name="inner use"/>
    </spine></sequence></media>
    <media id="loop"><sequence tcStart="0s"><spine>
      <ref-clip ref="loop" offset="0s" duration="6s"/>
    </spine></sequence></media>)";

TEST(FcpxmlWalk, CompoundClipsComposeEveryLevelsTimes) {
  // "outer" at 10 s from its 1 s for 5 s: its "inner use" lies at 10 + (3 -
  // 1) = 12 s, from inner's 2 s, so "deep" (at 0 s of inner, media 1 s)
  // lies at 12 - 2 = 10 s and is heard from 12 s (media 3 s) to the end of
  // "outer" at 15 s. A split edit on "outer" (its sound from its 0 s for
  // 7 s: 9 s to 16 s) lets it sound on to 16 s.
  struct Case {
    const char* what;
    std::string attrs;
    Rational dur;
  };
  const Case cases[] = {{"plain", "", R(3)}, {"split edit", R"( audioStart="0s" audioDuration="7s")", R(4)}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    const auto c = read_spine(
        R"(<ref-clip ref="outer" offset="3610s" start="1s" duration="5s" name="outer use")" + cs.attrs + "/>",
        "3600s", COMPOUNDS);
    ASSERT_EQ(c.audio.size(), 1u);
    EXPECT_EQ(c.audio[0].clip.name, "deep");
    EXPECT_EQ(c.audio[0].clip.path, "/m/au.wav");
    EXPECT_EQ(c.audio[0].clip.start_sec, R(12));
    EXPECT_EQ(c.audio[0].clip.dur_sec, cs.dur);
    EXPECT_EQ(c.audio[0].clip.src_off_sec, R(3));
    EXPECT_EQ(c.audio[0].role, "dialogue");
    EXPECT_EQ(c.audio[0].lane, 0);
  }
  // Connected below, its contents take its lane; picture only, no sound.
  auto c = read_spine(R"(<gap offset="3600s" duration="60s">
      <ref-clip ref="outer" lane="-3" offset="10s" start="1s" duration="5s"/></gap>)",
                      "3600s", COMPOUNDS);
  ASSERT_EQ(c.audio.size(), 1u);
  EXPECT_EQ(c.audio[0].lane, -3);
  c = read_spine(R"(<ref-clip ref="outer" offset="3610s" start="1s" duration="5s" srcEnable="video"/>)", "3600s",
                 COMPOUNDS);
  EXPECT_TRUE(c.audio.empty());
  // A compound clip that holds itself is refused, not followed for ever.
  const Doc d(doc(R"(<ref-clip ref="loop" offset="3600s" duration="6s"/>)", "3600s", COMPOUNDS));
  try {
    (void)_read(d.path);
    ADD_FAILURE() << "no error";
  } catch (const FatalInputError& e) {
    EXPECT_EQ(e.what(), d.path.string() + ": The FCPXML has a compound clip that contains itself (\"loop\").");
  }
}

TEST(FcpxmlWalk, CompoundClipsThatUseEachOtherWithoutEndAreRefused) {
  // Thirty levels that each use the next twice: 2^30 clips.
  std::string more;
  for (int i = 0; i < 30; ++i) {
    std::ostringstream level;
    level << "<media id=\"m" << i << "\"><sequence><spine><ref-clip ref=\"m" << i + 1
          << "\" offset=\"0s\" duration=\"1s\"/><ref-clip ref=\"m" << i + 1
          << "\" offset=\"1s\" duration=\"1s\"/></spine></sequence></media>";
    more += level.str();
  }
  more += R"(<media id="m30"><sequence><spine><asset-clip ref="au" offset="0s" duration="1s"/></spine></sequence>
    </media>)";
  const Doc d(doc(R"(<ref-clip ref="m0" offset="3600s" duration="2s"/>)", "3600s", more));
  EXPECT_THROW((void)_read(d.path), FatalInputError);
}

TEST(FcpxmlWalk, SynchronizedClipHoldsTheSoundOfAFieldRecorder) {
  // As Final Cut writes one: a storyline of a gap (the recorder's WAV
  // connected below it) and the camera picture. The clip sits at 2 s from
  // its own 10 s for 5 s, so the storyline starts at 2 - 10 = -8 s and the
  // WAV, at the gap's start, plays its media 10 s at 2 s. Its two channels
  // carry different roles: it is heard whole, on its first channel's.
  const std::string wav =
      R"(<asset id="wav" start="0s" duration="60s" hasAudio="1"><media-rep src="file:///m/field.wav"/></asset>)";
  const auto c = read_spine(R"(
      <sync-clip offset="3602s" start="10s" duration="5s" name="synced">
        <spine>
          <gap offset="0s" start="3600s" duration="8s">
            <asset-clip ref="wav" lane="-1" offset="3600s" duration="30s" name="field" audioRole="dialogue">
              <audio-channel-source srcCh="1" role="dialogue.boom"/>
              <audio-channel-source srcCh="2" role="dialogue.lav"/>
            </asset-clip>
          </gap>
          <asset-clip ref="av" offset="8s" duration="20s" name="camera" audioRole="dialogue"/>
        </spine>
        <sync-source sourceID="storyline"><audio-role-source role="dialogue.dialogue-1" active="0"/></sync-source>
      </sync-clip>)",
                            "3600s", wav);
  // The camera's own sound is switched off for the storyline.
  ASSERT_EQ(c.audio.size(), 1u);
  EXPECT_EQ(c.audio[0].clip.name, "field");
  EXPECT_EQ(c.audio[0].clip.path, "/m/field.wav");
  EXPECT_EQ(c.audio[0].clip.start_sec, R(2));
  EXPECT_EQ(c.audio[0].clip.dur_sec, R(5));
  EXPECT_EQ(c.audio[0].clip.src_off_sec, R(10));
  EXPECT_EQ(c.audio[0].role, "dialogue.boom");
  EXPECT_EQ(c.mixed_roles, 1u);
  EXPECT_EQ(c.disabled, 1u);
  ASSERT_EQ(c.video.size(), 1u);
  EXPECT_EQ(c.video[0].start_sec, R(2));
  EXPECT_EQ(c.video[0].src_off_sec, R(2));
}

TEST(FcpxmlWalk, ASynchronizedClipShowsAllItHoldsInItsWindowAtItsLevel) {
  // A synchronized clip is heard within its own range (its sound's, where
  // audioStart and audioDuration give one) and at its level, the clips on
  // its lanes too, and a role it switches off for them is not heard.
  struct Case {
    const char* what;
    std::string window;
    std::string held;
    Rational start, end, media;
    double gain;
  };
  // As a real export has it: the sync-clip at 5.04 s from its 42835.88 s,
  // its sound 2.56 s long, at -96 dB; a helicopter below the camera at
  // 42835.5523 s from its media's 2.5633 s for 15.21 s. Heard: 5.04 s to
  // 7.60 s, media from 2.891 s.
  // Each also holds a clip of a role it switches off, at its start.
  const auto switched_off = [](const std::string& at) {
    return R"(<asset-clip ref="au" lane="-2" offset=")" + at + R"(" duration="1s" name="off" audioRole="effects"/>
      <sync-source sourceID="connected"><audio-role-source role="effects" active="0"/></sync-source>)";
  };
  const std::string real_export = R"(offset="126/25s" start="1070897/25s" )";
  const std::string helicopter = R"(<adjust-volume amount="-96dB"/>
      <asset-clip ref="vo" offset="1070897/25s" start="1070897/25s" duration="10s" name="camera"/>
      <asset-clip ref="au" lane="-1" offset="428355523/10000s" start="25633/10000s" duration="1521/100s" name="heard"/>)" +
                                 switched_off("1070897/25s");
  const Case cases[] = {
      {"sound as long as the sync-clip", real_export + R"(duration="64/25s")", helicopter, R(504, 100), R(760, 100),
       R(2891, 1000), 1.584893e-5},
      {"sound window of its own",
       real_export + R"(duration="10s" audioStart="1070897/25s" audioDuration="64/25s")", helicopter, R(504, 100),
       R(760, 100), R(2891, 1000), 1.584893e-5},
      // 0 s to 5 s at -20 dB, the clip from 2 s before it to 3 s after it
      // at its own -6 dB: heard 0 s to 5 s, media 2 s to 7 s.
      {"clip longer on both sides", R"(offset="0s" start="10s" duration="5s")", R"(<adjust-volume amount="-20dB"/>
      <asset-clip ref="vo" offset="10s" start="10s" duration="5s" name="camera"/>
      <asset-clip ref="au" lane="-1" offset="8s" duration="10s" name="heard"><adjust-volume amount="-6dB"/></asset-clip>)" +
           switched_off("10s"),
       R(0), R(5), R(2), 0.1 * 0.501187},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    const Doc d(doc("<sync-clip " + cs.window + R"( name="synced">)" + cs.held + "</sync-clip>", "0s"));
    ASSERT_EQ(test_support::dtd_problems(d.path, "1.9"), "");
    const FcpxmlContent c = _read(d.path);
    ASSERT_EQ(c.audio.size(), 1u);
    const TimelineClip& heard = c.audio[0].clip;
    EXPECT_EQ(heard.name, "heard");
    EXPECT_EQ(c.audio[0].lane, -1);
    EXPECT_EQ(heard.start_sec, cs.start);
    EXPECT_EQ(heard.start_sec + heard.dur_sec, cs.end);
    EXPECT_EQ(heard.src_off_sec, cs.media);
    ASSERT_TRUE(heard.gain);
    EXPECT_NEAR(*heard.gain, cs.gain, cs.gain * 1e-5);
    EXPECT_EQ(c.disabled, 1u);
  }
}

// Angle "a" holds a sound clip, angle "b" a picture-and-sound clip 2 s in.
const std::string MULTICAM = R"(
    <media id="mc"><multicam tcStart="0s">
      <mc-angle name="A" angleID="a"><asset-clip ref="au" offset="0s" duration="20s" name="angle a"/></mc-angle>
      <mc-angle name="B" angleID="b">
        <gap offset="0s" duration="2s"/>
        <asset-clip ref="av" offset="2s" duration="20s" name="angle b" audioRole="dialogue.dialogue-1"/>
      </mc-angle>
    </multicam></media>)";

TEST(FcpxmlWalk, MulticamClipPlaysItsActiveAngles) {
  // From the multicam's 5 s for 4 s at 0 s: angle a's sound from 5 s,
  // angle b's picture from 3 s.
  auto c = read_spine(R"(<mc-clip ref="mc" offset="3600s" start="5s" duration="4s">
      <mc-source angleID="b" srcEnable="video"/><mc-source angleID="a" srcEnable="audio"/></mc-clip>)",
                      "3600s", MULTICAM);
  ASSERT_EQ(c.audio.size(), 1u);
  EXPECT_EQ(c.audio[0].clip.name, "angle a");
  EXPECT_EQ(c.audio[0].clip.start_sec, R(0));
  EXPECT_EQ(c.audio[0].clip.dur_sec, R(4));
  EXPECT_EQ(c.audio[0].clip.src_off_sec, R(5));
  ASSERT_EQ(c.video.size(), 1u);
  EXPECT_EQ(c.video[0].name, "angle b");
  EXPECT_EQ(c.video[0].src_off_sec, R(3));
  // One angle for both, and the sound of a role switched off in its source.
  c = read_spine(R"(<mc-clip ref="mc" offset="3600s" start="5s" duration="4s">
      <mc-source angleID="b" srcEnable="all"><audio-role-source role="dialogue" active="0"/></mc-source></mc-clip>
      <mc-clip ref="mc" offset="3604s" start="5s" duration="4s">
      <mc-source angleID="b" srcEnable="all"/></mc-clip>)",
                 "3600s", MULTICAM);
  ASSERT_EQ(c.audio.size(), 1u);
  EXPECT_EQ(c.audio[0].clip.name, "angle b");
  EXPECT_EQ(c.audio[0].clip.start_sec, R(4));
  EXPECT_EQ(c.audio[0].clip.src_off_sec, R(3));
  EXPECT_EQ(c.disabled, 1u);
  // Without an mc-source the first angle plays.
  c = read_spine(R"(<mc-clip ref="mc" offset="3600s" start="5s" duration="4s"/>)", "3600s", MULTICAM);
  ASSERT_EQ(c.audio.size(), 1u);
  EXPECT_EQ(c.audio[0].clip.name, "angle a");
}

TEST(FcpxmlWalk, ChannelSourcesGiveTheRoleOrSilenceTheClip) {
  const auto c = read_spine(R"(
      <asset-clip ref="au" offset="3600s" duration="1s" name="music" audioRole="dialogue">
        <audio-channel-source srcCh="1, 2" role="music.music-1"/>
      </asset-clip>
      <asset-clip ref="au" offset="3601s" duration="1s" name="first role plays" audioRole="dialogue">
        <audio-channel-source srcCh="1" role="effects.effects-1" active="0"/>
        <audio-channel-source srcCh="2" role="music.music-2"/>
      </asset-clip>
      <asset-clip ref="au" offset="3602s" duration="1s" name="silent">
        <audio-channel-source srcCh="1, 2" enabled="0"/>
      </asset-clip>
      <clip offset="3603s" duration="1s" name="container">
        <audio-channel-source srcCh="1, 2" role="effects.effects-1"/>
        <audio ref="au" offset="0s" duration="1s" name="held"/>
      </clip>)");
  std::vector<std::string> roles;
  for (const auto& e : c.audio) roles.push_back(*e.clip.name + " " + e.role);
  EXPECT_EQ(roles, (std::vector<std::string>{"music music.music-1", "first role plays music.music-2",
                                             "held effects.effects-1"}));
  EXPECT_EQ(c.disabled, 1u);
  EXPECT_EQ(c.mixed_roles, 0u);
}

TEST(FcpxmlWalk, TransitionWithNothingOnOneSideIsAFade) {
  // At the storyline's start the zone lies on the clip: a fade-in over it;
  // at its end and before a gap, a fade-out over the part the clip covers.
  const auto c = read_spine(R"(<transition offset="3600s" duration="1s"/>
      <asset-clip ref="au" offset="3600s" duration="10s" name="a">
        <adjust-volume><param name="amount"><fadeIn duration="2s"/></param></adjust-volume>
      </asset-clip>
      <transition offset="3609s" duration="2s"/>
      <gap offset="3610s" duration="1s"/>
      <transition offset="3610s" duration="1s"/>
      <asset-clip ref="au" offset="3611s" duration="10s" name="b"/>
      <transition offset="3620s" duration="1s"/>)");
  ASSERT_EQ(c.audio.size(), 2u);
  const TimelineClip& a = c.audio[0].clip;
  const TimelineClip& b = c.audio[1].clip;
  EXPECT_EQ(a.fade_in_sec, R(2));  // its own fade is longer
  EXPECT_EQ(a.fade_out_sec, R(1));
  EXPECT_EQ(b.start_sec, R(11));
  EXPECT_EQ(b.fade_in_sec, R(0));  // the zone after the gap ends where it starts
  EXPECT_EQ(b.fade_out_sec, R(1));
  EXPECT_FALSE(a.from_crossfade || b.from_crossfade);
}

TEST(FcpxmlWalk, VolumeKeyframesHoldTheirLevelOutsideTheirSpan) {
  // Keyframes at 12 s (-6 dB) and 18 s (-12 dB) of a clip from 10 s for
  // 10 s: -6 dB from its start, -12 dB to its end. FCPXML 1.2 writes the same
  // as lists on the parameter, and a container's curve is the level of what
  // it holds.
  const std::vector<std::pair<double, double>> want{{0.0, 0.501187}, {0.2, 0.501187}, {0.8, 0.251189},
                                                     {1.0, 0.251189}};
  const auto c = read_spine(R"(
      <asset-clip ref="au" offset="3600s" start="10s" duration="10s"><adjust-volume><param name="amount">
        <keyframeAnimation><keyframe time="12s" value="-6dB"/><keyframe time="18s" value="-12dB"/></keyframeAnimation>
      </param></adjust-volume></asset-clip>
      <asset-clip ref="au" offset="3610s" start="10s" duration="10s"><adjust-volume>
        <param name="amount" keyValues="-6dB; -12dB" keyTimes="12s; 18s"/></adjust-volume></asset-clip>
      <clip offset="3620s" start="10s" duration="10s"><adjust-volume>
        <param name="amount" keyValues="-6dB; -12dB" keyTimes="12s; 18s"/></adjust-volume>
        <audio ref="au" offset="10s" start="30s" duration="10s"/></clip>)");
  ASSERT_EQ(c.audio.size(), 3u);
  for (const auto& e : c.audio) {
    SCOPED_TRACE(e.clip.start_sec.str());
    ASSERT_EQ(e.clip.gain_points.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(e.clip.gain_points[i].position, want[i].first, 1e-12);
      EXPECT_NEAR(e.clip.gain_points[i].value, want[i].second, 1e-6);
    }
  }
}

TEST(FcpxmlWalk, MarkersOnTheTimelineSortedByTimeThenName) {
  const auto c = read_spine(R"(
      <asset-clip ref="au" offset="3610s" start="5s" duration="10s">
        <marker start="7s" duration="1s" value="b"/>
        <chapter-marker start="7s" duration="1s" value="a" posterOffset="0s"/>
        <marker start="6s" duration="1s"/>
      </asset-clip>)");
  ASSERT_EQ(c.markers.size(), 3u);
  EXPECT_EQ(c.markers[0], (TimelineMarker{R(11), ""}));
  EXPECT_EQ(c.markers[1], (TimelineMarker{R(12), "a"}));
  EXPECT_EQ(c.markers[2], (TimelineMarker{R(12), "b"}));
  // Markers inside a compound clip's own timeline are not the edit's.
  const auto d = read_spine(R"(<ref-clip ref="m" offset="3600s" duration="5s"><marker start="1s" value="on it"/>
      </ref-clip>)",
                            "3600s", R"(<media id="m"><sequence><spine><asset-clip ref="au" offset="0s" duration="5s">
      <marker start="2s" value="inside"/></asset-clip></spine></sequence></media>)");
  EXPECT_EQ(d.markers, (std::vector<TimelineMarker>{{R(1), "on it"}}));
}

TEST(FcpxmlWalk, DisabledClipsAreNotHeard) {
  const auto c = read_spine(R"(
      <asset-clip ref="au" offset="3600s" duration="5s" enabled="0">
        <asset-clip ref="au" lane="-1" offset="0s" duration="1s" name="connected"/>
      </asset-clip>
      <clip offset="3605s" duration="5s" enabled="0"><audio ref="au" offset="0s" duration="5s"/></clip>
      <asset-clip ref="av" offset="3610s" duration="5s" enabled="0"/>
      <asset-clip ref="au" offset="3615s" duration="5s" enabled="1" name="on"/>)");
  std::vector<std::string> names;
  for (const auto& e : c.audio) names.push_back(*e.clip.name);
  // A connected clip plays on although the clip it hangs on is switched off.
  EXPECT_EQ(names, (std::vector<std::string>{"connected", "on"}));
  EXPECT_EQ(c.disabled, 3u);
  EXPECT_TRUE(c.video.empty());
}

TEST(FcpxmlWalk, AudioAndVideoPlacedDirectlyInTheStorylineAreClips) {
  const auto c = read_spine(R"(<audio ref="au" offset="3600s" duration="5s" name="a"/>
                               <video ref="vo" offset="3605s" duration="5s" name="v"/>)");
  ASSERT_EQ(c.audio.size(), 1u);
  ASSERT_EQ(c.video.size(), 1u);
  EXPECT_EQ(c.video[0].start_sec, R(5));
}

TEST(FcpxmlWalk, ProjectSequenceComesBeforeCompoundClipSequences) {
  const Doc d(R"(<fcpxml version="1.9"><resources>
      <asset id="au" start="0s" hasAudio="1" src="file:///a.wav"/>
      <media id="m"><sequence><spine><asset-clip ref="au" offset="0s" duration="1s" name="inside"/></spine></sequence></media>
    </resources>
    <library><event><project><sequence tcStart="0s"><spine>
      <asset-clip ref="au" offset="0s" duration="2s" name="project"/></spine></sequence></project></event></library>
    </fcpxml>)");
  const auto c = _read(d.path);
  ASSERT_EQ(c.audio.size(), 1u);
  EXPECT_EQ(c.audio[0].clip.name, "project");
}

TEST(FcpxmlWalk, FixedSentencesAndTypedErrors) {
  struct Case {
    const char* what;
    std::string text;
    const char* sentence;
  };
  const Case cases[] = {
      {"no sequence", "<fcpxml><resources/></fcpxml>", "No <sequence> found in the FCPXML."},
      {"no spine", "<fcpxml><project><sequence/></project></fcpxml>", "No <spine> in the FCPXML sequence."},
      {"not XML", "<fcpxml><sequence>", NOT_XML_SENTENCE.data()},
      {"empty", "", NOT_XML_SENTENCE.data()},
      {"lane", doc(R"(<asset-clip ref="au" offset="0s" duration="1s"><asset-clip ref="au" lane="-1.5"/></asset-clip>)"),
       "The FCPXML has a lane that is not a whole number (\"-1.5\")."},
      {"lane beyond 64 bits", doc(R"(<gap offset="0s" duration="1s"><spine lane="99999999999999999999"/></gap>)"),
       "The FCPXML has a lane that is not a whole number (\"99999999999999999999\")."},
  };
  // Each names the document.
  for (const auto& cs : cases) {
    const Doc d(cs.text);
    try {
      (void)_read(d.path);
      ADD_FAILURE() << cs.what << ": no error";
    } catch (const FatalInputError& e) {
      EXPECT_EQ(e.what(), d.path.string() + ": " + cs.sentence) << cs.what;
    }
  }
  EXPECT_THROW((void)_read("/nonexistent/x.fcpxml"), Error);
}

TEST(FcpxmlWalk, EntitiesAreNotExpandedAndNothingExternalIsRead) {
  TempDir dir;
  const auto secret = dir.write("secret.txt", "SECRET");
  const Doc d(R"(<?xml version="1.0"?>
<!DOCTYPE fcpxml [
  <!ENTITY ext SYSTEM "file://)" + secret.string() + R"(">
  <!ENTITY a "aaaaaaaaaaaaaaaaaaaa">
  <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
]>
<fcpxml version="1.9"><resources><asset id="au" hasAudio="1" src="file:///a.wav"/></resources>
<project><sequence><spine><asset-clip ref="au" offset="0s" duration="1s" name="&ext;&b;"/></spine></sequence></project>
</fcpxml>)");
  const auto c = _read(d.path);
  ASSERT_EQ(c.audio.size(), 1u);
  EXPECT_EQ(c.audio[0].clip.name, "&ext;&b;");
}

TEST(FcpxmlWalk, DeepNestingIsRefusedNotACrash) {
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += R"(<clip offset="0s" duration="1s">)";
  for (int i = 0; i < 5000; ++i) nested += "</clip>";
  const Doc d(doc(nested));
  EXPECT_THROW((void)_read(d.path), FatalInputError);
}

TEST(FcpxmlDocument, BundleResolution) {
  TempDir dir;
  dir.write("A.fcpxmld/Info.fcpxml", "x");
  dir.write("A.fcpxmld/Other.fcpxml", "x");
  dir.write("B.fcpxmld/b.fcpxml", "x");
  dir.write("B.fcpxmld/A.FCPXML", "x");
  std::filesystem::create_directories(dir.path() / "C.fcpxmld");
  EXPECT_EQ(resolve_document(dir.path() / "A.fcpxmld"), dir.path() / "A.fcpxmld" / "Info.fcpxml");
  EXPECT_EQ(resolve_document(dir.path() / "B.fcpxmld"), dir.path() / "B.fcpxmld" / "A.FCPXML");
  EXPECT_EQ(resolve_document(dir.path() / "x.fcpxml"), dir.path() / "x.fcpxml");
  try {
    (void)resolve_document(dir.path() / "C.fcpxmld");
    ADD_FAILURE() << "no error";
  } catch (const FatalInputError& e) {
    EXPECT_EQ(e.what(), (dir.path() / "C.fcpxmld").string() + ": No Info.fcpxml found inside the .fcpxmld bundle.");
  }
}

TEST(FcpxmlDocument, AssetIndex) {
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(R"(<fcpxml><resources>
      <asset id="a" start="10s" hasAudio="1"><media-rep src="Media/a.wav"/></asset>
      <asset id="b" hasAudio="true" hasVideo="1"/>
      <asset id="a" start="3s" hasAudio="0"/>
      <asset start="1s"/>
      <group><asset id="nested"/></group>
    </resources></fcpxml>)"));
  const AssetIndex index = _resources(d.document_element(), std::filesystem::path("/p/X.fcpxmld"));
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index.at("a"), (AssetRecord{std::nullopt, R(3), false, false}));
  EXPECT_EQ(index.at("b"), (AssetRecord{std::nullopt, R(0), false, true}));
  EXPECT_EQ(index.at(std::nullopt).start, R(1));
  pugi::xml_document d2;
  ASSERT_TRUE(d2.load_string(R"(<fcpxml><resources>
      <asset id="a" hasAudio="1"><media-rep src="Media/a.wav"/></asset></resources></fcpxml>)"));
  EXPECT_EQ(_resources(d2.document_element(), std::filesystem::path("/p/X.fcpxmld")).at("a").path,
            test_support::rooted_here("/p/X.fcpxmld", "/p/X.fcpxmld/Media/a.wav"));
  pugi::xml_document none;
  ASSERT_TRUE(none.load_string("<fcpxml/>"));
  EXPECT_TRUE(_resources(none.document_element()).empty());
}

}  // namespace
}  // namespace velmora
