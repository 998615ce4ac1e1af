// The document reader on small documents that each show one rule.

#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {
namespace {

using fcpxml_test::TempDir;

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

// A document with the usual assets: "au" audio only, "av" picture and
// sound, "vo" picture only; `spine` is the primary storyline's content.
std::string doc(const std::string& spine, const std::string& tc_start = "3600s") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.9">
  <resources>
    <format id="r1" frameDuration="100/2400s"/>
    <asset id="au" start="0s" duration="100s" hasAudio="1"><media-rep src="file:///m/au.wav"/></asset>
    <asset id="av" start="0s" duration="100s" hasAudio="1" hasVideo="1"><media-rep src="file:///m/av.mov"/></asset>
    <asset id="vo" start="0s" duration="100s" hasVideo="1"><media-rep src="file:///m/vo.mov"/></asset>
    <asset id="late" start="10s" duration="100s" hasAudio="1"><media-rep src="file:///m/late.wav"/></asset>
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

FcpxmlContent read_spine(const std::string& spine, const std::string& tc_start = "3600s") {
  const Doc d(doc(spine, tc_start));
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
    AafClip a{.start_sec = R(0), .dur_sec = R(11), .name = "", .path = "/m/au.wav", .src_off_sec = R(0)};
    a.fade_out_sec = R(2);
    a.from_crossfade = true;
    AafClip b{.start_sec = R(11), .dur_sec = R(9), .name = "", .path = "/m/au.wav", .src_off_sec = R(4)};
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
      // followed by a gap without audio: dropped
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
  const AafClip& inner = c.audio[0].clip;
  EXPECT_EQ(c.audio[0].lane, -1);
  EXPECT_EQ(c.audio[0].role, "");  // an audio element's role attribute is not its audioRole
  EXPECT_EQ(inner.start_sec, R(0));
  EXPECT_EQ(inner.dur_sec, R(5));
  EXPECT_EQ(inner.src_off_sec, R(20));
  EXPECT_NEAR(*inner.gain, 0.501187, 1e-6);
  EXPECT_EQ(inner.fade_in_sec, R(1));
  const AafClip& connected = c.audio[1].clip;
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
  const AafClip& a = c.audio[0].clip;
  EXPECT_NEAR(*a.gain, 0.501187, 1e-6);
  EXPECT_EQ(a.fade_in_sec, R(1, 2));
  EXPECT_EQ(a.fade_out_sec, R(2));
  ASSERT_EQ(a.gain_points.size(), 3u);
  EXPECT_EQ(a.gain_points[0].position, 0.0);
  EXPECT_EQ(a.gain_points[1].position, 0.5);
  EXPECT_EQ(a.gain_points[2].position, 1.0);
  EXPECT_NEAR(a.gain_points[2].value, 0.251189, 1e-6);
  EXPECT_FALSE(c.audio[1].clip.gain);
  EXPECT_TRUE(c.audio[1].clip.gain_points.empty());
}

TEST(FcpxmlWalk, MarkersOnTheTimelineSortedByTimeThenName) {
  const auto c = read_spine(R"(
      <asset-clip ref="au" offset="3610s" start="5s" duration="10s">
        <marker start="7s" duration="1s" value="b"/>
        <marker start="7s" duration="1s" value="a"/>
        <marker start="6s" duration="1s"/>
      </asset-clip>)");
  ASSERT_EQ(c.markers.size(), 3u);
  EXPECT_EQ(c.markers[0], (TimelineMarker{R(11), ""}));
  EXPECT_EQ(c.markers[1], (TimelineMarker{R(12), "a"}));
  EXPECT_EQ(c.markers[2], (TimelineMarker{R(12), "b"}));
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
  for (const auto& cs : cases) {
    const Doc d(cs.text);
    try {
      (void)_read(d.path);
      ADD_FAILURE() << cs.what << ": no error";
    } catch (const FatalInputError& e) {
      EXPECT_STREQ(e.what(), cs.sentence) << cs.what;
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
    EXPECT_STREQ(e.what(), "No Info.fcpxml found inside the .fcpxmld bundle.");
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
            "/p/X.fcpxmld/Media/a.wav");
  pugi::xml_document none;
  ASSERT_TRUE(none.load_string("<fcpxml/>"));
  EXPECT_TRUE(_resources(none.document_element()).empty());
}

}  // namespace
}  // namespace velmora
