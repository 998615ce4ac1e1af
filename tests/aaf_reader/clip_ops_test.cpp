#include <gtest/gtest.h>

#include "fake_nodes.hpp"

namespace velmora::aaf_reader_internal {
namespace {

using namespace fake;

NodePtr gain(NodeList params, NodeList inputs) { return op_group(OP_MONO_GAIN, std::nullopt, params, inputs); }
NodePtr pan(NodeList params, NodeList inputs) { return op_group(OP_MONO_PAN, std::nullopt, params, inputs); }

TEST(ExtractOps, NothingOutsideOperationGroups) {
  for (const NodePtr& c : {NodePtr(source_clip(5)), NodePtr(sequence({gain({constant(0.5)}, {source_clip(5)})})),
                           NodePtr()}) {
    const auto ops = extract_ops(c);
    EXPECT_FALSE(ops.gain || ops.pan);
    EXPECT_TRUE(ops.gain_points.empty() && ops.pan_points.empty());
  }
}

TEST(ExtractOps, ClassifiesByIdentifierThenName) {
  const Auid other = Auid::parse("0c3bea41-fc05-11d2-8a29-0050040ef7d2");
  struct Case {
    std::optional<Auid> id;
    std::optional<std::string> name;
    bool is_gain, is_pan;
  };
  const Case cases[] = {
      {OP_MONO_GAIN, std::nullopt, true, false},
      {OP_MONO_GAIN, "Audio Pan", true, false},  // both: read as gain
      {OP_MONO_PAN, std::nullopt, false, true},
      {other, "Mono Audio Gain", true, false},
      {other, "Audio Gain", true, false},
      {other, "Mono Audio Pan", false, true},
      {other, "AUDIO PAN", false, true},
      {other, "Gain Pan", false, false},
      {other, "Audio Dissolve", false, false},
      {std::nullopt, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    const auto ops = extract_ops(op_group(c.id, c.name, {constant(0.25)}, {source_clip(5)}));
    EXPECT_EQ(ops.gain.has_value(), c.is_gain) << c.name.value_or("-");
    EXPECT_EQ(ops.pan.has_value(), c.is_pan) << c.name.value_or("-");
  }
  // A definition whose name cannot be read is classified by its identifier.
  auto g = op_group(OP_MONO_GAIN, "x", {constant(0.5)}, {});
  g->broken = {"op_name"};
  EXPECT_EQ(extract_ops(g).gain, 0.5);
}

TEST(ExtractOps, ConstantsAndCurves) {
  auto ops = extract_ops(gain({constant(0.5)}, {source_clip(5)}));
  EXPECT_EQ(ops.gain, 0.5);
  EXPECT_TRUE(ops.gain_points.empty());

  ops = extract_ops(gain({varying({{0.0, 0.5}, {1.0, 1.0}})}, {}));
  EXPECT_FALSE(ops.gain);
  EXPECT_EQ(ops.gain_points, (std::vector<ClipKeyframe>{{0.0, 0.5}, {1.0, 1.0}}));

  EXPECT_TRUE(extract_ops(gain({varying({})}, {})).gain_points.empty());

  ops = extract_ops(gain({constant(2.0), varying({{0.5, 0.25}})}, {}));
  EXPECT_EQ(ops.gain, 2.0);
  EXPECT_EQ(ops.gain_points.size(), 1u);

  // An unreadable first parameter is passed over.
  auto bad = constant(9.0);
  bad->broken = {"value"};
  EXPECT_EQ(extract_ops(gain({bad, constant(0.75)}, {})).gain, 0.75);
  auto not_a_number = make("ConstantValue");
  EXPECT_EQ(extract_ops(gain({not_a_number, constant(0.75)}, {})).gain, 0.75);
  auto bad_points = varying({{0, 1}});
  bad_points->broken = {"points"};
  EXPECT_EQ(extract_ops(gain({bad_points, varying({{0, 2}})}, {})).gain_points[0].value, 2.0);
}

TEST(ExtractOps, FirstValueWins) {
  // Outer group over inner group; first parameter of a kind.
  EXPECT_EQ(extract_ops(gain({constant(0.5)}, {gain({constant(0.1)}, {source_clip(5)})})).gain, 0.5);
  EXPECT_EQ(extract_ops(gain({constant(0.5), constant(0.1)}, {})).gain, 0.5);
  // A combiner's first input over its second.
  const auto combiner = op_group(std::nullopt, "Audio Channel Combiner", {},
                                 {gain({constant(0.3)}, {source_clip(5)}), gain({constant(0.7)}, {source_clip(5)})});
  EXPECT_EQ(extract_ops(combiner).gain, 0.3);
  // Gain around pan gives both; gain around pan around gain keeps the outer gain.
  auto ops = extract_ops(gain({constant(0.5)}, {pan({constant(0.25)}, {source_clip(5)})}));
  EXPECT_EQ(ops.gain, 0.5);
  EXPECT_EQ(ops.pan, 0.25);
  ops = extract_ops(gain({constant(0.5)}, {pan({constant(0.25)}, {gain({constant(0.9)}, {source_clip(5)})})}));
  EXPECT_EQ(ops.gain, 0.5);
  EXPECT_EQ(ops.pan, 0.25);
  // The first of two curves.
  ops = extract_ops(gain({}, {gain({varying({{0, 0.1}})}, {}), gain({varying({{0, 0.2}})}, {})}));
  EXPECT_EQ(ops.gain_points, (std::vector<ClipKeyframe>{{0, 0.1}}));
}

TEST(ExtractOps, DepthLimit) {
  // Groups at nesting levels 0 to 6 are read, level 7 is not.
  for (const auto& [gains, pan_found] : {std::pair{6, true}, std::pair{7, false}}) {
    NodePtr inner = pan({constant(0.25)}, {source_clip(5)});
    for (int i = 0; i < gains; ++i) inner = gain({constant(0.5 + i)}, {inner});
    const auto ops = extract_ops(inner);
    EXPECT_EQ(ops.gain, 0.5 + gains - 1);  // the outermost
    EXPECT_EQ(ops.pan.has_value(), pan_found) << gains;
  }
}

TEST(ExtractOps, MissingListsReadAsEmptyAndUnreadableOnesFail) {
  // Media Composer's fade groups have no input segments at all.
  auto lone = op_group(OP_MONO_GAIN, std::nullopt, {constant(0.5)}, {});
  lone->inputs_.reset();
  EXPECT_EQ(extract_ops(lone).gain, 0.5);
  auto broken = op_group(OP_MONO_GAIN, std::nullopt, {}, {});
  broken->broken = {"params"};
  EXPECT_THROW(extract_ops(broken), Error);
  broken->broken = {"inputs"};
  EXPECT_THROW(extract_ops(broken), Error);
}

}  // namespace
}  // namespace velmora::aaf_reader_internal
