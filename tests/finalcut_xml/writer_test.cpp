// The FCPXML writer: what it writes, checked against the DTD of its version
// by xmllint and read back through our reader.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support.hpp"
#include "tests/support/frame_rates.hpp"
#include "tests/support/support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {
namespace {

using fcpxml_test::TempDir;
using test_support::from_one_hour;

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

DeliveredClip als(std::optional<std::string> path, std::string name = "", double gain = 1.0) {
  return DeliveredClip{.off = 0, .dur = 1, .path = std::move(path), .name = std::move(name), .gain = gain};
}

PlanEntry entry(DeliveredClip& c, std::int64_t off, std::int64_t dur, std::int64_t src = 0, std::int64_t fi = 0,
                std::int64_t fo = 0) {
  PlanEntry e;
  e.clip = &c;
  e.off = off;
  e.dur = dur;
  e.src = src;
  e.fade_in = fi;
  e.fade_out = fo;
  return e;
}

// A WAV file with `channels` channels of 16-bit silence at 44100 Hz.
void write_wav(const std::filesystem::path& p, int channels) {
  std::string h = "RIFF";
  const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF); };
  const auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF); };
  const std::uint32_t data = 4410u * 2u * static_cast<std::uint32_t>(channels);
  u32(36 + data);
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(44100);
  u32(44100u * 2u * static_cast<std::uint32_t>(channels));
  u16(static_cast<std::uint16_t>(2 * channels));
  u16(16);
  h += "data";
  u32(data);
  h += std::string(data, '\0');
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << h;
}

using velmora::test_support::dtd_problems;

pugi::xml_document load(const std::filesystem::path& p) {
  pugi::xml_document d;
  EXPECT_TRUE(d.load_file(p.c_str()));
  return d;
}

std::string attr(pugi::xml_node n, const char* name) { return n.attribute(name).value(); }

std::vector<std::string> children(pugi::xml_node n, const char* name = nullptr) {
  std::vector<std::string> out;
  for (pugi::xml_node c : n.children()) {
    if (name && std::strcmp(c.name(), name) != 0) continue;
    std::string s = c.name();
    for (pugi::xml_attribute a : c.attributes()) s += std::string(" ") + a.name() + "=" + a.value();
    out.push_back(s);
  }
  return out;
}

TEST(FcpxmlAdjustVolume, Table) {
  struct Case {
    const char* what;
    double gain;
    std::vector<ClipKeyframe> curve;
    std::int64_t fi, fo, src, dur;
    std::optional<std::int64_t> src0, dur0;
    std::vector<std::string> expected;  // adjust-volume and its descendants, in document order
  };
  const Case cases[] = {
      {"unity", 1.0, {}, 0, 0, 0, 48000, {}, {}, {}},
      {"within 1e-9 of unity", 1.0 + 5e-10, {}, 0, 0, 0, 48000, {}, {}, {}},
      {"negative gain counts as unity", -0.5, {}, 0, 0, 0, 48000, {}, {}, {}},
      {"half", 0.5, {}, 0, 0, 0, 48000, {}, {}, {"adjust-volume amount=-6.021dB"}},
      {"silence", 0.0, {}, 0, 0, 0, 48000, {}, {}, {"adjust-volume amount=-96dB"}},
      {"fades", 1.0, {}, 24000, 48000, 0, 96000, {}, {},
       {"adjust-volume amount=0dB", "param name=amount", "fadeIn type=easeIn duration=1/2s",
        "fadeOut type=easeOut duration=1s"}},
      {"curve carries the level", 2.0, {{0.0, 0.5}, {1.0, 0.25}}, 0, 0, 48000, 96000, {}, {},
       {"adjust-volume amount=0dB", "param name=amount", "keyframeAnimation",
        "keyframe time=1s value=-6.021dB curve=linear", "keyframe time=3s value=-12.04dB curve=linear"}},
      {"positions clamped", 1.0, {{-0.2, 1.0}, {1.3, -2.0}}, 0, 0, 48000, 96000, {}, {},
       {"adjust-volume amount=0dB", "param name=amount", "keyframeAnimation",
        "keyframe time=1s value=0dB curve=linear", "keyframe time=3s value=6.021dB curve=linear"}},
      {"span before a crossfade's lengthening", 1.0, {{0.0, 1.0}, {1.0, 0.0}}, 0, 0, 72000, 72000, 96000, 48000,
       {"adjust-volume amount=0dB", "param name=amount", "keyframeAnimation",
        "keyframe time=2s value=0dB curve=linear", "keyframe time=3s value=-96dB curve=linear"}},
      {"fades then curve", 1.0, {{0.5, 1.0}}, 480, 480, 0, 48000, {}, {},
       {"adjust-volume amount=0dB", "param name=amount", "fadeIn type=easeIn duration=1/100s",
        "fadeOut type=easeOut duration=1/100s", "keyframeAnimation", "keyframe time=1/2s value=0dB curve=linear"}},
  };
  for (const Case& cs : cases) {
    DeliveredClip c = als("/a.wav", "", cs.gain);
    c.gain_points = cs.curve;
    PlanEntry e = entry(c, 0, cs.dur, cs.src, cs.fi, cs.fo);
    e.src_before_move = cs.src0;
    e.dur_before_move = cs.dur0;
    pugi::xml_document d;
    pugi::xml_node ac = d.append_child("asset-clip");
    _write_adjust_volume(ac, c, e, 48000);
    std::vector<std::string> got;
    struct Walker : pugi::xml_tree_walker {
      std::vector<std::string>* out;
      bool for_each(pugi::xml_node& n) override {
        std::string s = n.name();
        for (pugi::xml_attribute a : n.attributes()) s += std::string(" ") + a.name() + "=" + a.value();
        out->push_back(s);
        return true;
      }
    } walker;
    walker.out = &got;
    ac.traverse(walker);
    EXPECT_EQ(got, cs.expected) << cs.what;
  }
}

TEST(FcpxmlWriter, TheDtdCheckRejectsAnInvalidDocument) {
  // The corpus's hand-assembled document puts library, event and project
  // side by side, which the 1.9 DTD forbids.
  EXPECT_NE(dtd_problems(fcpxml_test::corpus("pn_Structure.fcpxml"), "1.9"), "");
  EXPECT_EQ(dtd_problems(fcpxml_test::corpus("pn_BasicMarkers.fcpxml"), "1.9"), "");
}

TEST(FcpxmlWriter, EmptyDocument) {
  TempDir dir;
  const auto out = dir.path() / "Empty.fcpxml";
  EXPECT_EQ(write_fcpxml(out, "Empty", from_one_hour("25"), {}, {}), out);
  const std::string text = fcpxml_test::read_file(out);
  // The platform's text line end: CR LF on Windows.
#ifdef _WIN32
  const std::string nl = "\r\n";
#else
  const std::string nl = "\n";
#endif
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + nl + "<!DOCTYPE fcpxml>" + nl + "<fcpxml version=\"1.9\">" + nl, 0),
            0u);
  EXPECT_TRUE(text.ends_with(nl));
  const auto d = load(out);
  const pugi::xml_node root = d.child("fcpxml");
  EXPECT_EQ(children(root.child("resources")),
            (std::vector<std::string>{
                "format id=r1 name=FFVideoFormat1080p25 frameDuration=100/2500s width=1920 height=1080"}));
  const pugi::xml_node seq = root.child("library").child("event").child("project").child("sequence");
  EXPECT_EQ(attr(root.child("library").child("event"), "name"), "Velmora");
  EXPECT_EQ(attr(root.child("library").child("event").child("project"), "name"), "Empty");
  EXPECT_EQ(children(seq.parent()), (std::vector<std::string>{
                                        "sequence format=r1 duration=1s tcStart=3600s tcFormat=NDF "
                                        "audioLayout=stereo audioRate=48k"}));
  EXPECT_EQ(children(seq.child("spine")),
            (std::vector<std::string>{"gap name=Gap offset=3600s start=3600s duration=1s"}));
  EXPECT_EQ(dtd_problems(out, "1.9"), "");
}

TEST(FcpxmlWriter, BundleByExtensionInAnyCase) {
  TempDir dir;
  const auto out = dir.path() / "sub" / "Cut.FCPXMLD";
  DeliveredClip inside = als((out / "Media" / "a b.wav").string(), "in");
  DeliveredClip outside = als((dir.path() / "x y.wav").string(), "out");
  write_fcpxml(out, "Cut", from_one_hour("29.97df"), {{"A", {entry(inside, 0, 48000), entry(outside, 48000, 48000)}}}, {});
  ASSERT_TRUE(std::filesystem::is_regular_file(out / "Info.fcpxml"));
  const auto d = load(out / "Info.fcpxml");
  EXPECT_EQ(attr(d.child("fcpxml"), "version"), "1.10");
  const pugi::xml_node res = d.child("fcpxml").child("resources");
  EXPECT_EQ(attr(res.find_child_by_attribute("asset", "id", "r2").child("media-rep"), "src"), "Media/a%20b.wav");
  // A drive path takes a "/" before it, and its ":" escaped as the other
  // reserved characters are.
  std::string folder = dir.path().generic_string();
  if (folder.size() > 1 && folder[1] == ':') folder = "/" + folder.substr(0, 1) + "%3A" + folder.substr(2);
  EXPECT_EQ(attr(res.find_child_by_attribute("asset", "id", "r3").child("media-rep"), "src"),
            "file://" + folder + "/x%20y.wav");
  EXPECT_EQ(attr(d.child("fcpxml").child("library").child("event").child("project").child("sequence"), "tcFormat"),
            "DF");
  EXPECT_EQ(dtd_problems(out / "Info.fcpxml", "1.10"), "");
  // Written again over itself: replaced.
  write_fcpxml(out, "Cut", from_one_hour("24"), {}, {});
  EXPECT_EQ(attr(load(out / "Info.fcpxml").child("fcpxml").child("resources").child("format"), "frameDuration"),
            "100/2400s");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1);
}

TEST(FcpxmlWriter, AssetsIdsDurationsAndLayout) {
  TempDir dir;
  const auto mono1 = dir.path() / "m1.wav", mono2 = dir.path() / "m2.wav", stereo = dir.path() / "st.wav";
  write_wav(mono1, 1);
  write_wav(mono2, 1);
  write_wav(stereo, 2);
  DeliveredClip a = als(mono1.string()), a2 = als(mono1.string()), b = als(mono2.string());
  a2.file_dur = 88200;  // two seconds at 44100
  a2.file_sr = 44100;
  DeliveredClip v = als((dir.path() / "pic.mov").string());
  DeliveredClip short_clip = als(mono2.string());
  const auto out = dir.path() / "a.fcpxml";
  write_fcpxml(out, "a", from_one_hour("24"),
               {{"One", {entry(a, 0, 48000, 96000)}}, {"Two", {entry(b, 0, 19200), entry(a2, 48000, 4800)}}}, {}, 48000,
               {entry(v, 0, 19200)});
  auto d = load(out);
  EXPECT_EQ(children(d.child("fcpxml").child("resources"), "asset"),
            (std::vector<std::string>{
                "asset id=r2 name=m1 start=0s duration=3s hasAudio=1 audioSources=1 audioChannels=1 audioRate=44.1k",
                "asset id=r3 name=m2 start=0s duration=1s hasAudio=1 audioSources=1 audioChannels=1 audioRate=44.1k",
                "asset id=r4 name=pic (V) start=0s duration=1s hasVideo=1 videoSources=1 format=r1"}));
  EXPECT_EQ(attr(d.child("fcpxml").child("library").child("event").child("project").child("sequence"), "audioLayout"),
            "mono");
  EXPECT_EQ(dtd_problems(out, "1.9"), "");
  DeliveredClip s = als(stereo.string());
  write_fcpxml(out, "a", from_one_hour("24"), {{"One", {entry(a, 0, 48000)}}, {"Two", {entry(s, 0, 48000)}}}, {});
  d = load(out);
  EXPECT_EQ(attr(d.child("fcpxml").child("library").child("event").child("project").child("sequence"), "audioLayout"),
            "stereo");
}

// A sound file whose clips carry its length is declared that long, a
// one-shot of half a second too; without a length, an asset covers what its
// clips use, a second at least.
TEST(FcpxmlWriter, ASoundFileIsAsLongAsItsClipsSayItIs) {
  TempDir dir;
  const auto hit = dir.path() / "hit.wav", loop = dir.path() / "loop.wav";
  write_wav(hit, 1);
  write_wav(loop, 1);
  DeliveredClip h = als(hit.string()), l = als(loop.string());
  h.file_dur = 22050;  // half a second at 44.1 kHz
  h.file_sr = 44100;
  const auto out = dir.path() / "s.fcpxml";
  write_fcpxml(out, "s", from_one_hour("24"), {{"One", {entry(h, 0, 24000), entry(l, 48000, 12000)}}}, {});
  EXPECT_EQ(children(load(out).child("fcpxml").child("resources"), "asset"),
            (std::vector<std::string>{
                "asset id=r2 name=hit start=0s duration=1/2s hasAudio=1 audioSources=1 audioChannels=1 audioRate=44.1k",
                "asset id=r3 name=loop start=0s duration=1s hasAudio=1 audioSources=1 audioChannels=1 audioRate=44.1k"}));
}

// A file whose header tells no channel count is probed once for its asset,
// not again for each clip that plays it: here by a stand-in converter that
// counts its calls and describes nothing.
TEST(FcpxmlWriter, MediaWithoutAChannelCountIsProbedOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-in converter is a POSIX shell script, which Windows cannot start";
#else
  TempDir dir;
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  test_support::write_file(bin / "ffmpeg", "#!/bin/sh\nPATH=/usr/bin:/bin\necho call >> \"$(dirname \"$0\")/calls.log\"\nexit 1\n");
  std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
  struct SearchPath {
    std::optional<std::string> saved;
    explicit SearchPath(const std::string& only) {
      if (const char* p = std::getenv("PATH")) saved = p;
      test_support::set_environment("PATH", only);
    }
    ~SearchPath() { test_support::set_environment("PATH", saved); }
  };
  std::optional<SearchPath> search(std::in_place, bin.string());
  const auto take = dir.path() / "take.mp3";
  test_support::write_file(take, "not a sound file");
  DeliveredClip a = als(take.string()), b = als(take.string()), c = als(take.string());
  const auto out = dir.path() / "m.fcpxml";
  write_fcpxml(out, "m", from_one_hour("24"), {{"One", {entry(a, 0, 48000), entry(b, 48000, 48000)}}, {"Two", {entry(c, 0, 48000)}}},
               {});
  search.reset();
  EXPECT_EQ(test_support::read_file(bin / "calls.log"), "call\n");
  // Its clips still name the one asset, in stereo as for any file of
  // unknown channels.
  const auto d = load(out);
  EXPECT_EQ(children(d.child("fcpxml").child("resources"), "asset"),
            (std::vector<std::string>{"asset id=r2 name=take start=0s duration=1s hasAudio=1 audioSources=1 "
                                      "audioChannels=2 audioRate=48k"}));
#endif
}

TEST(FcpxmlWriter, PictureTrackGapsAnchorAndMissingMedia) {
  TempDir dir;
  DeliveredClip p1 = als((dir.path() / "p1.mov").string(), "Shot");
  DeliveredClip nomedia = als(std::nullopt, "lost");
  DeliveredClip sound = als((dir.path() / "s.wav").string(), "");
  const auto out = dir.path() / "p.fcpxml";
  // Picture from 2 s to 10 s (source 10 s), a picture clip without media from
  // 10 s to 11 s, sound at 3 s; a 12 s sequence.
  write_fcpxml(out, "p", from_one_hour("24"), {{"Dialogue", {entry(sound, 3 * 48000, 9 * 48000)}}},
               {{R(1), "in gap"}, {R(4), "in clip"}, {R(2), "boundary"}, {R(20), "after"}}, 48000,
               {entry(p1, 2 * 48000, 8 * 48000, 10 * 48000), entry(nomedia, 10 * 48000, 48000)});
  const auto d = load(out);
  const pugi::xml_node spine =
      d.child("fcpxml").child("library").child("event").child("project").child("sequence").child("spine");
  std::vector<std::string> items;
  for (pugi::xml_node n : spine.children()) {
    items.push_back(std::string(n.name()) + " " + attr(n, "offset") + " " + attr(n, "start") + " " +
                    attr(n, "duration"));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"gap 3600s 3600s 2s", "asset-clip 3602s 10s 8s",
                                             "gap 3610s 3600s 1s", "gap 3611s 3600s 1s"}));
  // The leading gap is the anchor: the sound at 3 s is at 3603 s in it.
  const pugi::xml_node anchor = spine.first_child();
  EXPECT_EQ(children(anchor, "asset-clip"),
            (std::vector<std::string>{"asset-clip ref=r2 lane=-1 offset=3603s start=0s duration=9s name=s.wav "
                                      "audioRole=dialogue.dialogue-1 srcEnable=audio"}));
  EXPECT_EQ(children(anchor, "marker"),
            (std::vector<std::string>{"marker start=3601s duration=1/48000s value=in gap"}));
  EXPECT_EQ(children(spine.child("asset-clip"), "marker"),
            (std::vector<std::string>{"marker start=12s duration=1/48000s value=in clip",
                                      "marker start=10s duration=1/48000s value=boundary"}));
  EXPECT_EQ(children(spine.last_child(), "marker"),
            (std::vector<std::string>{"marker start=172847999/48000s duration=1/48000s value=after"}));
  EXPECT_EQ(dtd_problems(out, "1.9"), "");
}

TEST(FcpxmlWriter, PictureFromZeroIsTheAnchor) {
  TempDir dir;
  DeliveredClip p = als((dir.path() / "p.mov").string());
  DeliveredClip s = als((dir.path() / "s.wav").string());
  const auto out = dir.path() / "p.fcpxml";
  write_fcpxml(out, "p", from_one_hour("24"), {{"T", {entry(s, 2 * 48000, 48000)}}}, {{R(5, 2), "m"}}, 48000,
               {entry(p, 0, 10 * 48000, 10 * 48000)});
  const auto d = load(out);
  const pugi::xml_node first =
      d.child("fcpxml").child("library").child("event").child("project").child("sequence").child("spine").first_child();
  EXPECT_STREQ(first.name(), "asset-clip");
  EXPECT_EQ(attr(first, "name"), "p.mov");
  EXPECT_EQ(attr(first.child("asset-clip"), "offset"), "12s");
  EXPECT_EQ(attr(first.child("marker"), "start"), "25/2s");
  EXPECT_EQ(dtd_problems(out, "1.9"), "");
}

TEST(FcpxmlWriter, LanesRolesNamesAndNegativeSourceStart) {
  TempDir dir;
  const std::string p = (dir.path() / "kick.wav").string();
  DeliveredClip a = als(p, "a"), b = als(p, "b"), c = als(p, "c"), d1 = als(p, "d"), e = als(p, ""), t2 = als(p, "t2"),
          neg = als(p, "neg");
  const auto out = dir.path() / "l.fcpxml";
  const std::int64_t s = 48000;
  write_fcpxml(out, "l", from_one_hour("24"),
               {{"Music & FX",
                 {entry(a, 0, 10 * s), entry(b, 19 * s / 2, 10 * s), entry(c, 21 * s, 2 * s),
                  entry(d1, 22 * s, 5 * s), entry(e, 22 * s, 2 * s)}},
                {"", {entry(t2, 0, s), entry(neg, 5 * s, s, -480, 960)}}},
               {});
  const auto doc = load(out);
  std::vector<std::string> got;
  for (pugi::xml_node n : doc.child("fcpxml")
                              .child("library")
                              .child("event")
                              .child("project")
                              .child("sequence")
                              .child("spine")
                              .child("gap")
                              .children("asset-clip")) {
    got.push_back(attr(n, "name") + " " + attr(n, "lane") + " " + attr(n, "offset") + " " + attr(n, "start") + " " +
                  attr(n, "duration") + " " + attr(n, "audioRole"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "a -1 3600s 0s 10s music-fx.music-fx-1",
                     // a crossfade pair: the later clip on the second lane
                     "b -2 7219/2s 0s 10s music-fx.music-fx-1",
                     "c -1 3621s 0s 2s music-fx.music-fx-1",
                     "d -2 3622s 0s 5s music-fx.music-fx-1",
                     // both lanes busy: the one that frees first
                     "kick.wav -1 3622s 0s 2s music-fx.music-fx-1",
                     "t2 -3 3600s 0s 1s a2.a2-2",
                     // media would begin 10 ms before the file: the clip begins with it
                     "neg -3 360501/100s 0s 99/100s a2.a2-2",
                 }));
  const pugi::xml_node neg_el = doc.find_node([](pugi::xml_node n) { return attr(n, "name") == "neg"; });
  EXPECT_EQ(children(neg_el.child("adjust-volume").child("param")),
            (std::vector<std::string>{"fadeIn type=easeIn duration=1/100s"}));
  EXPECT_EQ(dtd_problems(out, "1.9"), "");
}

TEST(FcpxmlWriter, WrittenDocumentsReadBackToThePlannedClips) {
  TempDir dir;
  const std::string p1 = (dir.path() / "one.wav").string(), p2 = (dir.path() / "two.wav").string();
  DeliveredClip a = als(p1, "a", 0.5), b = als(p2, "b"), c = als(p1, "c", 2.0);
  b.gain_points = {{0.0, 1.0}, {0.5, 0.25}, {1.0, 1.0}};
  DeliveredClip pic = als((dir.path() / "pic.mov").string(), "pic");
  const std::vector<PlannedTrack> tracks = {
      {"Dialogue", {entry(a, 48000, 96000, 4800, 4800, 9600), entry(b, 96000, 48000, 48000)}},
      {"FX", {entry(c, 12345, 54321, 111)}},
  };
  const std::vector<TimelineMarker> markers = {{R(1, 2), "one"}, {R(3), "two"}};
  for (const char* name : {"r.fcpxml", "r.fcpxmld"}) {
    const auto out = dir.path() / name;
    write_fcpxml(out, "r", from_one_hour("23.976"), tracks, markers, 48000, {entry(pic, 24000, 48000 * 3, 480)});
    SCOPED_TRACE(name);
    EXPECT_EQ(dtd_problems(std::string(name) == "r.fcpxml" ? out : out / "Info.fcpxml",
                           std::string(name) == "r.fcpxml" ? "1.9" : "1.10"),
              "");
    const FcpxmlContent back = _read(out);
    ASSERT_EQ(back.audio.size(), 3u);
    std::size_t k = 0;
    for (std::size_t ti = 0; ti < tracks.size(); ++ti) {
      for (const PlanEntry& e : tracks[ti].plan) {
        const AudioEntry& got = back.audio[k++];
        EXPECT_EQ(got.clip.start_sec, R(e.off, 48000));
        EXPECT_EQ(got.clip.dur_sec, R(e.dur, 48000));
        EXPECT_EQ(got.clip.src_off_sec, R(e.src, 48000));
        EXPECT_EQ(got.clip.path, std::filesystem::path(*e.clip->path).lexically_normal().generic_string());
        EXPECT_EQ(got.clip.name, e.clip->name);
        EXPECT_EQ(got.clip.fade_in_sec, R(e.fade_in, 48000));
        EXPECT_EQ(got.clip.fade_out_sec, R(e.fade_out, 48000));
        EXPECT_EQ(got.role, ti == 0 ? "dialogue.dialogue-1" : "fx.fx-2");
        if (e.clip->gain_points.empty()) {
          if (e.clip->gain == 1.0) {
            EXPECT_FALSE(got.clip.gain);
          } else {
            ASSERT_TRUE(got.clip.gain);
            EXPECT_NEAR(*got.clip.gain, e.clip->gain, e.clip->gain * 1e-4);
          }
        } else {
          ASSERT_EQ(got.clip.gain_points.size(), e.clip->gain_points.size());
          for (std::size_t i = 0; i < e.clip->gain_points.size(); ++i) {
            EXPECT_NEAR(got.clip.gain_points[i].position, e.clip->gain_points[i].position, 1e-9);
            EXPECT_NEAR(got.clip.gain_points[i].value, e.clip->gain_points[i].value, 1e-4);
          }
        }
      }
    }
    // The picture sits on the frame nearest 0.5 s (frame 12, 1001/2000 s at
    // 23.976), its media moved along so that it stays in sync.
    ASSERT_EQ(back.video.size(), 1u);
    EXPECT_EQ(back.video[0].start_sec, R(1001, 2000));
    EXPECT_EQ(back.video[0].src_off_sec, R(1, 100) + R(1, 2000));
    EXPECT_EQ(back.markers, markers);
  }
}

TEST(FcpxmlWriter, StorylineLiesOnTheFrameGridAtEveryRate) {
  // Final Cut inserts gaps of its own and warns when the storyline is off
  // its frame grid. Picture and sound at sample positions that fall between
  // frames: the storyline (and the sequence's tcStart and length) lie on
  // whole frames, the sound stays where the plan puts it.
  struct Case {
    const char* fps;
    Rational frame;
    const char* tc_start;  // 01:00:00:00 as Final Cut writes it
  };
  const Case cases[] = {
      {"23.976", R(1001, 24000), "18018/5s"},     // 86400 frames
      {"24", R(1, 24), "3600s"},                  //
      {"25", R(1, 25), "3600s"},                  //
      {"29.97df", R(1001, 30000), "8999991/2500s"},  // 107892 frames: 01:00:00;00
      {"59.94", R(1001, 60000), "18018/5s"},      // 216000 frames
  };
  TempDir dir;
  DeliveredClip pic = als((dir.path() / "pic.mov").string(), "pic");
  DeliveredClip pic2 = als((dir.path() / "pic.mov").string(), "pic2");
  DeliveredClip sound = als((dir.path() / "s.wav").string(), "s");
  const std::vector<PlannedTrack> tracks = {{"A", {entry(sound, 12345, 123871, 777), entry(sound, 200001, 4801)}}};
  const TrackPlan picture = {entry(pic, 12345, 123871, 4321), entry(pic2, 150000, 48000)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    const auto out = dir.path() / (std::string("g") + c.fps + ".fcpxml");
    write_fcpxml(out, "g", from_one_hour(c.fps), tracks, {{R(1, 3), "m"}}, 48000, picture);
    EXPECT_EQ(dtd_problems(out, "1.9"), "");
    const auto d = load(out);
    const pugi::xml_node seq = d.child("fcpxml").child("library").child("event").child("project").child("sequence");
    EXPECT_EQ(attr(seq, "tcStart"), c.tc_start);
    const auto on_grid = [&](const char* text) { return (_parse_rt(text) / c.frame).is_integer(); };
    EXPECT_TRUE(on_grid(seq.attribute("duration").value())) << seq.attribute("duration").value();
    std::size_t items = 0;
    for (pugi::xml_node n : seq.child("spine").children()) {
      ++items;
      EXPECT_TRUE(on_grid(n.attribute("offset").value())) << n.name() << " " << n.attribute("offset").value();
      EXPECT_TRUE(on_grid(n.attribute("duration").value())) << n.name() << " " << n.attribute("duration").value();
    }
    EXPECT_GE(items, 4u);  // gap, picture, gap, picture, gap
    const FcpxmlContent back = _read(out);
    ASSERT_EQ(back.audio.size(), 2u);
    EXPECT_EQ(back.audio[0].clip.start_sec, R(12345, 48000));
    EXPECT_EQ(back.audio[0].clip.dur_sec, R(123871, 48000));
    EXPECT_EQ(back.audio[0].clip.src_off_sec, R(777, 48000));
    EXPECT_EQ(back.audio[1].clip.start_sec, R(200001, 48000));
    ASSERT_EQ(back.video.size(), 2u);
    // The picture keeps its sync: timeline less media as planned.
    EXPECT_EQ(back.video[0].start_sec - back.video[0].src_off_sec, R(12345 - 4321, 48000));
    EXPECT_EQ(back.markers, (std::vector<TimelineMarker>{{R(1, 3), "m"}}));
  }
}

TEST(FcpxmlWriter, UnwritableTargetIsAnError) {
  TempDir dir;
  dir.write("file", "x");
  EXPECT_THROW(write_fcpxml(dir.path() / "file" / "x.fcpxml", "x", from_one_hour("24"), {}, {}), Error);
  EXPECT_THROW(write_fcpxml(dir.path() / "file" / "x.fcpxmld", "x", from_one_hour("24"), {}, {}), Error);
  EXPECT_EQ(fcpxml_test::read_file(dir.path() / "file"), "x");
}

}  // namespace
}  // namespace velmora
