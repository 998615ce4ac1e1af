// Compositions written with the AAF layer and read back through the file.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "tests/support/aaf_clip.hpp"
#include "tests/support/support.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"

namespace velmora {
namespace {

aaf::Object operation_definition(aaf::File& f, const aaf::Auid& id, std::string_view name) {
  aaf::Object def = f.make("OperationDefinition");
  def.set("Identification", id);
  def.set("Name", name);
  def.set("Description", "");
  def.set("DataDefinition", "Sound");
  def.set("NumberInputs", 1);
  def.set("IsTimeWarp", false);
  return f.register_definition(def);
}

// A group of one operation around a clip, with one constant parameter.
struct Group {
  aaf::Auid operation;
  aaf::Auid parameter;
  aaf::StoredRational value;
};

// The groups of a file name a handful of definitions between them, and the
// reader reads each definition once; every group is still taken by its own:
// the standard gain and pan, another maker's gain known only by its name,
// and an equaliser whose level is no clip gain.
TEST(WrittenFile, EachGroupTakenByItsOwnDefinition) {
  const aaf::Auid other_gain = aaf::Auid::parse("6b1a0c2e-5a3d-4f10-9c61-2f0e8d4a7b01");
  const aaf::Auid equaliser = aaf::Auid::parse("6b1a0c2e-5a3d-4f10-9c61-2f0e8d4a7b02");
  const std::vector<Group> groups = {
      {OP_MONO_GAIN, P_AMPLITUDE, {1, 2}}, {other_gain, P_AMPLITUDE, {3, 4}}, {equaliser, P_AMPLITUDE, {1, 4}},
      {OP_MONO_PAN, P_PAN, {1, 4}},        {OP_MONO_GAIN, P_AMPLITUDE, {1, 4}}, {other_gain, P_AMPLITUDE, {3, 8}},
      {equaliser, P_AMPLITUDE, {1, 3}},    {OP_MONO_PAN, P_PAN, {3, 4}},
  };
  const test_support::TempDir dir;
  const auto path = dir / "groups.aaf";
  {
    aaf::File f = aaf::File::create(path);
    register_standard_defs(f);
    operation_definition(f, other_gain, "Clip Gain");
    operation_definition(f, equaliser, "Equaliser");
    const SourceChain chain = add_external_source(f, "/media/take.wav", "take", Rational(48000 * 60), Rational(48000));
    aaf::Object comp = f.make("CompositionMob");
    comp.set("Name", "groups");
    comp.set("UsageCode", "Usage_TopLevel");
    f.add_mob(comp);
    aaf::Object seq = f.make("Sequence");
    seq.set("DataDefinition", "Sound");
    for (const Group& g : groups) {
      aaf::Object clip = test_support::sound_clip(f, chain, 48000);
      aaf::Object parameter = f.make("ConstantValue");
      parameter.set("Definition", g.parameter);
      parameter.set("Value", g.value, "Rational");
      aaf::Object group = f.make("OperationGroup");
      group.set("DataDefinition", "Sound");
      group.set("Operation", g.operation);
      group.set("Length", 48000);
      group.append("InputSegments", clip);
      group.append("Parameters", parameter);
      seq.append("Components", group);
    }
    aaf::Object slot = f.make("TimelineMobSlot");
    slot.set("EditRate", aaf::StoredRational{48000, 1});
    slot.set("Segment", seq);
    comp.append("Slots", slot);
    f.close();
  }
  const auto tracks = read_aaf_timeline(path);
  ASSERT_EQ(tracks.size(), 1u);
  const auto& clips = tracks[0].clips;
  ASSERT_EQ(clips.size(), groups.size());
  const std::optional<double> gains[] = {0.5, 0.75, std::nullopt, std::nullopt, 0.25, 0.375, std::nullopt, std::nullopt};
  const std::optional<double> pans[] = {std::nullopt, std::nullopt, std::nullopt, 0.25,
                                        std::nullopt, std::nullopt, std::nullopt, 0.75};
  for (std::size_t i = 0; i < clips.size(); ++i) {
    EXPECT_EQ(clips[i].gain, gains[i]) << "clip " << i;
    EXPECT_EQ(clips[i].pan, pans[i]) << "clip " << i;
    EXPECT_EQ(clips[i].start_sec, Rational(static_cast<int>(i))) << "clip " << i;
    EXPECT_EQ(clips[i].path, "/media/take.wav") << "clip " << i;
    EXPECT_EQ(clips[i].name, "take") << "clip " << i;
  }
  // The clips of one take share its name and path rather than each holding
  // a copy.
  EXPECT_EQ(&*clips[0].path, &*clips[7].path);
  EXPECT_EQ(&*clips[0].name, &*clips[7].name);
}

// Lengths, offsets and edit rates no editor writes, in a file written with
// the AAF layer: the clips they would place before the start, without
// length or past any timeline are left out with a warning naming the file;
// the clips beside them arrive as written (rates that count no time read as
// 25 per second).
TEST(WrittenFile, ClipsAtImpossibleTimesAreLeftOut) {
  constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
  struct Slot {
    aaf::StoredRational rate;
    std::int64_t length;
    std::int64_t start_time;
  };
  // One fine clip, then the crafted ones, each a track of its own.
  const std::vector<Slot> slots = {{{48000, 1}, 48000, 0},         {{48000, 1}, kLongest, 0},
                                   {{25, 1}, kLongest / 2, 0},     {{48000, 1}, 48000, -48000},
                                   {{0, 1}, 25, 0},                {{1, 0}, 25, 0},
                                   {{-25, 1}, 25, 0},              {{1, 1000000}, 48000, 0}};
  const test_support::TempDir dir;
  const auto path = dir / "crafted.aaf";
  {
    aaf::File f = aaf::File::create(path);
    register_standard_defs(f);
    const SourceChain chain = add_external_source(f, "/media/take.wav", "take", Rational(48000 * 60), Rational(48000));
    aaf::Object comp = f.make("CompositionMob");
    comp.set("Name", "crafted");
    comp.set("UsageCode", "Usage_TopLevel");
    f.add_mob(comp);
    for (const Slot& s : slots) {
      aaf::Object clip = test_support::sound_clip(f, chain, s.length);
      clip.set("StartTime", s.start_time);
      aaf::Object seq = f.make("Sequence");
      seq.set("DataDefinition", "Sound");
      seq.append("Components", clip);
      aaf::Object slot = f.make("TimelineMobSlot");
      slot.set("EditRate", s.rate);
      slot.set("Segment", seq);
      comp.append("Slots", slot);
    }
    f.close();
  }
  std::vector<std::string> notes;
  const auto tracks = read_aaf_timeline(path, &notes);
  ASSERT_EQ(tracks.size(), 4u);  // the fine clip and the three rates the reader takes as 25
  EXPECT_EQ(tracks[0].clips.at(0).start_sec, Rational(0));
  EXPECT_EQ(tracks[0].clips.at(0).dur_sec, Rational(1));
  for (std::size_t t = 1; t < 4; ++t) EXPECT_EQ(tracks[t].clips.at(0).dur_sec, Rational(1)) << t;
  EXPECT_EQ(notes, std::vector<std::string>{"WARNING: 4 clip(s) of " + path.string() +
                                            " lie at impossible times (before the start, without length, or beyond "
                                            "10000000 seconds) and were left out."});
  EXPECT_EQ(read_aaf_timeline(path), tracks) << "the note is given only when asked for";
}

}  // namespace
}  // namespace velmora
