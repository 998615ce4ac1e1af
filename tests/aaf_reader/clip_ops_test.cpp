#include <gtest/gtest.h>

#include <cmath>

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
    const auto ops =
        extract_ops(op_group(c.id, c.name, {constant(0.25), constant(0.75, P_PAN)}, {source_clip(5)}));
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

  // One point: its value over the whole group.
  ops = extract_ops(gain({constant(2.0), varying({{0.5, 0.25}})}, {}));
  EXPECT_EQ(ops.gain, 2.0);
  EXPECT_EQ(ops.gain_points, (std::vector<ClipKeyframe>{{0.0, 0.25}, {0.5, 0.25}, {1.0, 0.25}}));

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

// A curve as a track envelope plays it: straight lines between its points,
// the later of two points at one position standing from there on.
double envelope_at(const std::vector<ClipKeyframe>& points, double x) {
  double value = points.front().value;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].position <= x) {
      value = points[i].value;
    } else if (i > 0) {
      const ClipKeyframe& a = points[i - 1];
      return a.value + (points[i].value - a.value) * (x - a.position) / (points[i].position - a.position);
    }
  }
  return value;
}

// Between control points a and b, at the share u of the way: Constant va,
// Linear va + (vb - va) u, Log va (vb / va)^u (even in decibels), Power
// sqrt(va^2 + (vb^2 - va^2) u) (even in power); before the first point its
// value, from the last on the last one's. The expected levels are those
// formulas worked out, in dB (20 log10 of the gain).
TEST(VaryingValues, EachInterpolationOverTheWholeGroup) {
  const Auid log = Auid::parse("15829ec3-1f24-458a-960d-c65bb23c2aa1");
  const Auid power = Auid::parse("c09153f7-bd18-4e5a-ad09-cbdd654fa001");
  const Auid bezier = Auid::parse("df394eda-6ac6-4566-8dbe-f28b0bdd781a");
  struct Case {
    const char* what;
    std::optional<Auid> interpolation;
    std::vector<ClipKeyframe> points;
    std::vector<std::pair<double, double>> heard;  // position, dB
  };
  const Case cases[] = {
      {"constant: 0.5 up to 60 %, then 1.8",
       INTERP_CONSTANT,
       {{0.2, 0.5}, {0.6, 1.8}},
       {{0.0, -6.0206}, {0.5, -6.0206}, {0.5999, -6.0206}, {0.6, 5.1055}, {0.8, 5.1055}, {1.0, 5.1055}}},
      {"constant, its points stored out of order", INTERP_CONSTANT, {{0.6, 1.8}, {0.2, 0.5}},
       {{0.1, -6.0206}, {0.5999, -6.0206}, {0.7, 5.1055}}},
      {"linear on a trimmed clip: 0.25 at -0.5 to 2.0 at 1.5, 0.6875 at the start, 1.5625 at the end",
       INTERP_LINEAR,
       {{-0.5, 0.25}, {1.5, 2.0}},
       {{0.0, -3.2545}, {0.5, 1.0231}, {1.0, 3.8764}}},
      {"linear between points inside, held before and after", INTERP_LINEAR, {{0.25, 0.5}, {0.75, 1.0}},
       {{0.0, -6.0206}, {0.5, -2.4988}, {1.0, 0.0}}},
      {"linear, a jump where two points share a time", INTERP_LINEAR, {{0.0, 1.0}, {0.5, 2.0}, {0.5, 0.5}, {1.0, 0.5}},
       {{0.25, 3.5218}, {0.4999, 6.0197}, {0.5, -6.0206}, {0.75, -6.0206}}},
      {"linear, two points at the end as Pro Tools writes them: the end reaches the first", INTERP_LINEAR,
       {{0.0, 1.0}, {1.0, 3.0}, {1.0, 1.0}}, {{0.5, 6.0206}, {1.0, 9.5424}}},
      {"log: even in decibels", log, {{0.0, 0.5}, {1.0, 2.0}},
       {{0.0, -6.0206}, {0.25, -3.0103}, {0.5, 0.0}, {0.75, 3.0103}, {1.0, 6.0206}}},
      {"log from silence cannot be even in decibels: linear", log, {{0.0, 0.0}, {1.0, 1.0}}, {{0.5, -6.0206}}},
      {"power: even in power", power, {{0.0, 0.5}, {1.0, 2.0}},
       {{0.0, -6.0206}, {0.25, 0.7463}, {0.5, 3.2736}, {0.75, 4.8608}, {1.0, 6.0206}}},
      {"power from silence: -3 dB halfway", power, {{0.0, 0.0}, {1.0, 1.0}}, {{0.5, -3.0103}, {1.0, 0.0}}},
      {"an interpolation the reader does not know: linear", bezier, {{0.0, 0.5}, {1.0, 2.0}}, {{0.5, 1.9382}}},
      {"no interpolation definition: linear", std::nullopt, {{0.0, 0.5}, {1.0, 2.0}}, {{0.5, 1.9382}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ops = extract_ops(gain({varying(c.points, P_AMPLITUDE, c.interpolation)}, {source_clip(5)}));
    ASSERT_FALSE(ops.gain_points.empty());
    EXPECT_EQ(ops.gain_points.front().position, 0.0);
    EXPECT_EQ(ops.gain_points.back().position, 1.0);
    for (const auto& [position, db] : c.heard) {
      EXPECT_NEAR(20.0 * std::log10(envelope_at(ops.gain_points, position)), db, 0.01) << position;
    }
  }
  // An interpolation definition that cannot be read: linear.
  auto unreadable = varying({{0.0, 0.5}, {1.0, 2.0}}, P_AMPLITUDE, INTERP_CONSTANT);
  unreadable->broken = {"interpolation"};
  EXPECT_NEAR(envelope_at(extract_ops(gain({unreadable}, {})).gain_points, 0.5), 1.25, 1e-12);
  // A pan curve is a varying value too.
  const auto ops = extract_ops(pan({varying({{0.5, 1.0}}, P_PAN, INTERP_CONSTANT)}, {source_clip(5)}));
  EXPECT_EQ(ops.pan_points, (std::vector<ClipKeyframe>{{0.0, 1.0}, {0.5, 1.0}, {1.0, 1.0}}));
}

TEST(ExtractOps, ParametersCountByTheirDefinition) {
  // Media Composer 23.12 (MC_Audio_Levels.aaf): an integer flag before the
  // clip-gain ratio curve and no Amplitude: unity gain under the curve.
  const Auid trim_flag = Auid::parse("922d458d-8f22-11d4-a03c-0004ac969f50");
  const std::vector<ClipKeyframe> ratio{{0.0, 1.0}, {13.0 / 30, 2599706.0 / 536870912}, {29.0 / 30, 1.0}};
  auto ops = extract_ops(gain({varying(ratio, avid_clip_gain_ratio()), constant(0, trim_flag)}, {source_clip(30)}));
  EXPECT_FALSE(ops.gain);
  EXPECT_EQ(ops.gain_points,
            (std::vector<ClipKeyframe>{{0.0, 1.0}, {13.0 / 30, 2599706.0 / 536870912}, {29.0 / 30, 1.0}, {1.0, 1.0}}));
  // Amplitude and the clip-gain ratio as constants multiply.
  EXPECT_EQ(extract_ops(gain({constant(0.5), constant(3.0, avid_clip_gain_ratio())}, {})).gain, 1.5);
  // Media Composer's track pan group (one_audio_clip.aaf): an integer default
  // pan on a 0..32768 scale and an LFE curve stored before the Pan curve.
  const Auid default_pan = Auid::parse("e9e9f37e-1029-4cf3-8ab8-6ec719e07647");
  const Auid lfe_gain = Auid::parse("9900d01e-ed98-4ed0-8154-5c570966978a");
  ops = extract_ops(pan({varying({{0, 0.0}, {1, 0.0}}, lfe_gain), varying({{0, 0.5}, {1, 0.75}}, P_PAN),
                         constant(16384, default_pan)},
                        {source_clip(5)}));
  EXPECT_FALSE(ops.pan);
  EXPECT_EQ(ops.pan_points, (std::vector<ClipKeyframe>{{0, 0.5}, {1, 0.75}}));
  // Premiere's "Pan value" is the Pan definition; a gain parameter in a pan
  // group, a pan parameter in a gain group, a dissolve level and a parameter
  // without a definition are no gain or pan.
  EXPECT_EQ(extract_ops(pan({constant(0.25, P_PAN)}, {})).pan, 0.25);
  for (const auto& params : {NodeList{constant(0.5, P_PAN)}, NodeList{constant(0.5, P_LEVEL)},
                             NodeList{constant(0.5, std::nullopt)}, NodeList{varying({{0, 1}}, std::nullopt)}}) {
    ops = extract_ops(gain(params, {}));
    EXPECT_FALSE(ops.gain || ops.pan);
    EXPECT_TRUE(ops.gain_points.empty() && ops.pan_points.empty());
  }
  EXPECT_FALSE(extract_ops(pan({constant(0.5)}, {})).pan);
  // A definition that cannot be read passes over its parameter only.
  auto unreadable = constant(0.1);
  unreadable->broken = {"param_def"};
  EXPECT_EQ(extract_ops(gain({unreadable, constant(0.5)}, {})).gain, 0.5);
  // Only the file's errors are passed over: a fault of the program is not.
  auto faulty = constant(0.1);
  faulty->faulty = {"param_def"};
  EXPECT_THROW(extract_ops(gain({faulty, constant(0.5)}, {})), std::logic_error);
  auto faulty_name = op_group(std::nullopt, "Audio Gain", {constant(0.5)}, {});
  faulty_name->faulty = {"op_name"};
  EXPECT_THROW(extract_ops(faulty_name), std::logic_error);
}

TEST(ExtractOps, NestedGroups) {
  // Gain stages in series multiply.
  EXPECT_EQ(extract_ops(gain({constant(0.5)}, {gain({constant(0.25)}, {source_clip(5)})})).gain, 0.125);
  // A combiner's inputs play side by side: the first input's gain.
  const auto combiner = op_group(std::nullopt, "Audio Channel Combiner", {},
                                 {gain({constant(0.3)}, {source_clip(5)}), gain({constant(0.7)}, {source_clip(5)})});
  EXPECT_EQ(extract_ops(combiner).gain, 0.3);
  // Gain around pan gives both; gain around pan around gain multiplies the gains.
  auto ops = extract_ops(gain({constant(0.5)}, {pan({constant(0.25, P_PAN)}, {source_clip(5)})}));
  EXPECT_EQ(ops.gain, 0.5);
  EXPECT_EQ(ops.pan, 0.25);
  ops = extract_ops(
      gain({constant(0.5)}, {pan({constant(0.25, P_PAN)}, {gain({constant(0.5)}, {source_clip(5)})})}));
  EXPECT_EQ(ops.gain, 0.25);
  EXPECT_EQ(ops.pan, 0.25);
  // The outer pan and the outer curve stand; of two inputs' curves the first.
  ops = extract_ops(pan({constant(0.1, P_PAN)}, {pan({constant(0.9, P_PAN)}, {})}));
  EXPECT_EQ(ops.pan, 0.1);
  ops = extract_ops(gain({varying({{0, 0.3}})}, {gain({varying({{0, 0.4}})}, {})}));
  EXPECT_EQ(ops.gain_points, (std::vector<ClipKeyframe>{{0, 0.3}, {1, 0.3}}));
  ops = extract_ops(gain({}, {gain({varying({{0, 0.1}})}, {}), gain({varying({{0, 0.2}})}, {})}));
  EXPECT_EQ(ops.gain_points, (std::vector<ClipKeyframe>{{0, 0.1}, {1, 0.1}}));
}

TEST(ExtractOps, DepthLimit) {
  // Groups at nesting levels 0 to 6 are read, level 7 is not.
  for (const auto& [gains, pan_found] : {std::pair{6, true}, std::pair{7, false}}) {
    NodePtr inner = pan({constant(0.25, P_PAN)}, {source_clip(5)});
    for (int i = 0; i < gains; ++i) inner = gain({constant(2.0)}, {inner});
    const auto ops = extract_ops(inner);
    EXPECT_EQ(ops.gain, std::pow(2.0, gains));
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
  EXPECT_THROW(extract_ops(broken), aaf::Error);
  broken->broken = {"inputs"};
  EXPECT_THROW(extract_ops(broken), aaf::Error);
}

}  // namespace
}  // namespace velmora::aaf_reader_internal
