/*
 * Checks how a track's chain of enclosing groups is found and folded into its mixer state.
 * build_track_index maps Ids to track nodes and _parent_group_id reads a track's TrackGroupId.
 * group_ancestors follows those Ids upward through the index. effective_track_volume multiplies
 * the track's volume by each ancestor's, and effective_track_active needs every level switched on.
 * group_uncomposed gives two flags, for ancestor pan and for ancestor automation. The helpers turn
 * the audio-track fixture into group tracks and wrap tracks in a minimal set document.
 */
#include <gmock/gmock.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/mixer/xml_fixture.hpp"
#include "velmora/mixer/internal.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora {
namespace {

using testing::mixer_track;

// Swaps the tag by text replacement of every "AudioTrack", in opening and closing tags alike; an
// empty envelopes string picks the fixture overload without that argument.
std::string group_track(const std::string& id, const std::string& group, const std::string& speaker,
                        const std::string& pan, const std::string& volume, const std::string& envelopes = "") {
  const std::string track = envelopes.empty() ? mixer_track(id, group, speaker, pan, volume)
                                              : mixer_track(id, group, speaker, pan, volume, envelopes);
  return std::regex_replace(track, std::regex("AudioTrack"), "GroupTrack");
}

pugi::xml_document live_set(const std::string& tracks) {
  return testing::xml("<Ableton><LiveSet><Tracks>" + tracks + "</Tracks></LiveSet></Ableton>");
}

// Looks only at direct children of LiveSet/Tracks and returns a null node when no child has that
// Id.
pugi::xml_node track_by_id(const pugi::xml_document& doc, const char* id) {
  return doc.document_element().first_element_by_path("LiveSet/Tracks").find_child_by_attribute("Id", id);
}

std::vector<std::string> ids(const std::vector<pugi::xml_node>& tracks) {
  std::vector<std::string> out;
  for (pugi::xml_node track : tracks) out.emplace_back(track.attribute("Id").value());
  return out;
}

// Three entries: the ReturnTrack has no Id, the MasterTrack sits outside Tracks, and the second Id
// 2 replaces the first. An empty LiveSet gives an empty index.
TEST(TrackIndex, HoldsEveryTrackWithAnIdLaterDuplicatesWinning) {
  const auto doc = testing::xml(R"(<Ableton><LiveSet><Tracks>
      <MidiTrack Id="1"/><AudioTrack Id="2" Name="first"/><ReturnTrack/><GroupTrack Id="3"/>
      <AudioTrack Id="2" Name="second"/></Tracks>
      <MasterTrack Id="9"/></LiveSet></Ableton>)");
  const TrackIndex index = build_track_index(doc.document_element());
  EXPECT_EQ(index.size(), 3u);
  EXPECT_STREQ(index.at("1").name(), "MidiTrack");
  EXPECT_STREQ(index.at("2").attribute("Name").value(), "second");
  EXPECT_STREQ(index.at("3").name(), "GroupTrack");
  EXPECT_TRUE(build_track_index(testing::xml("<Ableton><LiveSet/></Ableton>").document_element()).empty());
}

TEST(ParentGroupId, MinusOneAndMissingMeanNoGroup) {
  // Only -1 and a missing Value or element mean no group; an empty Value comes back as the empty
  // string.
  EXPECT_EQ(_parent_group_id(testing::xml(R"(<T><TrackGroupId Value="-1"/></T>)").document_element()), std::nullopt);
  EXPECT_EQ(_parent_group_id(testing::xml(R"(<T><TrackGroupId/></T>)").document_element()), std::nullopt);
  EXPECT_EQ(_parent_group_id(testing::xml(R"(<T/>)").document_element()), std::nullopt);
  EXPECT_EQ(_parent_group_id(testing::xml(R"(<T><TrackGroupId Value="17"/></T>)").document_element()), "17");
  EXPECT_EQ(_parent_group_id(testing::xml(R"(<T><TrackGroupId Value=""/></T>)").document_element()), "");
}

TEST(Groups, TwoLevelsDeepFoldVolumeAndSwitch) {
  // Track 1 sits in group 10, which sits in group 20.
  struct Case {
    const char* track_on;
    const char* inner_on;
    const char* outer_on;
    bool active;
  } cases[] = {
      {"true", "true", "true", true},
      {"true", "true", "false", false},
      {"true", "false", "true", false},
      {"false", "true", "true", false},
  };
  for (const Case& c : cases) {
    // Each case switches off one of the three levels; only all three on makes the track active.
    const auto doc = live_set(mixer_track("1", "10", c.track_on, "0", "0.9") +
                              group_track("10", "20", c.inner_on, "0", "0.5") +
                              group_track("20", "-1", c.outer_on, "0", "0.8") +
                              mixer_track("2", "-1", c.track_on, "0", "0.9"));
    const TrackIndex index = build_track_index(doc.document_element());
    const pugi::xml_node track = track_by_id(doc, "1");
    EXPECT_THAT(ids(group_ancestors(track, index)), ::testing::ElementsAre("10", "20"));
    EXPECT_EQ(effective_track_active(track, index), c.active);
    // The volume is 0.9 * 0.5 * 0.8 = 0.36 whatever the switches are.
    EXPECT_EQ(effective_track_volume(track, index), 0.9 * 0.5 * 0.8);
    // Outside any group: the track's own state.
    const pugi::xml_node alone = track_by_id(doc, "2");
    EXPECT_TRUE(group_ancestors(alone, index).empty());
    EXPECT_EQ(effective_track_volume(alone, index), 0.9);
    EXPECT_EQ(effective_track_active(alone, index), std::string(c.track_on) == "true");
    EXPECT_EQ(group_uncomposed(alone, index), GroupUncomposed{});
  }
}

// Track 1 names group 77, which is not in the index, so its walk ends at once and its volume stays
// 0.5. Track 2 reaches group 10, whose parent 88 is unknown, giving 0.5 * 0.5 = 0.25.
TEST(Groups, UnknownGroupIdsEndTheWalk) {
  const auto doc = live_set(mixer_track("1", "77", "true", "0", "0.5") + mixer_track("2", "10", "true", "0", "0.5") +
                            group_track("10", "88", "true", "0", "0.5"));
  const TrackIndex index = build_track_index(doc.document_element());
  EXPECT_TRUE(group_ancestors(track_by_id(doc, "1"), index).empty());
  EXPECT_EQ(effective_track_volume(track_by_id(doc, "1"), index), 0.5);
  EXPECT_THAT(ids(group_ancestors(track_by_id(doc, "2"), index)), ::testing::ElementsAre("10"));
  EXPECT_EQ(effective_track_volume(track_by_id(doc, "2"), index), 0.25);
}

TEST(Groups, CyclicLinksListEachGroupOnce) {
  // 10 -> 20 -> 10, and 30 names itself.
  const auto doc = live_set(mixer_track("1", "10", "true", "0", "0.5") + group_track("10", "20", "true", "0", "0.5") +
                            group_track("20", "10", "false", "0", "0.5") + mixer_track("2", "30", "true", "0", "0.5") +
                            group_track("30", "30", "true", "0", "0.5"));
  const TrackIndex index = build_track_index(doc.document_element());
  const pugi::xml_node track = track_by_id(doc, "1");
  // The walk stops on a group it has already listed, so 10 appears once. The volume is 0.5 for the
  // track times 0.5 for each of the two groups, 0.125, and the switched-off group 20 makes the
  // track inactive.
  EXPECT_THAT(ids(group_ancestors(track, index)), ::testing::ElementsAre("10", "20"));
  EXPECT_EQ(effective_track_volume(track, index), 0.125);
  EXPECT_FALSE(effective_track_active(track, index));
  EXPECT_THAT(ids(group_ancestors(track_by_id(doc, "2"), index)), ::testing::ElementsAre("30"));
  EXPECT_EQ(effective_track_volume(track_by_id(doc, "2"), index), 0.25);
  // A group on the cycle meets itself once more at the end.
  EXPECT_THAT(ids(group_ancestors(track_by_id(doc, "10"), index)), ::testing::ElementsAre("20", "10"));
  // Neither group has a pan or an envelope, and a switched-off group raises no flag.
  EXPECT_EQ(group_uncomposed(track, index), GroupUncomposed{});
}

TEST(GroupUncomposed, FlagsGroupPanAndGroupAutomation) {
  const auto envelope_on = [](const std::string& pointee, const std::string& time) {
    return R"(<AutomationEnvelopes><Envelopes><AutomationEnvelope><EnvelopeTarget><PointeeId Value=")" + pointee +
           R"("/></EnvelopeTarget><Automation><Events><FloatEvent Time=")" + time +
           R"(" Value="0.2"/></Events></Automation></AutomationEnvelope></Envelopes></AutomationEnvelopes>)";
  };
  // Group 10's pan target is 1001 and its volume target 1003; the track's
  // own pan target is 101.
  const std::string pan_events = envelope_on("1001", "0");
  const std::string unreadable_volume = envelope_on("1003", "zero");
  // The first flag is pan: a magnitude of 1e-6 passes unflagged, while 2e-6 and the outer group's
  // -0.5 are flagged. The second is automation: an envelope counts only with a readable point, so
  // the "zero" time raises nothing and the beat-4 volume envelope does.
  struct Case {
    std::string inner_pan;
    std::string inner_envelopes;
    std::string outer_pan;
    GroupUncomposed expected;
  } cases[] = {
      {"1e-6", "", "0", {false, false}},
      {"2e-6", "", "0", {true, false}},
      {"0", "", "-0.5", {true, false}},
      {"0", pan_events, "0", {false, true}},
      {"0", unreadable_volume, "0", {false, false}},
      {"0", envelope_on("1003", "4"), "0", {false, true}},
      {"-1e-6", pan_events, "0.75", {true, true}},
  };
  for (const Case& c : cases) {
    const auto doc = live_set(mixer_track("1", "10", "true", "0.9", "1", envelope_on("101", "0")) +
                              group_track("10", "20", "true", c.inner_pan, "1", c.inner_envelopes) +
                              group_track("20", "-1", "true", c.outer_pan, "1"));
    const TrackIndex index = build_track_index(doc.document_element());
    // The track's own pan and automation never count.
    EXPECT_EQ(group_uncomposed(track_by_id(doc, "1"), index), c.expected) << c.inner_pan << " " << c.outer_pan;
  }
}

}  // namespace
}  // namespace velmora
