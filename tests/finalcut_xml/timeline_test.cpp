// The timeline reader's grouping, crossfades, layers and notes.

#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"

namespace velmora {
namespace {

using fcpxml_test::TempDir;

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

// Writes a one-project FCPXML into its own temporary folder, with two assets (au has sound, vo
// only picture), and wraps the given clips in a 100 s gap on the spine. dir is declared before
// path, so the folder already exists when path's initializer writes the file into it.
struct Doc {
  TempDir dir;
  std::filesystem::path path;
  explicit Doc(const std::string& spine)
      : path(dir.write("t.fcpxml", R"(<fcpxml version="1.9"><resources>
      <asset id="au" start="0s" hasAudio="1" src="file:///m/au.wav"/>
      <asset id="vo" start="0s" hasVideo="1" src="file:///m/vo.mov"/>
    </resources><library><event><project><sequence tcStart="0s"><spine>
      <gap offset="0s" start="0s" duration="100s">)" + spine + R"(</gap>
    </spine></sequence></project></event></library></fcpxml>)")) {}
};

// Builds an asset-clip of asset au. With role null no audioRole attribute is written; extra goes
// inside as child elements. For example, clip("a", "-1", "0s", "5s") gives <asset-clip ref="au"
// name="a" lane="-1" offset="0s" duration="5s"></asset-clip>.
std::string clip(const char* name, const char* lane, const char* offset, const char* duration,
                 const char* role = nullptr, const char* extra = "") {
  std::string s = std::string(R"(<asset-clip ref="au" name=")") + name + R"(" lane=")" + lane + R"(" offset=")" +
                  offset + R"(" duration=")" + duration + '"';
  if (role) s += std::string(R"( audioRole=")") + role + '"';
  return s + ">" + extra + "</asset-clip>";
}

// Turns tracks into one line each, the track name and then its clip names in order, so grouping
// and ordering are checked in a single comparison. Each name is dereferenced, so every clip read
// here must carry a name.
std::vector<std::string> layout(const std::vector<TimelineTrack>& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) {
    std::string line = t.name + ":";
    for (const auto& c : t.clips) line += " " + *c.name;
    out.push_back(line);
  }
  return out;
}

// Expected order: A1 (y, lane -1), dialogue, A3 (x, lane -2), A4 (dot, lane -4), then the two
// music groups at lane -5. A lane group is named by its position in that order. The role ".x" has
// nothing before its dot and lands in a lane group. music.music-2 and music.music-1 stay apart and
// keep the order they were met in.
TEST(FcpxmlTimeline, GroupsByRoleElseLaneOrderedByHighestLane) {
  const Doc d(clip("x", "-2", "0s", "1s") + clip("y", "-1", "0s", "1s") +
              clip("d1", "-3", "0s", "1s", "dialogue.dialogue-1") + clip("d2", "-1", "2s", "1s", "dialogue.dialogue-1") +
              clip("dot", "-4", "0s", "1s", ".x") + clip("m", "-5", "0s", "1s", "music.music-2") +
              clip("m1", "-5", "1s", "1s", "music.music-1"));
  std::vector<std::string> notes;
  const auto tracks = read_fcpxml_timeline(d.path, &notes);
  // Lane groups and role groups never share; subroles make groups of one name.
  // y (lane -1) was met before dialogue (highest lane -1): equal lanes keep
  // the order in which the groups were met.
  EXPECT_EQ(layout(tracks), (std::vector<std::string>{"A1: y", "dialogue: d1 d2", "A3: x", "A4: dot", "music: m",
                                                      "music: m1"}));
  EXPECT_TRUE(notes.empty());
}

// a spans 0 to 5 s and b spans 4 to 9 s, a 1 s overlap. A fade-in of 1.03 s on b is expected to
// count as matching it, while 1.2 s or no fade-in is not.
TEST(FcpxmlTimeline, OverlapWithMatchingFadeInIsACrossfadeOtherOverlapsMakeLayers) {
  const std::string fade_in_103 =
      R"(<adjust-volume><param name="amount"><fadeIn duration="103/100s"/></param></adjust-volume>)";
  const std::string fade_in_120 =
      R"(<adjust-volume><param name="amount"><fadeIn duration="6/5s"/></param></adjust-volume>)";
  {
    const Doc d(clip("a", "-1", "0s", "5s") + clip("b", "-1", "4s", "5s", nullptr, fade_in_103.c_str()));
    std::vector<std::string> notes;
    const auto tracks = read_fcpxml_timeline(d.path, &notes);
    ASSERT_EQ(layout(tracks), (std::vector<std::string>{"A1: a b"}));
    // The overlap 4..5 s is the crossfade, played before b's new start.
    TimelineClip a{.start_sec = R(0), .dur_sec = R(5), .name = "a", .path = "/m/au.wav", .src_off_sec = R(0)};
    a.fade_out_sec = R(1);
    a.from_crossfade = true;
    // b keeps its end at 9 s but now starts at 5 s with 4 s left. The 1 s of overlap becomes
    // pre-roll played before that start, while a fades out over the same second.
    TimelineClip b{.start_sec = R(5), .dur_sec = R(4), .name = "b", .path = "/m/au.wav", .src_off_sec = R(0)};
    b.xfade_pre_sec = R(1);
    b.from_crossfade = true;
    EXPECT_EQ(tracks[0].clips[0], a);
    EXPECT_EQ(tracks[0].clips[1], b);
    EXPECT_TRUE(notes.empty());
  }
  // Without a matching fade-in the overlap is kept as it is. b moves to a second layer, a keeps
  // its full 5 s, and one note reports the split.
  for (const std::string& extra : {fade_in_120, std::string()}) {
    const Doc d(clip("a", "-1", "0s", "5s") + clip("b", "-1", "4s", "5s", nullptr, extra.c_str()));
    std::vector<std::string> notes;
    const auto tracks = read_fcpxml_timeline(d.path, &notes);
    EXPECT_EQ(layout(tracks), (std::vector<std::string>{"A1: a", "A1 (2): b"}));
    EXPECT_EQ(tracks[0].clips[0].dur_sec, R(5));
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "NOTE: role 'A1' had 1 overlapping layer(s) \u2014 they were split onto separate track(s) "
                         "('A1 (2)' \u2026) so nothing is trimmed in Live."}));
  }
}

// a, b and c (0 to 5, 1 to 6, 2 to 7 s) overlap one another and need three layers. d starts
// exactly where a ends (5 s), so touching counts as no overlap and d stays on a's layer. e follows
// d at 6 s.
TEST(FcpxmlTimeline, LayersKeepTouchingClipsTogetherAndWalkOrderForEqualStarts) {
  const Doc d(clip("a", "-1", "0s", "5s", "fx") + clip("b", "-1", "1s", "5s", "fx") + clip("c", "-1", "2s", "5s", "fx") +
              clip("d", "-1", "5s", "1s", "fx") + clip("e", "-1", "6s", "1s", "fx"));
  std::vector<std::string> notes;
  EXPECT_EQ(layout(read_fcpxml_timeline(d.path, &notes)),
            (std::vector<std::string>{"fx: a d e", "fx (2): b", "fx (3): c"}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("had 2 overlapping layer(s)"), std::string::npos);
  // Without a notes list nothing is said.
  EXPECT_EQ(read_fcpxml_timeline(d.path).size(), 3u);
}

TEST(FcpxmlTimeline, NoAudioIsFatalNamingTheFileAndWhatWasLeftOut) {
  // An audition is not read (its warning), a switched-off clip is not heard
  // (its note): a refusal says so, since its notes would be lost with it.
  TempDir dir;
  // The compound clip holds only a gap, the audition is skipped and the last clip is disabled, so
  // nothing is heard. The error text carries both the audition warning and the disabled-clip note.
  const auto p = dir.write("c.fcpxml", R"(<fcpxml><resources>
      <asset id="au" start="0s" hasAudio="1" src="file:///m/au.wav"/>
      <media id="m"><sequence><spine><gap offset="0s" duration="1s"/></spine></sequence></media>
    </resources><library><event><project><sequence><spine>
      <ref-clip ref="m" offset="0s" duration="1s"/>
      <audition><asset-clip ref="au" offset="0s" duration="1s"/></audition>
      <asset-clip ref="au" offset="1s" duration="1s" enabled="0"/>
    </spine></sequence></project></event></library></fcpxml>)");
  std::vector<std::string> notes;
  try {
    (void)read_fcpxml_timeline(p, &notes);
    ADD_FAILURE() << "no error";
  } catch (const FatalInputError& e) {
    EXPECT_EQ(e.what(), p.string() +
                            ": No audio clips found in the FCPXML. 1 audition(s) in the FCPXML are not supported and "
                            "were skipped. In Final Cut, select them and use Clip -> Audition -> 'Finalize Audition' "
                            "before exporting the XML. 1 disabled clip(s) in the FCPXML were skipped \u2014 they are "
                            "silent in the timeline and are not imported into Live.");
  }
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(read_fcpxml_video(p).empty());
  EXPECT_TRUE(read_fcpxml_markers(p).empty());
  // With sound beside it, the audition is a warning in the notes.
  const auto q = dir.write("d.fcpxml", R"(<fcpxml><resources>
      <asset id="au" start="0s" hasAudio="1" src="file:///m/au.wav"/>
    </resources><library><event><project><sequence><spine>
      <audition><asset-clip ref="au" offset="0s" duration="1s"/></audition>
      <asset-clip ref="au" offset="1s" duration="1s" name="heard"/>
    </spine></sequence></project></event></library></fcpxml>)");
  // notes is reused, but the check above showed it empty. Size 1 therefore counts only this call's
  // warning, and the heard clip gives one track.
  EXPECT_EQ(read_fcpxml_timeline(q, &notes).size(), 1u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("WARNING: 1 audition(s)", 0), 0u);
}

TEST(FcpxmlTimeline, DisabledClipsNoted) {
  const Doc d(clip("on", "-1", "0s", "1s") + R"(<asset-clip ref="au" lane="-1" offset="2s" duration="1s" enabled="0"/>)");
  std::vector<std::string> notes;
  EXPECT_EQ(layout(read_fcpxml_timeline(d.path, &notes)), (std::vector<std::string>{"A1: on"}));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "NOTE: 1 disabled clip(s) in the FCPXML were skipped \u2014 they are silent in the timeline "
                       "and are not imported into Live."}));
}

// first and second both start at 1 s on different lanes and keep their document order. late sorts
// after them despite coming first in the file.
TEST(FcpxmlTimeline, VideoSortedByStartStable) {
  const Doc d(R"(<asset-clip ref="vo" lane="1" offset="5s" duration="1s" name="late"/>
                 <asset-clip ref="vo" lane="1" offset="1s" duration="1s" name="first"/>
                 <asset-clip ref="vo" lane="2" offset="1s" duration="1s" name="second"/>)");
  std::vector<std::string> names;
  for (const auto& v : read_fcpxml_video(d.path)) names.push_back(*v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "late"}));
}

}  // namespace
}  // namespace velmora
