#include <gtest/gtest.h>

#include "fake_nodes.hpp"

namespace velmora::aaf_reader_internal {
namespace {

using namespace fake;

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
