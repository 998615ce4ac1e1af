// The typed facade over real files: what the timeline, marker and essence
// readers ask of it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/aaf/aaf.hpp"
#include "tests/support/support.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using aaf::Object;

namespace {

// The corpus that every test here reads; each test opens its own File.
const fs::path kCorpus = velmora::test_support::corpus_dir() / "aaf";

// Matches the exact class name, so subclasses do not count; with no match it returns a default
// Object, which tests false.
Object first_of_class(const aaf::File& f, std::string_view cls) {
  for (const Object& m : f.mobs())
    if (m.class_name() == cls) return m;
  return {};
}

TEST(Read, CompositionSlotsSegmentsAndValues) {
  const aaf::File f = aaf::File::open(kCorpus / "generated" / "full_4096.aaf");
  // The composition is the last mob in file order.
  const Object comp = f.mobs().back();
  ASSERT_EQ(comp.class_name(), "CompositionMob");
  EXPECT_TRUE(comp.is_a("Mob"));
  EXPECT_FALSE(comp.is_a("SourceMob"));
  // The same UsageCode read two ways: as text it gives the definition's name, as an Auid its
  // identifier.
  EXPECT_EQ(comp.get<std::string>("UsageCode"), "Usage_TopLevel");
  EXPECT_EQ(comp.get<aaf::Auid>("UsageCode"), aaf::Auid::parse("0d010102-0101-0700-060e-2b3404010101"));

  const auto slots = comp.objects("Slots");
  ASSERT_EQ(slots.size(), 5u);
  EXPECT_EQ(slots[2].get<std::string>("SlotName"), "A1");
  // EditRate reads as numerator and denominator: 25/1 here, 48000/1 on the next slot.
  EXPECT_EQ(slots[2].get<aaf::StoredRational>("EditRate"), (aaf::StoredRational{25, 1}));
  EXPECT_EQ(slots[3].get<aaf::StoredRational>("EditRate"), (aaf::StoredRational{48000, 1}));
  EXPECT_EQ(slots[4].class_name(), "EventMobSlot");
  EXPECT_EQ(slots[4].get<aaf::StoredRational>("EditRate"), (aaf::StoredRational{25, 1}));

  const Object a1 = slots[2].object("Segment");
  EXPECT_EQ(a1.media_kind(), "Sound");
  EXPECT_EQ(a1.get<std::int64_t>("Length"), 135);
  const auto components = a1.objects("Components");
  ASSERT_EQ(components.size(), 6u);

  // The transition: cut point and its dissolve's varying level.
  const Object transition = components[2];
  EXPECT_EQ(transition.get<std::int64_t>("CutPoint"), 5);
  const Object dissolve = transition.object("OperationGroup");
  // Operation reads as an AUID, and through object() as the definition it refers to.
  EXPECT_EQ(dissolve.get<aaf::Auid>("Operation"), aaf::Auid::parse("0c3bea41-fc05-11d2-8a29-0050040ef7d2"));
  EXPECT_EQ(dissolve.object("Operation").get<std::string>("Name"), "Avid Audio Dissolve");
  const auto params = dissolve.objects("Parameters");
  ASSERT_EQ(params.size(), 1u);
  const auto points = params[0].objects("PointList");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].get<aaf::StoredRational>("Time"), (aaf::StoredRational{1, 1}));
  EXPECT_EQ(points[1].get<aaf::StoredRational>("Value"), (aaf::StoredRational{100, 1}));
  // value_type gives the stored type's AUID; type_name turns it into a name.
  EXPECT_EQ(f.type_name(*points[1].value_type("Value")), "Rational");
  EXPECT_EQ(params[0].object("Interpolation").get<std::string>("Name"), "LinearInterp");

  // A source clip's fades, and the mob it references.
  const Object last = components[5];
  EXPECT_EQ(last.get<std::int64_t>("FadeInLength"), 5);
  // An enumerated value reads both as its element name and as its number, here 2.
  EXPECT_EQ(last.get<std::string>("FadeOutType"), "FadeLinearPower");
  EXPECT_EQ(last.get<std::int64_t>("FadeOutType"), 2);
  // SourceID, read as a MobID, is followed through mob() to the referenced mob.
  const Object master = last.mob(*last.get<aaf::MobId>("SourceID"));
  ASSERT_TRUE(master);
  EXPECT_EQ(master.get<std::string>("Name"), "tone_external");
  // The mob reached through the clip equals the one File::mob finds by its own MobID.
  EXPECT_EQ(master, f.mob(*master.get<aaf::MobId>("MobID")));

  // Markers: position, comment, described slots, a marker's user comment.
  const auto markers = slots[4].object("Segment").objects("Components");
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(markers[0].get<std::int64_t>("Position"), 30);
  // DescribedSlots reads as a list of integers.
  EXPECT_EQ(markers[0].get<std::vector<std::int64_t>>("DescribedSlots"), (std::vector<std::int64_t>{3, 4}));
  // tagged_value finds the UserComments entry of that name and returns its value.
  EXPECT_EQ(markers[1].tagged_value("UserComments", "CommentMarkerUser"), aaf::Value("oracle"));
  EXPECT_EQ(markers[2].class_name(), "CommentMarker");
  EXPECT_EQ(comp.tagged_value("UserComments", "oracle:json"), aaf::Value(R"({"tracks":[{"name":"A1"}]})"));
  // An absent tag gives an empty Value, which tests false.
  EXPECT_FALSE(comp.tagged_value("UserComments", "velmora:colors"));
}

TEST(Read, AbsentOrForeignPropertiesReadAsEmpty) {
  const aaf::File f = aaf::File::open(kCorpus / "generated" / "full_4096.aaf");
  const Object mob = f.mobs().front();
  // The first mob's first slot holds a SourceClip without optional fades.
  const Object clip = mob.objects("Slots").at(0).object("Segment");
  EXPECT_EQ(clip.class_name(), "SourceClip");
  // Optional and absent; a property of other classes; an unknown name.
  EXPECT_FALSE(clip.get<std::int64_t>("FadeInLength"));
  EXPECT_FALSE(clip.has("Choices"));
  // Absent collections and references read as empty rather than as errors.
  EXPECT_TRUE(clip.objects("Choices").empty());
  EXPECT_TRUE(clip.objects("InputSegments").empty());
  EXPECT_FALSE(clip.object("EssenceDescription"));
  EXPECT_FALSE(clip.value("NoSuchProperty"));
  EXPECT_FALSE(mob.get<std::string>("UsageCode"));
  EXPECT_FALSE(f.mob(aaf::MobId{}));
  // Asking for a value as the wrong type is the caller's error, said plainly.
  EXPECT_THROW(clip.get<aaf::StoredRational>("SourceID"), aaf::Error);
  EXPECT_THROW(clip.get<std::string>("Length"), aaf::Error);
  // Length is a number, not a reference, so object() throws too.
  EXPECT_THROW(clip.object("Length"), aaf::Error);
}

TEST(Read, GetOrGivesTheCallersDefaultForAbsentOrUnreadableValues) {
  const aaf::File f = aaf::File::open(kCorpus / "generated" / "full_4096.aaf");
  const Object slot = f.mobs().back().objects("Slots")[2];
  const Object sequence = slot.object("Segment");
  const Object clip = f.mobs().front().objects("Slots").at(0).object("Segment");
  // Present: the stored value, as get reads it.
  EXPECT_EQ(slot.get_or<std::string>("SlotName", "none"), "A1");
  EXPECT_EQ(slot.get_or<aaf::StoredRational>("EditRate", {1, 1}), (aaf::StoredRational{25, 1}));
  EXPECT_EQ(sequence.get_or<std::int64_t>("Length", -1), 135);
  EXPECT_EQ(sequence.get_or<std::optional<std::int64_t>>("Length", std::nullopt), 135);
  EXPECT_EQ(slot.get_or<aaf::Value>("SlotName", {}), aaf::Value("A1"));
  // Absent, or a name the class does not have.
  EXPECT_EQ(clip.get_or<std::int64_t>("FadeInLength", 7), 7);
  // With an optional type the default is itself an optional, returned as given.
  EXPECT_EQ(clip.get_or<std::optional<std::int64_t>>("FadeInLength", std::nullopt), std::nullopt);
  EXPECT_TRUE(clip.get_or<aaf::Value>("NoSuchProperty", {}).empty());
  // Stored as another type: where get throws, the default.
  EXPECT_EQ(clip.get_or<aaf::StoredRational>("SourceID", {1, 2}), (aaf::StoredRational{1, 2}));
  EXPECT_EQ(clip.get_or<std::string>("Length", "x"), "x");
  EXPECT_EQ(clip.get_or<std::optional<aaf::Auid>>("Length", std::nullopt), std::nullopt);
}

TEST(Read, DefinitionsByIdentificationAndByName) {
  // Media Composer names gain "Audio Gain"; the standard name finds it too.
  const aaf::File mc = aaf::File::open(kCorpus / "real" / "MC_Audio_Levels.aaf");
  const auto gain = aaf::Auid::parse("9d2ea894-0968-11d3-8a38-0050040ef7d2");
  // The lookup by name yields the same definition as the lookup by identification.
  EXPECT_EQ(mc.find_definition(aaf::DefinitionKind::operation, "Audio Gain"),
            mc.find_definition(aaf::DefinitionKind::operation, gain));
  EXPECT_EQ(mc.find_definition(aaf::DefinitionKind::operation, "OperationDef_MonoAudioGain"),
            mc.find_definition(aaf::DefinitionKind::operation, gain));
  // A name that is neither the stored one nor the standard one finds nothing.
  EXPECT_FALSE(mc.find_definition(aaf::DefinitionKind::operation, "Mono Audio Gain"));
  // Premiere stores "DataDef_Sound"; "Sound" finds it by the standard AUID.
  const aaf::File pr = aaf::File::open(kCorpus / "real" / "PR_Fades.aaf");
  const Object sound = pr.find_definition(aaf::DefinitionKind::data, "Sound");
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound.get<std::string>("Name"), "DataDef_Sound");
  // An unknown name gives a default Object, not an error.
  EXPECT_FALSE(pr.find_definition(aaf::DefinitionKind::container, "NoSuchContainer"));
}

TEST(Read, FileLocalPidsOfExtensionPropertiesResolveByName) {
  // Media Composer stores marker colours and attribute lists under pids it
  // chooses per file; the names find them.
  const aaf::File f = aaf::File::open(kCorpus / "real" / "MC_Markers.aaf");
  // Counts markers carrying that attribute-list entry; the file is expected to hold three.
  int with_attributes = 0;
  for (const Object& slot : first_of_class(f, "CompositionMob").objects("Slots")) {
    for (const Object& marker : slot.object("Segment").objects("Components")) {
      // Only DescriptiveMarker components are checked; other components in the segments are
      // skipped.
      if (marker.class_name() != "DescriptiveMarker") continue;
      EXPECT_TRUE(marker.has("CommentMarkerColor"));
      if (marker.tagged_value("CommentMarkerAttributeList", "_ATN_CRM_USER")) ++with_attributes;
    }
  }
  EXPECT_EQ(with_attributes, 3);
}

TEST(Read, EssenceStreamsInChunksMatchTheSourceWave) {
  // The PCM samples of tone_embed.wav (after its 44-byte header) are the
  // essence data of full_4096.aaf.
  std::ifstream wav(kCorpus / "generated" / "media" / "tone_embed.wav", std::ios::binary);
  const aaf::Bytes wave((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
  const aaf::Bytes samples(wave.begin() + 44, wave.end());

  const aaf::File f = aaf::File::open(kCorpus / "generated" / "full_4096.aaf");
  const auto essences = f.essence_data();
  ASSERT_EQ(essences.size(), 2u);
  for (const Object& e : essences) {
    // Every essence object is expected to have a Data stream.
    const auto stream = e.stream("Data");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size(), samples.size());
    aaf::Bytes read;
    std::uint8_t chunk[4000];
    while (const std::size_t n = stream->read(chunk)) read.insert(read.end(), chunk, chunk + n);
    EXPECT_EQ(read, samples);
    // The two reads below pin the size at 192000 bytes: from offset 190000 one read gets the last
    // 2000, and the next gets 0.
    stream->seek(190000);
    EXPECT_EQ(stream->read(chunk), 2000u);
    EXPECT_EQ(stream->read(chunk), 0u);
    // Each essence object's MobID finds its source mob, whose descriptor is PCM.
    const Object source = f.mob(*e.get<aaf::MobId>("MobID"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source.object("EssenceDescription").class_name(), "PCMDescriptor");
  }
}

TEST(Read, ObjectsOutliveTheirFileSafely) {
  Object mob;
  {
    const aaf::File f = aaf::File::open(kCorpus / "generated" / "full_4096.aaf");
    mob = f.mobs().front();
    EXPECT_TRUE(mob.get<std::string>("Name"));  // loaded while open
  }
  EXPECT_EQ(mob.get<std::string>("Name"), "tone_embed");  // still readable: loaded before
  // Following Slots into a segment needs the closed file, so it throws aaf::Error.
  EXPECT_THROW(mob.objects("Slots").at(0).object("Segment"), aaf::Error);  // needs the file
}

TEST(Read, MobIdsPrintAndParseLikeAafTools) {
  const char* texts[] = {
      "urn:smpte:umid:060a2b34.01010105.01010f20.13000000.c75005ee.23f94df6.906928ce.9cbcd400",
      // A UL material number (Resolve, Premiere) prints in UL order.
      "urn:smpte:umid:060a2b34.01010101.01010f00.13000000.060e2b34.7f7f2a80.659e800b.754b2308",
  };
  // Each text must print back exactly as it was parsed.
  for (const char* text : texts) EXPECT_EQ(aaf::MobId::parse(text).str(), text);
  const aaf::MobId fresh = aaf::MobId::generate();
  // A generated ID survives str and parse unchanged, and a second generation differs.
  EXPECT_EQ(aaf::MobId::parse(fresh.str()), fresh);
  EXPECT_NE(aaf::MobId::generate(), fresh);
  // A truncated UMID and an AUID one byte short are both refused.
  EXPECT_THROW(aaf::MobId::parse("urn:smpte:umid:060a2b34"), aaf::Error);
  EXPECT_THROW(aaf::Auid::parse("0d010102-0101-0700-060e-2b34040101"), aaf::Error);
  // Parsing accepts upper-case hex; str prints lower case.
  EXPECT_EQ(aaf::Auid::parse("0D010102-0101-0700-060E-2B3404010101").str(), "0d010102-0101-0700-060e-2b3404010101");
}

}  // namespace
