// The segment builder one export shares between its clips: what it
// remembers from one clip to the next (sources, definitions, values) never
// leaks into another clip, and the file reads back as built.
#include <gtest/gtest.h>

#include "platform/aaf/aaf.hpp"
#include "tests/support/support.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/core/core.hpp"
#include "velmora/set_export/internal.hpp"

namespace {

using namespace velmora;
using set_export_internal::SegmentBuilder;

struct Source {
  const char* name;
  std::int64_t channels;
};

// Seven clips over three sources in the order 0, 1, 0, 2, 1, 2, 0 make each source come back after
// another one, so anything the shared builder kept from the previous clip would show up as a wrong
// source or channel count when the file is read back. masters and channels record, per clip in
// build order, what that clip must reference.
TEST(SegmentBuilder, ClipsOfAlternatingSourcesEachReferenceTheirOwn) {
  test_support::TempDir dir;
  const auto path = dir / "built.aaf";
  std::vector<aaf::MobId> masters;  // per clip, in the order built
  std::vector<std::size_t> channels;
  {
    aaf::File f = aaf::File::create(path);
    register_standard_defs(f);
    std::vector<SourceChain> chains;
    // a.wav and c.wav have two channels and b.wav has one, so the clips switch between a channel
    // combiner and a lone SourceClip.
    for (const Source& s : {Source{"a.wav", 2}, Source{"b.wav", 1}, Source{"c.wav", 2}}) {
      ExternalSourceOptions options;
      options.channels = s.channels;
      SourceChain chain = add_external_source(f, s.name, s.name, Rational(10), Rational(1), options);
      // Clips reference every channel's slot: one clip, or a combiner of them.
      chain.slot_ids.resize(static_cast<std::size_t>(s.channels));
      // Slot ids are numbered from 1: a stereo chain gets {1, 2} and a mono chain gets {1}. The
      // readback expects SourceMobSlotID c + 1 for channel c.
      for (std::size_t i = 0; i < chain.slot_ids.size(); ++i) chain.slot_ids[i] = static_cast<std::uint32_t>(i + 1);
      chains.push_back(std::move(chain));
    }
    // A composition with one Sound sequence at 48000/1 is added to the file before any clip is
    // built, and each built clip is appended to that sequence.
    aaf::Object comp = f.make("CompositionMob");
    aaf::Object slot = f.make("TimelineMobSlot");
    slot.set("EditRate", aaf::StoredRational{48000, 1});
    aaf::Object seq = f.make("Sequence");
    seq.set("DataDefinition", "Sound");
    slot.set("Segment", seq);
    comp.append("Slots", slot);
    f.add_mob(comp);

    // One builder serves every clip, as it does in an export, so its remembered sources,
    // definitions and values carry over between clips.
    SegmentBuilder build(f);
    const std::size_t order[] = {0, 1, 0, 2, 1, 2, 0};
    std::int64_t start = 0;
    for (const std::size_t i : order) {
      aaf::Object clip = build.stereo_clip(chains[i], 100, start);
      // A gain of a value met before, and one not: the stored rationals.
      clip = build.wrap_gain(clip, masters.size() % 2 ? 0.5 : 0.25, 100);
      seq.append("Components", clip);
      masters.push_back(*chains[i].master_mob.get<aaf::MobId>("MobID"));
      channels.push_back(chains[i].slot_ids.size());
      // Start times run 0, 1000, 2000 and so on, which is why every channel's clip must read back
      // with StartTime k * 1000.
      start += 1000;
    }
    // The file is closed before it is reopened, so the checks below see only what was written to
    // disk.
    f.close();
  }

  aaf::File read = aaf::File::open(path);
  aaf::Object comp;
  for (const aaf::Object& mob : read.mobs())
    if (mob.class_name() == "CompositionMob") comp = mob;
  ASSERT_TRUE(comp);
  // The first slot's segment is the sequence built above, and its components hold one gain per
  // clip, in build order.
  const std::vector<aaf::Object> parts = comp.objects("Slots").at(0).object("Segment").objects("Components");
  ASSERT_EQ(parts.size(), masters.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(k);
    const aaf::Object& gain = parts[k];
    ASSERT_EQ(gain.class_name(), "OperationGroup");
    EXPECT_EQ(gain.object("Operation").get<std::string>("Name"), "Mono Audio Gain");
    const aaf::Object constant = gain.objects("Parameters").at(0);
    EXPECT_EQ(constant.get<aaf::StoredRational>("Value"),
              (k % 2 ? aaf::StoredRational{1, 2} : aaf::StoredRational{1, 4}));
    EXPECT_EQ(gain.media_kind(), "Sound");
    const aaf::Object inner = gain.objects("InputSegments").at(0);
    std::vector<aaf::Object> clips{inner};
    // A multichannel clip is a combiner whose inputs are one SourceClip per channel, while a mono
    // clip is the gain's only input itself.
    if (channels[k] > 1) {
      ASSERT_EQ(inner.class_name(), "OperationGroup");
      EXPECT_EQ(inner.object("Operation").get<std::string>("Name"), "Audio Channel Combiner");
      clips = inner.objects("InputSegments");
    }
    ASSERT_EQ(clips.size(), channels[k]);
    for (std::size_t c = 0; c < clips.size(); ++c) {
      EXPECT_EQ(clips[c].class_name(), "SourceClip");
      EXPECT_EQ(clips[c].get<aaf::MobId>("SourceID"), masters[k]);
      EXPECT_EQ(clips[c].get<std::int64_t>("SourceMobSlotID"), static_cast<std::int64_t>(c + 1));
      EXPECT_EQ(clips[c].get<std::int64_t>("StartTime"), static_cast<std::int64_t>(k) * 1000);
      EXPECT_EQ(clips[c].media_kind(), "Sound");
    }
  }
}

// When a definition is missing, the error names both the kind of definition and the name that was
// looked up. The operation is checked first and its parameter after it.
TEST(SegmentBuilder, AMissingDefinitionIsNamedAsByName) {
  test_support::TempDir dir;
  // No register_standard_defs here, so the dictionary lacks the gain operation and its parameter.
  aaf::File f = aaf::File::create(dir / "bare.aaf");  // no definitions registered
  SegmentBuilder build(f);
  aaf::Object clip = f.make("SourceClip");
  try {
    build.wrap_gain(clip, 0.5, 10);
    ADD_FAILURE() << "a gain without its definitions was built";
  } catch (const aaf::Error& e) {
    EXPECT_STREQ(e.what(), "The dictionary has no OperationDefinition named \"Mono Audio Gain\".");
  }
  // The operation alone is not enough: the parameter is named too.
  aaf::Object op = f.make("OperationDefinition");
  // Only the operation is registered now, so the lookup gets past it and fails on the parameter.
  op.set("Identification", aaf::Auid::parse("9d2ea894-0968-11d3-8a38-0050040ef7d2"));
  op.set("Name", "Mono Audio Gain");
  f.register_definition(op);
  try {
    build.wrap_gain(f.make("SourceClip"), 0.5, 10);
    ADD_FAILURE() << "a gain without its parameter definition was built";
  } catch (const aaf::Error& e) {
    EXPECT_STREQ(e.what(), "The dictionary has no ParameterDefinition named \"Amplitude\".");
  }
}

}  // namespace
