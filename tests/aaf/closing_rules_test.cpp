// What the writing side refuses, and when: text a file cannot hold is
// refused when it is set, naming the property; a sequence member without a
// length when the file is saved; an operation without a length takes its
// input's.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "tests/support/support.hpp"

namespace velmora::aaf {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, which dir_ names.
class ClosingRules : public ::testing::Test {
 protected:
  test_support::TempDir temp_;
  fs::path dir_ = temp_.path();
};

// Returns the what() text of an aaf Error thrown by `body`, or an empty string when nothing is
// thrown, so an empty result means nothing was refused; other exceptions pass through and fail the
// test.
std::string message_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// The slot is appended to the mob's Slots before its Segment is set, with a 48000/1 edit rate.
Object sound_slot(File& f, Object mob, Object segment) {
  Object slot = f.make("TimelineMobSlot");
  slot.set("EditRate", StoredRational{48000, 1});
  mob.append("Slots", slot);
  slot.set("Segment", segment);
  return slot;
}

// With nullopt no Length is set at all, which is what the check at close looks for.
Object filler(File& f, std::optional<std::int64_t> length) {
  Object fl = f.make("Filler");
  fl.set("DataDefinition", "Sound");
  if (length) fl.set("Length", *length);
  return fl;
}

TEST_F(ClosingRules, TextThatCannotBeStoredIsRefusedWhenSet) {
  File f = File::create(dir_ / "t.aaf");
  Object mob = f.make("CompositionMob");
  EXPECT_EQ(message_of([&] { mob.set("Name", std::string("Take\0 2", 7)); }),
            "The text for CompositionMob.Name holds a NUL character, which would cut it short in the file.");
  EXPECT_EQ(message_of([&] { mob.set_tagged_value("UserComments", "c", std::string("a\0b", 3)); }),
            "The text for TaggedValue.Value holds a NUL character, which would cut it short in the file.");
  // 40,000 characters are 80,002 bytes of UTF-16.
  EXPECT_EQ(message_of([&] { mob.set("Name", std::string(40000, 'x')); }),
            "The value for CompositionMob.Name takes 80002 bytes; an AAF file holds at most 65535 bytes in one "
            "property.");
  // 30,000 characters take 60,002 bytes, which is under the 65535 limit, so this value is
  // accepted.
  mob.set("Name", std::string(30000, 'x'));  // fits
  f.add_mob(mob);
  EXPECT_NO_THROW(f.close());
}

TEST_F(ClosingRules, ASequenceMemberWithoutLengthIsRefused) {
  const fs::path path = dir_ / "t.aaf";
  // The path already holds a one-line file; after the refused close the test expects that line to
  // still be there, so a refused save leaves the earlier file as it was.
  std::ofstream(path) << "earlier";
  File f = File::create(path);
  Object mob = f.make("CompositionMob");
  f.add_mob(mob);
  Object seq = f.make("Sequence");
  seq.set("DataDefinition", "Sound");
  seq.append("Components", filler(f, 10));
  seq.append("Components", filler(f, std::nullopt));
  sound_slot(f, mob, seq);
  EXPECT_NE(message_of([&] { f.close(); }).find("a Sequence holds a Filler without a Length"), std::string::npos);
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "earlier");
}

// Slot ids are how clips find their source: two slots of one mob with the
// same id are refused, in any order; distinct ids, however far apart, pass.
TEST_F(ClosingRules, TwoSlotsOfAMobWithOneIdAreRefused) {
  struct Case {
    std::vector<std::int64_t> ids;
    std::string refused;  // the id named, empty when the file saves
  };
  // The duplicates sit at different distances: {7, 3, 7} at the two ends, {5, 4, 3, 2, 1, 4} far
  // apart, {9, 9} side by side. Large distinct ids near the 32-bit maximum must still save.
  const Case cases[] = {
      {{1, 2, 3}, ""}, {{7, 3, 7}, "7"}, {{5, 4, 3, 2, 1, 4}, "4"}, {{2147483647, 1, 2147483646}, ""}, {{9, 9}, "9"},
  };
  for (const Case& c : cases) {
    // Each case creates a new File at the same path.
    const fs::path path = dir_ / "slots.aaf";
    File f = File::create(path);
    Object mob = f.make("CompositionMob");
    f.add_mob(mob);
    for (const std::int64_t id : c.ids) {
      Object slot = sound_slot(f, mob, filler(f, 10));
      slot.set("SlotID", id);
    }
    const std::string message = message_of([&] { f.close(); });
    if (c.refused.empty()) {
      // The id count is streamed out so a failure names the case.
      EXPECT_EQ(message, "") << c.ids.size();
    } else {
      EXPECT_NE(message.find("a CompositionMob has two slots with the id " + c.refused + "."), std::string::npos)
          << message;
    }
  }
}

TEST_F(ClosingRules, AnOperationWithoutLengthLastsAsLongAsItsInput) {
  const fs::path path = dir_ / "t.aaf";
  {
    File f = File::create(path);
    Object mob = f.make("CompositionMob");
    f.add_mob(mob);
    Object def = f.make("OperationDefinition");
    def.set("Identification", Auid::parse("9d2ea894-0968-11d3-8a38-0050040ef7d2"));
    def.set("Name", "Mono Audio Gain");
    def.set("Description", "");
    def.set("DataDefinition", "Sound");
    def.set("IsTimeWarp", false);
    def.set("NumberInputs", 1);
    def.set("Bypass", 1);
    // The definition is registered before the OperationGroups below name it as their Operation.
    f.register_definition(def);
    Object inner = f.make("Sequence");
    inner.set("DataDefinition", "Sound");
    inner.append("Components", filler(f, 30));
    inner.append("Components", filler(f, 12));
    Object op = f.make("OperationGroup");
    op.set("Operation", "Mono Audio Gain");
    op.append("InputSegments", inner);
    Object outer = f.make("Sequence");
    outer.set("DataDefinition", "Sound");
    outer.append("Components", op);
    outer.append("Components", filler(f, 8));
    // An operation on an operation: the inner one's length first.
    Object inner_op = f.make("OperationGroup");
    inner_op.set("Operation", "Mono Audio Gain");
    inner_op.append("InputSegments", filler(f, 20));
    Object outer_op = f.make("OperationGroup");
    outer_op.set("Operation", "Mono Audio Gain");
    outer_op.append("InputSegments", inner_op);
    outer.append("Components", outer_op);
    sound_slot(f, mob, outer);
    f.close();
  }
  const File f = File::open(path);
  const Object outer = f.mobs().at(0).objects("Slots").at(0).object("Segment");
  // The first operation takes its inner sequence's length: 30 + 12 = 42.
  EXPECT_EQ(outer.objects("Components").at(0).get<std::int64_t>("Length"), 42);
  const Object outer_op = outer.objects("Components").at(2);
  // The outer operation has no Length, so it takes inner_op's, which takes the 20 of its filler.
  EXPECT_EQ(outer_op.get<std::int64_t>("Length"), 20);
  EXPECT_EQ(outer_op.objects("InputSegments").at(0).get<std::int64_t>("Length"), 20);
  // The outer sequence adds its members: 42 + 8 + 20 = 70.
  EXPECT_EQ(outer.get<std::int64_t>("Length"), 70);
}

}  // namespace
}  // namespace velmora::aaf
