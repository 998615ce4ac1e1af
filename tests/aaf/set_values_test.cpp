// Values set one by one on a new file's objects: each stored as its
// property's type (integers of every width and sign at their limits,
// rationals, identifiers, Indirect values typed by their kind) reads back
// from the saved file as it was set, and a value its property cannot hold
// is refused with a sentence that names the property.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "platform/aaf/aaf.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace velmora;
using aaf::File;
using aaf::Object;
using aaf::StoredRational;

// Returns the aaf::Error text, or "(accepted)" when nothing throws, so an accepted case shows as a
// plain string mismatch; exceptions of other types propagate.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const aaf::Error& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(SetValues, EachReadsBackAsSet) {
  test_support::TempDir dir;
  const auto path = dir / "values.aaf";
  const aaf::MobId source = aaf::MobId::generate();
  // The least Int32 must be tagged aafInt32; one past the largest, 2147483648, no longer fits and
  // must be tagged aafInt64.
  const std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();
  const std::int64_t int32_past = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  aaf::MobId comp_id;
  {
    File f = File::create(path);
    Object comp = f.make("CompositionMob");
    // make gives the mob a MobID at once; it is kept to find the composition after reopening.
    comp_id = *comp.get<aaf::MobId>("MobID");
    Object slot = f.make("TimelineMobSlot");
    slot.set("SlotID", std::int64_t{std::numeric_limits<std::uint32_t>::max()});  // UInt32 at its top
    // Stored as 25/1, as the read below checks.
    slot.set("EditRate", 25);  // an integer as a rational
    slot.set("Origin", std::numeric_limits<std::int64_t>::min());
    Object clip = f.make("SourceClip");
    clip.set("DataDefinition", "Sound");
    // 2^40, which must read back as 1099511627776.
    clip.set("Length", std::int64_t{1} << 40);
    clip.set("StartTime", -7);
    clip.set("SourceID", source);
    clip.set("SourceMobSlotID", 3);
    // The clip hangs from the slot, and the slot is appended to comp only afterwards.
    slot.set("Segment", clip);
    comp.append("Slots", slot);
    Object tc_slot = f.make("TimelineMobSlot");
    tc_slot.set("SlotID", 1);
    tc_slot.set("EditRate", StoredRational{30000, 1001});
    Object tc = f.make("Timecode");
    tc.set("Length", 10);
    tc.set("Start", -1);
    tc.set("FPS", 65535);  // UInt16 at its top
    tc.set("Drop", true);
    tc_slot.set("Segment", tc);
    comp.append("Slots", tc_slot);
    comp.set_tagged_value("UserComments", "low", int32_min);    // aafInt32
    comp.set_tagged_value("UserComments", "high", int32_past);  // aafInt64
    comp.set_tagged_value("UserComments", "ratio", StoredRational{-3, 7});
    comp.set_tagged_value("UserComments", "zero", StoredRational{1, 0});  // stored as given
    // Only add_mob puts the composition into the file; the objects made above reach it through
    // comp.
    f.add_mob(comp);
    // Closing writes the file; the block's end leaves File::open to read it afresh.
    f.close();
  }
  File read = File::open(path);
  const Object comp = read.mob(comp_id);
  ASSERT_TRUE(comp);
  const Object slot = comp.objects("Slots").at(0);
  EXPECT_EQ(slot.get<std::int64_t>("SlotID"), std::int64_t{4294967295});
  EXPECT_EQ(slot.get<StoredRational>("EditRate"), (StoredRational{25, 1}));
  EXPECT_EQ(slot.get<std::int64_t>("Origin"), std::numeric_limits<std::int64_t>::min());
  const Object clip = slot.object("Segment");
  EXPECT_EQ(clip.get<std::int64_t>("Length"), std::int64_t{1099511627776});
  EXPECT_EQ(clip.get<std::int64_t>("StartTime"), -7);
  EXPECT_EQ(clip.get<aaf::MobId>("SourceID"), source);
  EXPECT_EQ(clip.get<std::int64_t>("SourceMobSlotID"), 3);
  EXPECT_EQ(clip.media_kind(), "Sound");
  const Object tc_slot = comp.objects("Slots").at(1);
  EXPECT_EQ(tc_slot.get<std::int64_t>("SlotID"), 1);
  EXPECT_EQ(tc_slot.get<StoredRational>("EditRate"), (StoredRational{30000, 1001}));
  const Object tc = tc_slot.object("Segment");
  EXPECT_EQ(tc.get<std::int64_t>("Start"), -1);
  EXPECT_EQ(tc.get<std::int64_t>("FPS"), 65535);
  EXPECT_EQ(tc.get<bool>("Drop"), true);
  EXPECT_EQ(tc.get<std::int64_t>("Drop"), 1);  // a Boolean read as a number

  const struct {
    const char* name;
    const char* type;
    aaf::Value value;
  } tagged[] = {
      {"low", "aafInt32", aaf::Value(int32_min)},
      {"high", "aafInt64", aaf::Value(int32_past)},
      {"ratio", "Rational", aaf::Value(StoredRational{-3, 7})},
      {"zero", "Rational", aaf::Value(StoredRational{1, 0})},
  };
  // Every stored tag must be one of the four, with its type and value; with the count check below,
  // none is missing or doubled.
  for (const Object& tv : comp.objects("UserComments")) {
    const std::string name = tv.get<std::string>("Name").value_or("");
    SCOPED_TRACE(name);
    bool known = false;
    for (const auto& t : tagged) {
      if (name != t.name) continue;
      known = true;
      // The type stored for each Indirect value is checked by name.
      EXPECT_EQ(read.type_name(tv.value_type("Value").value_or(aaf::Auid{})), t.type);
      EXPECT_EQ(tv.value("Value"), t.value);
    }
    EXPECT_TRUE(known);
  }
  EXPECT_EQ(comp.objects("UserComments").size(), std::size(tagged));
}

TEST(SetValues, AValueItsPropertyCannotHoldIsNamed) {
  test_support::TempDir dir;
  // The file is never closed here; only the objects in memory are checked.
  File f = File::create(dir / "refused.aaf");
  Object slot = f.make("TimelineMobSlot");
  Object clip = f.make("SourceClip");
  Object tv = f.make("TaggedValue");
  // Each case gives what is tried, the set to run, and the exact sentence expected.
  const struct {
    const char* what;
    std::function<void()> set;
    const char* message;
  } cases[] = {
      {"below an unsigned type", [&] { slot.set("SlotID", -1); },
       "The property TimelineMobSlot.SlotID (aafUInt32) cannot hold the value -1."},
      {"past a 16-bit type", [&] { f.make("Timecode").set("FPS", 65536); },
       "The property Timecode.FPS (aafUInt16) cannot hold the value 65536."},
      {"text for a number", [&] { clip.set("Length", "long"); },
       "The property SourceClip.Length (aafInt64) cannot hold a text."},
      {"a rational past 32 bits", [&] { slot.set("EditRate", std::int64_t{1} << 32); },
       "The property TimelineMobSlot.EditRate (Rational) cannot hold an integer."},
      {"a MobID for an AUID", [&] { f.make("OperationDefinition").set("Identification", aaf::MobId{}); },
       "The property OperationDefinition.Identification (AUID) cannot hold a MobID."},
      {"an Indirect list", [&] { tv.set("Value", aaf::Value::List{1}); },
       "The indirect property TaggedValue.Value needs a type name for a list."},
  };
  // Each refused set must throw with exactly that sentence; for EditRate, 2^32 = 4294967296 fits
  // no 32-bit numerator.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(message_of(c.set), c.message);
  }
  // Nothing refused was stored.
  EXPECT_FALSE(slot.has("SlotID"));
  EXPECT_FALSE(clip.has("Length"));
  EXPECT_FALSE(tv.has("Value"));
}

}  // namespace
