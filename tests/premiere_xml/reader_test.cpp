#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace velmora::testing {
namespace {

struct Doc {
  pugi::xml_document doc;
  pugi::xml_node root() const { return doc.document_element(); }
};

std::unique_ptr<Doc> parse(const std::string& xml) {
  auto d = std::make_unique<Doc>();
  EXPECT_TRUE(d->doc.load_string(xml.c_str())) << xml;
  return d;
}

std::string clip_item(const std::string& id, const std::string& start, const std::string& end,
                      const std::string& in = "0", const std::string& more = "") {
  std::string x = "<clipitem id=\"" + id + "\">";
  if (!start.empty()) x += "<start>" + start + "</start>";
  if (!end.empty()) x += "<end>" + end + "</end>";
  if (!in.empty()) x += "<in>" + in + "</in>";
  return x + more + "</clipitem>";
}

std::string transition(int start, int end, const std::string& alignment) {
  std::string x = "<transitionitem><start>" + std::to_string(start) + "</start><end>" + std::to_string(end) + "</end>";
  if (!alignment.empty()) x += "<alignment>" + alignment + "</alignment>";
  return x + "</transitionitem>";
}

std::string levels(const std::string& value, const std::vector<std::pair<std::string, std::string>>& kfs) {
  std::string x =
      "<filter><effect><name>Audio Levels</name><effectid>AudioLevels</effectid><parameter><parameterid>Level"
      "</parameterid>";
  if (!value.empty()) x += "<value>" + value + "</value>";
  for (const auto& [when, v] : kfs) x += "<keyframe><when>" + when + "</when><value>" + v + "</value></keyframe>";
  return x + "</parameter></effect></filter>";
}

std::string file(const std::string& id, const std::string& url = "") {
  if (url.empty()) return "<file id=\"" + id + "\"/>";
  return "<file id=\"" + id + "\"><pathurl>" + url + "</pathurl></file>";
}

std::optional<TimelineClip> item(const std::string& xml, const Rational& fps = R(24), ClipItemEdges edges = {}) {
  const auto d = parse(xml);
  Fcp7FileMap files;
  return _clip_from_item(d->root(), fps, files, edges);
}

TEST(PremiereClipItem, TimesAndSource) {
  auto c = item(clip_item("c", "100", "148", "24"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->start_sec, R(25, 6));
  EXPECT_EQ(c->dur_sec, R(2));
  EXPECT_EQ(c->src_off_sec, R(1));
  EXPECT_EQ(c->name, "");
  EXPECT_FALSE(c->path);
  EXPECT_FALSE(c->gain);
  c = item(clip_item("c", "100", "148", "24"), R(24000, 1001));
  EXPECT_EQ(c->start_sec, R(1001, 240));
  // Negative in: no negative offset.
  EXPECT_EQ(item(clip_item("c", "0", "10", "-5"))->src_off_sec, R(0));
  // Blanks around numbers are allowed; a zero fraction is a whole number.
  EXPECT_EQ(item(clip_item("c", " 24\n", "\t48 ", "0.0"))->start_sec, R(1));
}

TEST(PremiereClipItem, EdgesThatMakeNoClip) {
  ClipItemEdges start90;
  start90.start_ov = 90;
  EXPECT_EQ(item(clip_item("c", "-1", "200"), R(25), start90)->start_sec, R(90, 25));
  EXPECT_FALSE(item(clip_item("c", "-1", "200")));
  EXPECT_FALSE(item(clip_item("c", "", "200")));
  EXPECT_FALSE(item(clip_item("c", "50", "50")));
  EXPECT_FALSE(item(clip_item("c", "60", "50")));
  EXPECT_FALSE(item(clip_item("c", "-3", "50")));
}

TEST(PremiereClipItem, NumbersThatAreNotWholeAreTypedErrors) {
  for (const auto& [start, end, in] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"12.5", "50", "0"}, {"0", "1e3", "0"}, {"0", "50", "abc"}, {"99999999999999999999", "5", "0"}}) {
    try {
      item(clip_item("c7", start, end, in));
      ADD_FAILURE() << start << " " << end << " " << in;
    } catch (const PremiereXmlNumberError& e) {
      EXPECT_NE(std::string(e.what()).find("c7"), std::string::npos) << e.what();
    }
  }
  // A when that is a number but no frame, and one too large.
  for (const char* when : {"inf", "-inf", "nan", "1e300"}) {
    EXPECT_THROW(item(clip_item("c", "0", "96", "0", levels("", {{when, "1"}, {"5", "0"}}))), PremiereXmlNumberError)
        << when;
  }
}

TEST(PremiereClipItem, NameAndFiles) {
  const auto d = parse("<track>" + clip_item("a", "0", "10", "0", file("file-2", "file://localhost/m/a.wav")) +
                       clip_item("b", "10", "20", "0", "<name>Take 2</name>" + file("file-2")) +
                       clip_item("c", "20", "30", "0") + "</track>");
  Fcp7FileMap files;
  std::vector<TimelineClip> clips;
  for (pugi::xml_node ci : d->root().children("clipitem")) clips.push_back(*_clip_from_item(ci, R(25), files));
  EXPECT_EQ(clips[0].path, "/m/a.wav");
  EXPECT_EQ(clips[0].name, "a.wav");
  EXPECT_EQ(clips[1].path, "/m/a.wav");
  EXPECT_EQ(clips[1].name, "Take 2");
  EXPECT_FALSE(clips[2].path);
  EXPECT_EQ(clips[2].name, "");
}

TEST(PremiereLevels, StaticLevelAndKeyframes) {
  auto c = item(clip_item("c", "0", "96", "0", levels("0.5", {})));
  EXPECT_EQ(c->gain, 0.5);
  EXPECT_TRUE(c->gain_points.empty());
  EXPECT_EQ(c->level_keyframes.count, 0u);
  // Ramp up, hold, ramp down: plateau gain with edge fades.
  c = item(clip_item("c", "0", "96", "0", levels("", {{"96", "0.0"}, {"0", "0"}, {"12", "0.8"}, {"84", "0.8"}})));
  EXPECT_EQ(c->gain, 0.8);
  EXPECT_EQ(c->fade_in_sec, R(1, 2));
  EXPECT_EQ(c->fade_out_sec, R(1, 2));
  EXPECT_TRUE(c->gain_points.empty());
  EXPECT_EQ(c->level_keyframes, (LevelKeyframes{.count = 4, .gain = true, .fades = true}));
  // The level moves inside: a curve at unity, no fades.
  c = item(clip_item("c", "0", "96", "0",
                     levels("", {{"0", "0"}, {"12", "1.0"}, {"48", "0.5"}, {"84", "1.0"}, {"96", "0"}})));
  EXPECT_EQ(c->gain, 1.0);
  EXPECT_EQ(c->fade_in_sec, R(0));
  EXPECT_EQ(c->gain_points,
            (std::vector<ClipKeyframe>{{0.0, 0.0}, {0.125, 1.0}, {0.5, 0.5}, {0.875, 1.0}, {1.0, 0.0}}));
  EXPECT_EQ(c->level_keyframes, (LevelKeyframes{.count = 5, .curve = true}));
  // All silent.
  c = item(clip_item("c", "0", "96", "0", levels("", {{"0", "0"}, {"96", "0"}})));
  EXPECT_EQ(c->gain, 0.0);
  EXPECT_EQ(c->fade_in_sec, R(0));
  // One keyframe: no fades; the static level stays, and the keyframe gave
  // the clip nothing.
  c = item(clip_item("c", "0", "96", "0", levels("0.7", {{"10", "0"}})));
  EXPECT_EQ(c->gain, 0.7);
  EXPECT_EQ(c->level_keyframes.count, 0u);
  // Flat keyframes at the clip's own level (or at unity without one) give it
  // nothing either; flat ones at another level give it that level.
  c = item(clip_item("c", "0", "96", "0", levels("0.7", {{"0", "0.7"}, {"48", "0.7"}, {"96", "0.7"}})));
  EXPECT_EQ(c->gain, 0.7);
  EXPECT_EQ(c->level_keyframes.count, 0u);
  c = item(clip_item("c", "0", "96", "0", levels("", {{"0", "1"}, {"96", "1"}})));
  EXPECT_EQ(c->gain, 1.0);
  EXPECT_EQ(c->level_keyframes.count, 0u);
  c = item(clip_item("c", "0", "96", "0", levels("", {{"0", "0.5"}, {"96", "0.5"}})));
  EXPECT_EQ(c->gain, 0.5);
  EXPECT_EQ(c->level_keyframes, (LevelKeyframes{.count = 2, .gain = true}));
  // Unreadable values are skipped; a non-finite level is no level.
  c = item(clip_item("c", "0", "96", "0", levels("x", {{"0", "nan"}, {"abc", "1"}})));
  EXPECT_FALSE(c->gain);
  EXPECT_EQ(c->level_keyframes.count, 0u);
  // A fade from a transition wins over a keyframe fade.
  ClipItemEdges edges;
  edges.fade_in = R(1, 2);
  c = item(clip_item("c", "0", "96", "0", levels("", {{"0", "0"}, {"24", "0.8"}, {"96", "0.8"}})), R(24), edges);
  EXPECT_EQ(c->fade_in_sec, R(1, 2));
  EXPECT_EQ(c->level_keyframes, (LevelKeyframes{.count = 3, .gain = true}));
}

TEST(PremiereLevels, KeyframeOrigin) {
  const std::vector<LevelKeyframe> from_start = {{1000, 0}, {1012, 1}, {1084, 1}, {1096, 0}};
  auto f = _fades_from_keyframes(from_start, 1000, 0, 96);
  EXPECT_EQ(f.fade_in, R(12));
  EXPECT_EQ(f.fade_out, R(12));
  const std::vector<LevelKeyframe> from_in = {{24, 0}, {36, 1}, {108, 1}, {120, 0}};
  f = _fades_from_keyframes(from_in, 1000, 24, 96);
  EXPECT_EQ(f.fade_in, R(12));
  EXPECT_EQ(f.plateau, 1.0);
  EXPECT_FALSE(f.curve);
  // Extreme frame numbers do not overflow.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  f = _fades_from_keyframes({{-big, 0}, {big, 1}}, big, -big, big);
  EXPECT_EQ(f.plateau, 1.0);
}

TimelineTrack walk_one(const std::string& items, const Rational& fps = R(25)) {
  const auto d = parse("<track>" + items + "</track>");
  Fcp7FileMap files;
  const TrackWalk w = _walk_track(d->root(), fps, files);
  TimelineTrack t;
  for (const auto& wc : w.clips) t.clips.push_back(wc.clip);
  return t;
}

TEST(PremiereTrackWalk, TransitionsOfEveryAlignmentKeepBothClipsInSync) {
  // 25 fps: A from 0 with its end left to the transition, a 1 s transition
  // over frames 100..125 (4 s .. 5 s), B with its start left to it, ending at
  // frame 200, `in` 50. Premiere's own exports say where B's media lies:
  // its out - in equals end - start only when its start is the transition's
  // start, whatever the alignment, so B plays media 2 s (frame 50) at 4 s
  // and A plays on to 5 s. Live plays the zone before B's start: A fades out
  // over 4 s .. 5 s, B starts at 5 s with 1 s of pre-roll, media 3 s there.
  for (const char* alignment : {"center", "", "start", "end", "Start"}) {
    SCOPED_TRACE(alignment);
    const auto t = walk_one(clip_item("a", "0", "-1") + transition(100, 125, alignment) +
                            clip_item("b", "-1", "200", "50"));
    ASSERT_EQ(t.clips.size(), 2u);
    const TimelineClip& a = t.clips[0];
    const TimelineClip& b = t.clips[1];
    EXPECT_EQ(a.start_sec, R(0));
    EXPECT_EQ(a.dur_sec, R(5));
    EXPECT_EQ(a.fade_out_sec, R(1));
    EXPECT_EQ(a.xfade_post_sec, R(0));
    EXPECT_EQ(b.start_sec, R(5));
    EXPECT_EQ(b.dur_sec, R(3));
    EXPECT_EQ(b.xfade_pre_sec, R(1));
    EXPECT_EQ(b.src_off_sec + b.xfade_pre_sec, R(3));  // the media at 5 s
    EXPECT_EQ(b.fade_in_sec, R(0));
    EXPECT_TRUE(a.from_crossfade && b.from_crossfade);
  }
}

TEST(PremiereTrackWalk, TransitionWithNothingPlayingBeyondItIsAFade) {
  // A transition at a free end of the track, or beside a disabled clip,
  // fades the clip it touches over its length; nothing is folded.
  const std::string off = clip_item("x", "0", "100", "0", "<enabled>FALSE</enabled>");
  struct Case {
    const char* what;
    std::string items;
    Rational start, dur, fade_in, fade_out;
  };
  const Case cases[] = {
      {"free start", transition(100, 125, "start") + clip_item("b", "-1", "200", "50"), R(4), R(4), R(1), R(0)},
      {"free end", clip_item("a", "0", "-1") + transition(100, 125, "end"), R(0), R(5), R(0), R(1)},
      {"disabled before", off + transition(100, 125, "center") + clip_item("b", "-1", "200", "50"), R(4), R(4), R(1),
       R(0)},
      {"disabled after", clip_item("a", "0", "-1") + transition(100, 125, "center") + off, R(0), R(5), R(0), R(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = walk_one(c.items);
    ASSERT_EQ(t.clips.size(), 1u);
    EXPECT_EQ(t.clips[0].start_sec, c.start);
    EXPECT_EQ(t.clips[0].dur_sec, c.dur);
    EXPECT_EQ(t.clips[0].fade_in_sec, c.fade_in);
    EXPECT_EQ(t.clips[0].fade_out_sec, c.fade_out);
    EXPECT_FALSE(t.clips[0].from_crossfade);
  }
}

TEST(PremiereTrackWalk, FadesToAndFromBlackGiveTheEdgesPremiereLeavesOpen) {
  // Premiere writes -1 for an edge that a fade from or to black covers; the
  // clip is still there (its in and out say 100 frames).
  auto t = walk_one(transition(10, 30, "start-black") + clip_item("a", "-1", "-1", "0") +
                    transition(90, 110, "end-black"));
  ASSERT_EQ(t.clips.size(), 1u);
  EXPECT_EQ(t.clips[0].start_sec, R(10, 25));
  EXPECT_EQ(t.clips[0].dur_sec, R(100, 25));
  EXPECT_EQ(t.clips[0].fade_in_sec, R(20, 25));
  EXPECT_EQ(t.clips[0].fade_out_sec, R(20, 25));
  // Given edges stay.
  t = walk_one(transition(10, 30, "start-black") + clip_item("a", "5", "120"));
  EXPECT_EQ(t.clips[0].start_sec, R(5, 25));
  EXPECT_EQ(t.clips[0].fade_in_sec, R(20, 25));
}

TEST(PremiereTrackWalk, DisabledAndNested) {
  const auto d = parse("<track>" + clip_item("a", "0", "10", "0", "<enabled> false </enabled>") +
                       clip_item("b", "10", "20", "0", "<enabled>TRUE</enabled>") +
                       clip_item("c", "20", "30", "0", "<enabled>yes</enabled>") + clip_item("d", "30", "40") +
                       clip_item("n", "40", "50", "0", "<sequence id='nest'><media/></sequence>") + "</track>");
  Fcp7FileMap files;
  const TrackWalk w = _walk_track(d->root(), R(25), files);
  EXPECT_EQ(w.disabled, 1u);
  EXPECT_EQ(w.nested, 1u);
  ASSERT_EQ(w.clips.size(), 3u);
  EXPECT_EQ(w.clips[0].id, "b");
}

std::string linked(const std::string& id, const std::vector<std::string>& links, const std::string& extra,
                   const std::string& channel_type = "", int source_channel = 1) {
  std::string more = file("f1", "file://localhost/m/a.wav");
  more += "<sourcetrack><mediatype>audio</mediatype><trackindex>" + std::to_string(source_channel) +
          "</trackindex></sourcetrack>";
  for (const auto& l : links) more += "<link><linkclipref>" + l + "</linkclipref></link>";
  std::string x = clip_item(id, "0", "100", "0", more + extra);
  if (!channel_type.empty()) x.insert(x.find('>'), " premiereChannelType=\"" + channel_type + "\"");
  return x;
}

Fcp7Timeline read_doc(const TempDir& dir, const std::string& xml) {
  return read_fcp7_timeline(dir.write("t.xml", xml));
}

TEST(PremiereTimeline, StereoPairsMergeMonoChannelsStay) {
  TempDir dir;
  // A stereo clip as two linked items on A1 and A2, each with four keyframes;
  // an unlinked copy on A3 stays.
  const std::string lv = levels("", {{"0", "0"}, {"10", "1"}, {"90", "1"}, {"100", "0"}});
  auto t = read_doc(dir, sequence_xml("<track>" + linked("c1", {"c1", "c2"}, lv) + "</track><track>" +
                                      linked("c2", {"c1", "c2"}, lv, "", 2) + "</track><track>" +
                                      clip_item("c3", "0", "100", "0", file("f1")) + "</track>"));
  ASSERT_EQ(t.tracks.size(), 2u);
  EXPECT_EQ(t.tracks[0].name, "A1");
  EXPECT_EQ(t.tracks[1].name, "A3");
  EXPECT_EQ(t.notes, (std::vector<std::string>{
                         "Stereo: 1 linked channel-pair clip(s) merged (Premiere exports stereo as two linked clips)."}));
  // The clip kept plays both channels' levels: the keyframes of both.
  EXPECT_EQ(t.tracks[0].clips.at(0).level_keyframes, (LevelKeyframes{.count = 8, .fades = true}));
  EXPECT_EQ(t.tracks[1].clips.at(0).level_keyframes, LevelKeyframes{});
  // Keyframes that map to nothing (flat at unity) are not counted.
  const std::string flat = levels("", {{"0", "1"}, {"50", "1"}, {"100", "1"}});
  t = read_doc(dir, sequence_xml("<track>" + linked("c1", {"c1", "c2"}, flat) + "</track><track>" +
                                 linked("c2", {"c1", "c2"}, flat, "", 2) + "</track>"));
  EXPECT_EQ(t.notes, (std::vector<std::string>{
                         "Stereo: 1 linked channel-pair clip(s) merged (Premiere exports stereo as two linked clips)."}));
  EXPECT_EQ(t.tracks[0].clips.at(0).level_keyframes, LevelKeyframes{});
  // Mono items of channels 1 and 2 of one file are two sounds, each of its
  // own channel; a stereo pair plays every channel of its file.
  t = read_doc(dir, sequence_xml("<track>" + linked("m1", {"m1", "m2"}, "", "mono", 1) + "</track><track/><track>" +
                                 linked("m2", {"m1", "m2"}, "", "mono", 2) + "</track>"));
  ASSERT_EQ(t.tracks.size(), 2u);
  EXPECT_EQ(t.tracks[1].name, "A3");
  EXPECT_EQ(t.tracks[0].clips.at(0).source_channel, 1);
  EXPECT_EQ(t.tracks[1].clips.at(0).source_channel, 2);
  EXPECT_TRUE(t.notes.empty());
  t = read_doc(dir, sequence_xml("<track>" + linked("s1", {"s1", "s2"}, "", "stereo", 1) + "</track><track>" +
                                 linked("s2", {"s1", "s2"}, "", "stereo", 2) + "</track>"));
  ASSERT_EQ(t.tracks.size(), 1u);
  EXPECT_EQ(t.tracks[0].clips.at(0).source_channel, 0);
  // ... but the same channel twice is a repeat.
  t = read_doc(dir, sequence_xml("<track>" + linked("m1", {"m1", "m2"}, "", "mono", 1) + "</track><track>" +
                                 linked("m2", {"m1", "m2"}, "", "mono", 1) + "</track>"));
  EXPECT_EQ(t.tracks.size(), 1u);
}

// An item's <sourcetrack> names the channel of its file it plays (FCP 7's
// audio tracks are mono). Only Premiere says more: a stereo channel type, or
// a track exploded from a stereo or 5.1 track, plays the whole file; and two
// linked items that repeat one file at the same times are a stereo pair. A
// Premiere mono track (premiereTrackType "Mono", monotrack "TRUE") plays the
// one channel its items name, whatever their channel type.
TEST(PremiereTimeline, EachItemPlaysTheChannelItsSourceTrackNames) {
  struct Case {
    const char* what;
    std::string tracks;
    std::vector<std::pair<std::string, int>> want;  // track name, source channel
  };
  const auto track = [](const std::string& items, const std::string& type = "", const std::string& more = "") {
    std::string open = "<track";
    if (!type.empty()) open += " premiereTrackType=\"" + type + "\"";
    return open + more + ">" + items + "</track>";
  };
  // linked() gives the items a file and times in common.
  const std::vector<Case> cases = {
      {"unlinked items of channels 1 and 2",
       track(linked("a", {}, "", "", 1)) + track(linked("b", {}, "", "", 2)),
       {{"A1", 1}, {"A2", 2}}},
      {"a channel the file may not have is still named",
       track(linked("a", {}, "", "", 3)), {{"A1", 3}}},
      {"a linked stereo pair plays the whole file once",
       track(linked("a", {"a", "b"}, "", "", 1)) + track(linked("b", {"a", "b"}, "", "", 2)), {{"A1", 0}}},
      {"linked items at different places each play their channel",
       track(linked("a", {"a", "b"}, "", "", 1)) +
           track(clip_item("b", "100", "200", "0",
                           file("f1") + "<sourcetrack><trackindex>2</trackindex></sourcetrack>"
                                        "<link><linkclipref>a</linkclipref></link>"
                                        "<link><linkclipref>b</linkclipref></link>")),
       {{"A1", 1}, {"A2", 2}}},
      {"Premiere's stereo channel type plays the whole file",
       track(linked("a", {}, "", "stereo", 2)), {{"A1", 0}}},
      {"an item on a track Premiere exploded from a stereo track",
       track(linked("a", {}, "", "", 2), "Stereo"), {{"A1", 0}}},
      {"an item on a track exploded from a 5.1 track", track(linked("a", {}, "", "", 4), "5.1"), {{"A1", 0}}},
      {"an item on a Premiere mono track", track(linked("a", {}, "", "", 2), "Mono"), {{"A1", 2}}},
      {"a stereo item on a Premiere mono track", track(linked("a", {}, "", "stereo", 2), "Mono"), {{"A1", 2}}},
      {"a stereo clip laid on two mono tracks, linked as Premiere writes it",
       track(linked("a", {"a", "b"}, "", "stereo", 1), "Mono", " monotrack=\"TRUE\"") +
           track(linked("b", {"a", "b"}, "", "stereo", 2), "Mono", " monotrack=\"TRUE\""),
       {{"A1", 1}, {"A2", 2}}},
      {"a track marked mono by monotrack alone",
       track(linked("a", {"a", "b"}, "", "stereo", 1), "", " monotrack=\"true\"") +
           track(linked("b", {"a", "b"}, "", "stereo", 2), "", " monotrack=\"TRUE\""),
       {{"A1", 1}, {"A2", 2}}},
      {"a mono track's item without a source track plays its whole file",
       track(clip_item("a", "0", "100", "0", file("f1", "file://localhost/m/a.wav")), "Mono"), {{"A1", 0}}},
      {"no source track", track(clip_item("a", "0", "100", "0", file("f1", "file://localhost/m/a.wav"))),
       {{"A1", 0}}},
      {"a source track that is no channel",
       track(clip_item("a", "0", "100", "0",
                       file("f1", "file://localhost/m/a.wav") +
                           "<sourcetrack><trackindex>0</trackindex></sourcetrack>")),
       {{"A1", 0}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fcp7Timeline t = read_doc(dir, sequence_xml(c.tracks));
    std::vector<std::pair<std::string, int>> got;
    for (const TimelineTrack& tr : t.tracks) {
      for (const TimelineClip& clip : tr.clips) got.emplace_back(tr.name, clip.source_channel);
    }
    EXPECT_EQ(got, c.want);
  }
}

// A "Time Remap" effect as Premiere writes it on an audio clip item.
std::string time_remap(const std::string& speed, const std::string& reverse = "FALSE",
                       const std::string& variable = "0") {
  return "<filter><effect><name>Time Remap</name><effectid>timeremap</effectid><mediatype>audio</mediatype>"
         "<parameter><parameterid>variablespeed</parameterid><value>" +
         variable + "</value></parameter><parameter><parameterid>speed</parameterid><value>" + speed +
         "</value></parameter><parameter><parameterid>reverse</parameterid><value>" + reverse +
         "</value></parameter></effect></filter>";
}

TEST(PremiereClipItem, SpeedChangeKeepsThePlaceAndScalesTheMedia) {
  struct Case {
    const char* what;
    std::string more;
    Rational src;
    std::optional<ClipSpeed> speed;
  };
  // 20 frames on the timeline from in 1566 at 25 fps: Premiere counts in and
  // out in the retimed clip's own frames, so the media starts at in x speed
  // (as nrk_large_Fri_vilje_master_11.xml's clipitem-494 at 50 %, whose
  // pproTicksIn 7955781120000 is 31.32 s = 1566 x 0.5 / 25).
  const Case cases[] = {
      {"half speed", time_remap("50"), R(1566, 50), ClipSpeed{R(1, 2)}},
      {"136 %, its media start from the ticks",
       time_remap("136") + "<pproTicksIn>18793119744000</pproTicksIn>", R(18793119744000LL, 254016000000LL),
       ClipSpeed{R(34, 25)}},
      {"normal speed", time_remap("100"), R(1566, 25), std::nullopt},
      {"reversed", time_remap("100", "TRUE"), R(1566, 25), ClipSpeed{}},
      {"variable", time_remap("80", "FALSE", "1"), R(1566, 25), ClipSpeed{}},
      {"no effect", "", R(1566, 25), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = item(clip_item("c", "100", "120", "1566", c.more), R(25));
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->dur_sec, R(20, 25)) << c.what;  // its place on the timeline
    EXPECT_EQ(got->src_off_sec, c.src) << c.what;
    EXPECT_EQ(got->speed, c.speed) << c.what;
  }
}

TEST(PremiereTimeline, NotesAndFatalSentences) {
  TempDir dir;
  auto t = read_doc(dir, sequence_xml("<track>" + clip_item("a", "0", "10", "0", "<enabled>FALSE</enabled>") +
                                      clip_item("b", "10", "20", "0", "<enabled>FALSE</enabled>") +
                                      clip_item("c", "20", "30") + "</track>"));
  EXPECT_EQ(t.notes, (std::vector<std::string>{"NOTE: 2 disabled (muted) clip(s) in the Premiere sequence were skipped "
                                               "\xE2\x80\x94 they are silent in the timeline and are not imported into "
                                               "Live."}));
  // Every refusal names the file; one that has a reason says it.
  const std::string named = (dir / "t.xml").string() + ": ";
  auto fatal = [&](const std::string& xml) {
    try {
      read_doc(dir, xml);
    } catch (const FatalInputError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(fatal(sequence_xml("<track>" + clip_item("a", "0", "10", "0", "<enabled>FALSE</enabled>") + "</track>")),
            named +
                "No audio clips found in the XML sequence. 1 disabled (muted) clip(s) in the Premiere sequence were "
                "skipped \xE2\x80\x94 they are silent in the timeline and are not imported into Live.");
  EXPECT_EQ(fatal("<xmeml><sequence><media><video/></media></sequence></xmeml>"),
            named + "No audio clips found in the XML sequence.");
  EXPECT_EQ(fatal("<xmeml><project/></xmeml>"), named + "No <sequence> found in the XML.");
  EXPECT_EQ(fatal(sequence_xml("<track>" + clip_item("a", "12.5", "20") + "</track>")),
            named + "The XML has a <clipitem> (a) whose <start> is not a whole number of frames: \"12.5\".");
  for (const char* bad : {"<xmeml><sequence>", "", "not xml at all", "<a></b>", "<xmeml><a b=></a></xmeml>"}) {
    EXPECT_EQ(fatal(bad), named + PREMIERE_XML_MALFORMED) << bad;
  }
  EXPECT_THROW(read_fcp7_timeline(dir / "missing.xml"), FatalInputError);
  for (const auto& read : std::vector<std::function<void(const fs::path&)>>{
           [](const fs::path& p) { read_fcp7_video(p); }, [](const fs::path& p) { read_fcp7_markers(p); }}) {
    try {
      read(dir.write("none.xml", "<xmeml><project/></xmeml>"));
      ADD_FAILURE() << "no error";
    } catch (const FatalInputError& e) {
      EXPECT_EQ(e.what(), (dir / "none.xml").string() + ": No <sequence> found in the XML.");
    }
  }
}

TEST(PremiereTimeline, TrackSwitchedOffComesBackMuted) {
  // A track with <enabled>FALSE</enabled> is silent in the editor; its clips
  // are read and the track is marked, with a stereo pair's other channel on
  // a switched-off track merged into it.
  TempDir dir;
  const auto t = read_doc(dir, sequence_xml("<track>" + clip_item("a", "0", "10") + "</track><track>" +
                                            linked("c1", {"c1", "c2"}, "") + "<enabled>FALSE</enabled></track>"
                                            "<track>" + linked("c2", {"c1", "c2"}, "", "", 2) +
                                            "<enabled> false </enabled></track>"));
  ASSERT_EQ(t.tracks.size(), 2u);
  EXPECT_EQ(t.tracks[0].name, "A1");
  EXPECT_FALSE(t.tracks[0].muted);
  EXPECT_EQ(t.tracks[1].name, "A2");
  EXPECT_TRUE(t.tracks[1].muted);
  EXPECT_EQ(t.tracks[1].clips.size(), 1u);
  // A sequence whose audio lies only on switched-off tracks still reads.
  const auto only =
      read_doc(dir, sequence_xml("<track>" + clip_item("a", "0", "10") + "<enabled>FALSE</enabled></track>"));
  ASSERT_EQ(only.tracks.size(), 1u);
  EXPECT_TRUE(only.tracks[0].muted);
}

TEST(PremiereTimeline, DeclaredEntitiesAreNeverExpanded) {
  TempDir dir;
  const fs::path secret = dir.write("secret.txt", "TOP-SECRET");
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE xmeml [\n<!ENTITY ext SYSTEM \"file://" + secret.string() +
      "\">\n<!ENTITY big \"AAAAAAAAAA\">\n<!ENTITY bigger \"&big;&big;&big;&big;&big;\">\n]>\n" +
      sequence_xml("<track>" + clip_item("a", "0", "10", "0", "<name>&ext;&bigger;&amp;</name>") + "</track>")
          .substr(std::string("<?xml version=\"1.0\"?>\n").size());
  const auto t = read_doc(dir, xml);
  const std::string name = t.tracks.at(0).clips.at(0).name.value();
  EXPECT_EQ(name.find("TOP-SECRET"), std::string::npos);
  EXPECT_EQ(name.find("AAAA"), std::string::npos);
  EXPECT_EQ(name, "&ext;&bigger;&");
}

TEST(PremiereTimeline, DeepNestingIsNoStackOverflow) {
  TempDir dir;
  const int depth = 200000;
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += "<filter>";
  for (int i = 0; i < depth; ++i) deep += "</filter>";
  const auto t = read_doc(dir, sequence_xml("<track>" + clip_item("a", "0", "10", "0", deep) + "</track>"));
  EXPECT_EQ(t.tracks.at(0).clips.size(), 1u);
}

TEST(PremiereReaders, PictureAndMarkers) {
  TempDir dir;
  const std::string video =
      "<video><track>" + clip_item("t", "0", "50", "0", "<name>Title</name>") + "</track><track>" +
      clip_item("v", "0", "50", "0", file("fv", "file://localhost/m/v.mov")) + "</track></video>";
  const std::string markers =
      "<marker><name>Intro</name><in>48</in></marker><marker><name>Cold open</name><in> 24 </in></marker>"
      "<marker><name>B</name><in>48</in></marker><marker><name>skip</name><in></in></marker>"
      "<marker><name>skip</name><in>12.5</in></marker><marker><name>skip</name></marker>";
  const std::string xml = "<xmeml><sequence><rate><timebase>24</timebase></rate><media>" + video +
                          "<audio/></media>" + markers + "</sequence></xmeml>";
  const fs::path p = dir.write("v.xml", xml);
  const auto clips = read_fcp7_video(p);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].path, "/m/v.mov");
  EXPECT_EQ(read_fcp7_markers(p),
            (std::vector<TimelineMarker>{{R(1), "Cold open"}, {R(2), "B"}, {R(2), "Intro"}}));
  EXPECT_TRUE(read_fcp7_video(dir.write("n.xml", "<sequence/>")).empty());
}

}  // namespace
}  // namespace velmora::testing
