#include <gtest/gtest.h>

#include "fake_nodes.hpp"

namespace velmora::aaf_reader_internal {
namespace {

using namespace fake;

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }
const Rational k25 = R(25);

// `levels` operation groups, one inside the other, around `inner`.
NodePtr nest(NodePtr inner, int levels) {
  for (int i = 0; i < levels; ++i) inner = op_group(std::nullopt, "wrap", {}, {inner});
  return inner;
}

TEST(FindSourceClip, SearchOrderAndLimits) {
  const auto sc = source_clip(10);
  EXPECT_EQ(find_source_clip(sc), sc);
  EXPECT_EQ(find_source_clip(filler(10)), nullptr);
  EXPECT_EQ(find_source_clip(nullptr), nullptr);

  // First input without a source clip, second with one.
  const auto second = source_clip(5);
  EXPECT_EQ(find_source_clip(op_group(std::nullopt, "x", {}, {filler(5), second})), second);

  // Essence group: the first choice that holds one.
  auto group = make("EssenceGroup");
  const auto choice = source_clip(7);
  group->choices_ = NodeList{filler(7), sequence({filler(1), choice})};
  EXPECT_EQ(find_source_clip(group), choice);

  // Input segments before components.
  auto both = make("OperationGroup");
  const auto from_inputs = source_clip(1), from_components = source_clip(2);
  both->inputs_ = NodeList{from_inputs};
  both->components_ = NodeList{from_components};
  EXPECT_EQ(find_source_clip(both), from_inputs);

  // A list that cannot be read is passed over; a failing choice gives none.
  auto broken_inputs = make("Sequence");
  broken_inputs->broken = {"inputs"};
  broken_inputs->components_ = NodeList{from_components};
  EXPECT_EQ(find_source_clip(broken_inputs), from_components);
  auto broken_choices = make("EssenceGroup");
  broken_choices->broken = {"choices"};
  EXPECT_EQ(find_source_clip(broken_choices), nullptr);

  // Six levels below the start are searched, seven are not.
  EXPECT_EQ(find_source_clip(nest(sc, 6)), sc);
  EXPECT_EQ(find_source_clip(nest(sc, 7)), nullptr);
}

// A composition clip -> master mob -> file mob -> tape mob chain.
struct Chain {
  FakePtr tape, file, master, clip;
};
Chain make_chain(std::optional<std::string> master_name, std::optional<std::string> file_name, NodeList locators) {
  Chain c;
  c.tape = mob("SourceMob", "tape", mob_id(3), descriptor("TapeDescriptor", {}));
  c.tape->slots_ = {slot(source_clip(100))};
  c.file = mob("SourceMob", std::move(file_name), mob_id(2), descriptor("PCMDescriptor", std::move(locators)));
  auto file_slot = slot(source_clip(100, 0, c.tape, c.tape->slots_[0]));
  c.file->slots_ = {file_slot};
  c.master = mob("MasterMob", std::move(master_name), mob_id(1));
  auto master_slot = slot(source_clip(100, 0, c.file, file_slot));
  c.master->slots_ = {master_slot};
  c.clip = source_clip(50, 10, c.master, master_slot);
  return c;
}

TEST(ResolveClipMedia, MasterNameFilePathAndFileMob) {
  const auto c = make_chain("Dialog 3", "file", {locator(""), locator("file:///Volumes/Media/Take%201.wav")});
  const auto m = resolve_clip_media(c.clip);
  EXPECT_EQ(m.name, "Dialog 3");
  EXPECT_EQ(m.path, "/Volumes/Media/Take 1.wav");
  EXPECT_EQ(m.file_mob_id, mob_id(2));
  EXPECT_EQ(m.n_channels, 1);

  const auto unnamed = make_chain(std::nullopt, "", {locator(""), locator("file:///Volumes/Media/Take%201.wav")});
  EXPECT_EQ(resolve_clip_media(unnamed.clip).name, "Take 1");
}

TEST(ResolveClipMedia, NamesFromPaths) {
  EXPECT_EQ(path_stem("/media/Take.01.wav"), "Take.01");
  EXPECT_EQ(path_stem("/media/.wav"), ".wav");
  EXPECT_EQ(path_stem("/media/..wav"), "..wav");
  EXPECT_EQ(path_stem("/media/.a.wav"), ".a");
  EXPECT_EQ(path_stem("/media/noext"), "noext");
  EXPECT_EQ(path_stem("x.y/noext"), "noext");
}

TEST(ResolveClipMedia, EmptyUrlPathGoesOnAndStaysEmpty) {
  const auto c = make_chain(std::nullopt, std::nullopt, {locator("file://server")});
  const auto m = resolve_clip_media(c.clip);
  EXPECT_EQ(m.path, "");
  EXPECT_EQ(m.name, "tape");  // the walk went on to the tape mob
  EXPECT_EQ(m.file_mob_id, mob_id(2));
}

TEST(ResolveClipMedia, ImportMobBeforeFileMob) {
  // clip -> import mob (no locator) -> file mob (locator).
  auto file = mob("SourceMob", std::nullopt, mob_id(2), descriptor("WAVEDescriptor", {locator("file:///a/b.wav")}));
  auto import = mob("SourceMob", std::nullopt, mob_id(4), descriptor("ImportDescriptor", {}));
  auto import_slot = slot(source_clip(10, 0, file, slot(filler(10))));
  import->slots_ = {import_slot};
  auto clip = source_clip(10, 0, import, import_slot);
  auto m = resolve_clip_media(clip);
  EXPECT_EQ(m.path, "/a/b.wav");
  EXPECT_EQ(m.file_mob_id, mob_id(2));
  EXPECT_EQ(m.name, "b");

  // With a usable locator on the import mob the walk stops there.
  auto import2 = mob("SourceMob", std::nullopt, mob_id(4), descriptor("ImportDescriptor", {locator("file:///i.wav")}));
  import2->slots_ = {import_slot};
  m = resolve_clip_media(source_clip(10, 0, import2, import_slot));
  EXPECT_EQ(m.path, "/i.wav");
  EXPECT_FALSE(m.file_mob_id);
}

TEST(ResolveClipMedia, ChannelFilesFromACombinerInTheMasterSlot) {
  auto left = mob("SourceMob", "L", mob_id(10), descriptor("PCMDescriptor", {locator("file:///l.wav")}));
  auto right = mob("SourceMob", "R", mob_id(11), descriptor("PCMDescriptor", {locator("file:///r.wav")}));
  for (const auto& [second, expected] : {std::pair{right, 2}, std::pair{left, 1}}) {
    auto combiner = op_group(std::nullopt, "Audio Channel Combiner", {},
                             {source_clip(5, 0, left, slot(filler(5))), source_clip(5, 0, second, slot(filler(5)))});
    auto master = mob("MasterMob", "M", mob_id(1));
    auto master_slot = slot(combiner);
    const auto m = resolve_clip_media(source_clip(5, 0, master, master_slot));
    EXPECT_EQ(m.n_channels, expected);
    EXPECT_EQ(m.path, "/l.wav");
    EXPECT_EQ(m.name, "M");
    EXPECT_EQ(combiner_sources(combiner).size(), static_cast<std::size_t>(expected));
  }
  EXPECT_TRUE(combiner_sources(source_clip(1)).empty());
  EXPECT_TRUE(combiner_sources(nullptr).empty());
  auto unreadable = op_group(std::nullopt, "x", {}, {});
  unreadable->broken = {"inputs"};
  EXPECT_TRUE(combiner_sources(unreadable).empty());
}

TEST(ResolveClipMedia, ChannelFilesWhereverTheCombinerSits) {
  // Two mono files, and one stereo file whose two slots are its channels.
  auto left = mob("SourceMob", "L", mob_id(10), descriptor("PCMDescriptor", {locator("file:///l.wav")}));
  auto right = mob("SourceMob", "R", mob_id(11), descriptor("PCMDescriptor", {locator("file:///r.wav")}));
  auto stereo = mob("SourceMob", "S", mob_id(12), descriptor("WAVEDescriptor", {locator("file:///s.wav")}));
  // A master mob per channel, as Pro Tools writes ".L" and ".R".
  const auto master_of = [](const FakePtr& file, std::uint8_t id) {
    auto m = mob("MasterMob", std::nullopt, mob_id(id));
    auto s = slot(source_clip(5, 0, file, slot(filler(5))));
    m->slots_ = {s};
    return source_clip(5, 0, m, s);
  };
  // One master mob whose slots 1 and 2 lead to different files, as Media
  // Composer writes a stereo clip of two MXF files; and to one file.
  const auto two_slots = [](const FakePtr& first, const FakePtr& second) {
    auto m = mob("MasterMob", "M", mob_id(20));
    auto s1 = slot(source_clip(5, 0, first, slot(filler(5))));
    auto s2 = slot(source_clip(5, 0, second, slot(filler(5))));
    m->slots_ = {s1, s2};
    return std::pair{source_clip(5, 0, m, s1), source_clip(5, 0, m, s2)};
  };
  const auto combiner = [](NodeList inputs) {
    return op_group(OP_CHANNEL_COMBINER, "Audio Channel Combiner", {}, std::move(inputs));
  };
  const auto [mc_l, mc_r] = two_slots(left, right);
  const auto [st_1, st_2] = two_slots(stereo, stereo);
  // Resolve gives each channel of one file a file mob of its own.
  auto stereo_again = mob("SourceMob", "S", mob_id(13), descriptor("WAVEDescriptor", {locator("file:///s.wav")}));
  struct Case {
    const char* what;
    NodePtr clip;
    int files;
  };
  const Case cases[] = {
      {"combiner on the timeline, a master mob per channel", combiner({master_of(left, 1), master_of(right, 2)}), 2},
      {"combiner on the timeline, one master mob", combiner({mc_l, mc_r}), 2},
      {"two slots of one stereo file", combiner({st_1, st_2}), 1},
      {"one file through two file mobs", combiner({master_of(stereo, 3), master_of(stereo_again, 4)}), 1},
      {"combiner inside a gain group",
       op_group(OP_MONO_GAIN, std::nullopt, {constant(0.5)}, {combiner({master_of(left, 1), master_of(right, 2)})}),
       2},
      {"six channels", combiner({master_of(left, 1), master_of(right, 2), master_of(stereo, 3),
                                 master_of(mob("SourceMob", "x", mob_id(30), descriptor("PCMDescriptor", {})), 4)}),
       4},
      {"a lone clip", master_of(left, 1), 1},
  };
  for (const auto& c : cases) {
    const auto m = resolve_clip_media(c.clip);
    EXPECT_EQ(m.n_channels, c.files) << c.what;
    EXPECT_EQ(channel_files(c.clip), c.files) << c.what;
  }
  // The path is the first channel's.
  EXPECT_EQ(resolve_clip_media(combiner({mc_l, mc_r})).path, "/l.wav");
}

TEST(NestedSource, SubclipsAddTheirStartAndGain) {
  // Master clip -> file; a subclip composition at 30 units a second whose
  // slot holds a gain group of 0.5 around a clip that starts 30 units in.
  auto file = mob("SourceMob", std::nullopt, mob_id(2), descriptor("PCMDescriptor", {locator("file:///m.mxf")}));
  auto file_slot = slot(filler(900));
  file->slots_ = {file_slot};
  auto master = mob("MasterMob", "Master", mob_id(1));
  auto master_slot = slot(source_clip(900, 0, file, file_slot));
  master->slots_ = {master_slot};
  const auto subclip = [&](std::optional<Auid> usage, NodePtr segment) {
    auto comp = mob("CompositionMob", "Master.Sub.01", mob_id(3));
    comp->usage = usage;
    auto comp_slot = slot(std::move(segment), R(30));
    comp->slots_ = {comp_slot};
    return std::pair{comp, comp_slot};
  };
  const auto gained = op_group(OP_MONO_GAIN, std::nullopt, {constant(0.5)}, {source_clip(30, 30, master, master_slot)});
  auto [sub, sub_slot] = subclip(usage_sub_clip(), gained);
  auto outer = source_clip(30, 6, sub, sub_slot);
  auto nested = nested_source(outer);
  EXPECT_EQ(nested.offset, R(1));  // 30 units at 30 a second
  EXPECT_EQ(nested.gain, 0.5);
  // On a timeline at 25, in a gain group of 2: offset 6/25 + 1 s, gain 1.
  const auto clips = walk_sequence(*sequence({op_group(OP_MONO_GAIN, std::nullopt, {constant(2.0)}, {outer})}), k25);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].src_off_sec, R(31, 25));
  EXPECT_EQ(clips[0].gain, 1.0);
  EXPECT_EQ(clips[0].path, "/m.mxf");
  EXPECT_EQ(clips[0].name, "Master.Sub.01");

  // An adjusted clip adds its start but not its gain.
  auto [adjusted, adjusted_slot] = subclip(std::nullopt, gained);
  nested = nested_source(source_clip(30, 0, adjusted, adjusted_slot));
  EXPECT_EQ(nested.offset, R(1));
  EXPECT_FALSE(nested.gain);
  // A composition that holds a sequence, a master clip, a broken reference:
  // nothing added.
  auto [edit, edit_slot] = subclip(usage_sub_clip(), sequence({source_clip(30, 30, master, master_slot)}));
  EXPECT_EQ(nested_source(source_clip(30, 0, edit, edit_slot)).offset, R(0));
  EXPECT_EQ(nested_source(source_clip(30, 0, master, master_slot)).offset, R(0));
  auto broken = source_clip(30, 0, sub, sub_slot);
  broken->broken = {"slot"};
  EXPECT_EQ(nested_source(broken).offset, R(0));
  EXPECT_EQ(nested_source(nullptr).offset, R(0));
}

TEST(NestedSource, ASubclipsGainCurvePlaysWithTheStretchTheClipTakes) {
  auto file = mob("SourceMob", std::nullopt, mob_id(2), descriptor("PCMDescriptor", {locator("file:///m.mxf")}));
  auto file_slot = slot(filler(900));
  file->slots_ = {file_slot};
  // A subclip of 4 s at 25 units a second whose level rides from 0.5 to 1
  // over its length, on top of a constant 0.5.
  auto ride = op_group(OP_MONO_GAIN, std::nullopt, {constant(0.5), varying({{0.0, 0.5}, {1.0, 1.0}})},
                       {source_clip(100, 0, file, file_slot)}, 100);
  auto sub = mob("CompositionMob", "Sub", mob_id(3));
  sub->usage = usage_sub_clip();
  auto sub_slot = slot(ride, R(25));
  sub->slots_ = {sub_slot};
  // The timeline clip takes 2 s of it from 1 s in: the curve from 0.625 to
  // 0.875 (linear between the subclip's points).
  const auto clips = walk_sequence(*sequence({source_clip(50, 25, sub, sub_slot)}), k25);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].gain, 0.5);
  EXPECT_EQ(clips[0].gain_points, (std::vector<ClipKeyframe>{{0.0, 0.625}, {1.0, 0.875}}));
  // With a curve of the clip's own, the two multiply.
  const auto own = walk_sequence(
      *sequence({op_group(OP_MONO_GAIN, std::nullopt, {varying({{0.0, 2.0}, {1.0, 2.0}})},
                          {source_clip(50, 25, sub, sub_slot)}, 50)}),
      k25);
  EXPECT_EQ(own.at(0).gain_points, (std::vector<ClipKeyframe>{{0.0, 1.25}, {1.0, 1.75}}));
}

TEST(ResolveClipMedia, BrokenAndLongChains) {
  // A mob missing from the file.
  EXPECT_EQ(resolve_clip_media(source_clip(5)).n_channels, 1);
  const auto none = resolve_clip_media(source_clip(5));
  EXPECT_FALSE(none.name || none.path || none.file_mob_id);

  // An unreadable slot reference ends the walk with what was found.
  auto m1 = mob("MasterMob", "Named", mob_id(1));
  auto clip = source_clip(5, 0, m1);
  clip->broken = {"slot"};
  EXPECT_EQ(resolve_clip_media(clip).name, "Named");

  // An unreadable locator list keeps the path found so far (none) and the
  // walk goes on.
  auto chain = make_chain("M", "F", {});
  std::const_pointer_cast<Fake>(std::static_pointer_cast<const Fake>(chain.file->descriptor))->broken = {"locators"};
  const auto m2 = resolve_clip_media(chain.clip);
  EXPECT_FALSE(m2.path);
  EXPECT_EQ(m2.file_mob_id, mob_id(2));

  // Eight mobs in a row, only the k-th with a locator: the sixth mob is
  // examined, the seventh is not.
  for (const auto& [k, found] : {std::pair{6, true}, std::pair{7, false}}) {
    NodePtr next_clip;
    for (int i = 8; i >= 1; --i) {
      auto m = mob("SourceMob", std::nullopt, mob_id(static_cast<std::uint8_t>(i)),
                   descriptor("ImportDescriptor", i == k ? NodeList{locator("file:///k.wav")} : NodeList{}));
      auto s = slot(next_clip ? next_clip : filler(1));
      m->slots_ = {s};
      next_clip = source_clip(1, 0, m, s);
    }
    EXPECT_EQ(resolve_clip_media(next_clip).path.has_value(), found) << k;
  }
}

}  // namespace
}  // namespace velmora::aaf_reader_internal
