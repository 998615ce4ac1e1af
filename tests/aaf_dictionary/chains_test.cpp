// Definitions and source chains written into a new file and read back
// through the AAF library's reading side.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/support.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/aaf_dictionary/internal.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder. dir_ is initialised from temp_, so temp_ must stay
// declared first: members are built in declaration order.
class ChainsTest : public testing::Test {
 protected:
  test_support::TempDir temp_;
  fs::path dir_ = temp_.path();

  // Every test writes this one file, closes it, then reopens it, so all checks go through what was
  // actually stored.
  fs::path file() const { return dir_ / "out.aaf"; }
};

std::string text(const aaf::Object& o, std::string_view property) { return o.get<std::string>(property).value_or("<none>"); }
std::int64_t number(const aaf::Object& o, std::string_view property) { return o.get<std::int64_t>(property).value_or(-999); }
aaf::StoredRational rate(const aaf::Object& o, std::string_view property) {
  return o.get<aaf::StoredRational>(property).value_or(aaf::StoredRational{-1, 1});
}

// Only the standard definitions are written here, and no mobs; the file is then reopened and each
// definition is looked up by both name and identifier.
TEST_F(ChainsTest, StandardDefinitionsAreFoundByNameInARegisteredOrder) {
  {
    aaf::File f = aaf::File::create(file());
    register_standard_defs(f);
    EXPECT_TRUE(f.mobs().empty());
    f.close();
  }
  const aaf::File f = aaf::File::open(file());
  using K = aaf::DefinitionKind;
  struct Expected {
    K kind;
    std::string_view name;
    aaf::Auid id;
    std::string_view description;
  };
  for (const Expected& e : {Expected{K::parameter, AMPLITUDE_NAME, P_AMPLITUDE, "gain (linear)"},
                            Expected{K::parameter, PAN_PARAM_NAME, P_PAN, "pan 0=L 0.5=C 1=R"},
                            Expected{K::parameter, LEVEL_NAME, P_LEVEL, "dissolve level 0..100"},
                            Expected{K::operation, GAIN_OP_NAME, OP_MONO_GAIN, ""},
                            Expected{K::operation, PAN_OP_NAME, OP_MONO_PAN, ""},
                            Expected{K::operation, DISSOLVE_OP_NAME, OP_MONO_DISSOLVE, ""},
                            Expected{K::operation, COMBINER_OP_NAME, OP_CHANNEL_COMBINER, ""},
                            Expected{K::interpolation, LINEAR_NAME, INTERP_LINEAR, ""},
                            Expected{K::interpolation, CONSTANT_NAME, INTERP_CONSTANT, ""}}) {
    const aaf::Object def = f.find_definition(e.kind, e.name);
    ASSERT_TRUE(def) << e.name;
    EXPECT_EQ(def.get<aaf::Auid>("Identification"), e.id) << e.name;
    // Looking up by Auid must give the same object as looking up by name, so the two lookups
    // cannot drift apart.
    EXPECT_EQ(def, f.find_definition(e.kind, e.id)) << e.name;
    EXPECT_EQ(text(def, "Description"), e.description) << e.name;
    if (e.kind == K::parameter) {
      // The parameter's Type is an Auid, resolved to a type name through the file.
      EXPECT_EQ(f.type_name(*def.get<aaf::Auid>("Type")), "Rational") << e.name;
    }
    if (e.kind == K::operation) {
      // Operations must point at the file's Sound data definition, and the optional Bypass,
      // OperationCategory and DegradeTo properties must not be written at all.
      EXPECT_EQ(def.object("DataDefinition"), f.find_definition(K::data, "Sound")) << e.name;
      EXPECT_EQ(def.get<bool>("IsTimeWarp"), false) << e.name;
      EXPECT_FALSE(def.has("Bypass") || def.has("OperationCategory") || def.has("DegradeTo")) << e.name;
    }
  }

  // Each operation defines the very parameter registered for it.
  const auto defined = [&](std::string_view op) { return f.find_definition(K::operation, op).objects("ParametersDefined"); };
  // Each operation's ParametersDefined must hold exactly one entry, the parameter found by its
  // Auid; the combiner holds none.
  EXPECT_EQ(defined(GAIN_OP_NAME), std::vector{f.find_definition(K::parameter, P_AMPLITUDE)});
  EXPECT_EQ(defined(PAN_OP_NAME), std::vector{f.find_definition(K::parameter, P_PAN)});
  EXPECT_EQ(defined(DISSOLVE_OP_NAME), std::vector{f.find_definition(K::parameter, P_LEVEL)});
  EXPECT_TRUE(defined(COMBINER_OP_NAME).empty());
  EXPECT_EQ(number(f.find_definition(K::operation, GAIN_OP_NAME), "NumberInputs"), 1);
  EXPECT_EQ(number(f.find_definition(K::operation, DISSOLVE_OP_NAME), "NumberInputs"), 2);
  // -1 is a stored value for the combiner, not the helper's -999 fallback for an absent property.
  EXPECT_EQ(number(f.find_definition(K::operation, COMBINER_OP_NAME), "NumberInputs"), -1);

  // Registered in order, each set holding exactly these.
  const auto names = [&](std::string_view set) {
    std::vector<std::string> out;
    for (const aaf::Object& d : f.dictionary().objects(set)) out.push_back(text(d, "Name"));
    return out;
  };
  // These literal strings also pin the values of the name constants, and the vector order checks
  // registration order in each dictionary set.
  EXPECT_EQ(names("ParameterDefinitions"), (std::vector<std::string>{"Amplitude", "Pan", "Level"}));
  EXPECT_EQ(names("OperationDefinitions"), (std::vector<std::string>{"Mono Audio Gain", "Mono Audio Pan",
                                                                     "Avid Audio Dissolve", "Audio Channel Combiner"}));
  EXPECT_EQ(names("InterpolationDefinitions"), (std::vector<std::string>{"LinearInterp", "ConstantInterp"}));
}

// The slot a source clip references, checked to be on `mob`.
aaf::Object referenced_slot(const aaf::Object& clip, const aaf::Object& mob) {
  // Checks that the clip's SourceID resolves to the given mob. The slot is then found by a linear
  // search that matches SlotID to SourceMobSlotID.
  EXPECT_EQ(clip.mob(*clip.get<aaf::MobId>("SourceID")), mob);
  for (const aaf::Object& slot : mob.objects("Slots"))
    if (slot.get<std::int64_t>("SlotID") == clip.get<std::int64_t>("SourceMobSlotID")) return slot;
  // ADD_FAILURE does not abort, so the caller still receives an empty object and its later checks
  // fail too.
  ADD_FAILURE() << "no slot " << number(clip, "SourceMobSlotID");
  return {};
}

TEST_F(ChainsTest, AudioAndVideoChainsReadBack) {
  // The spaces (one of them doubled), '#', '?' and '%' in the file name test percent-encoding of
  // the locator URL.
  const std::string audio_path = (dir_ / "Media" / "Take #1?  50% mix.wav").string();
  const std::string video_path = "clips/Shot 1.mov";  // relative: taken from the current folder
  SourceChain audio;
  VideoSourceChain video;
  {
    aaf::File f = aaf::File::create(file());
    register_standard_defs(f);
    // The expected file length of 441000 is the same 10 seconds at the file rate: 480000 / 48000 =
    // 10 s, and 10 × 44100 = 441000.
    audio = add_external_source(f, audio_path, "Take 1", 480000, 48000,
                                {.file_sr = 44100, .file_dur = 0, .tc_fps = 30, .channels = 2, .bits = 16});
    video = add_video_source(f, video_path, "Shot 1", 250, 25, 25);
    f.close();
  }
  EXPECT_EQ(audio.slot_ids, std::vector<std::uint32_t>{1});
  EXPECT_EQ(video.slot_id, 1U);

  const aaf::File f = aaf::File::open(file());
  const std::vector<aaf::Object> mobs = f.mobs();
  // Each source adds three mobs in this order: tape, file, master. Two sources therefore give six.
  ASSERT_EQ(mobs.size(), 6U);
  std::vector<std::string> classes;
  for (const aaf::Object& m : mobs) classes.push_back(m.class_name());
  EXPECT_EQ(classes, (std::vector<std::string>{"SourceMob", "SourceMob", "MasterMob", "SourceMob", "SourceMob",
                                               "MasterMob"}));

  // Audio: tape, file, master.
  const aaf::Object& tape = mobs[0];
  const aaf::Object& file_mob = mobs[1];
  const aaf::Object& master = mobs[2];
  EXPECT_EQ(text(tape, "Name"), "Take 1");
  EXPECT_EQ(tape.object("EssenceDescription").class_name(), "TapeDescriptor");
  EXPECT_EQ(text(file_mob, "Name"), "Take 1");
  EXPECT_EQ(text(master, "Name"), "Take 1");
  EXPECT_EQ(master.get<aaf::MobId>("MobID"), audio.master_mob.get<aaf::MobId>("MobID"));

  const aaf::Object pcm = file_mob.object("EssenceDescription");
  ASSERT_EQ(pcm.class_name(), "PCMDescriptor");
  EXPECT_EQ(rate(pcm, "SampleRate"), (aaf::StoredRational{44100, 1}));
  EXPECT_EQ(rate(pcm, "AudioSamplingRate"), (aaf::StoredRational{44100, 1}));
  EXPECT_EQ(number(pcm, "Channels"), 2);
  EXPECT_EQ(number(pcm, "QuantizationBits"), 16);
  // BlockAlign is 2 channels × 16/8 bytes = 4, and AverageBPS is 44100 × 4 = 176400.
  EXPECT_EQ(number(pcm, "BlockAlign"), 4);
  EXPECT_EQ(number(pcm, "AverageBPS"), 176400);
  EXPECT_EQ(number(pcm, "Length"), 441000);
  EXPECT_FALSE(pcm.has("ContainerFormat"));
  const std::vector<aaf::Object> locators = pcm.objects("Locator");
  ASSERT_EQ(locators.size(), 1U);
  EXPECT_EQ(locators[0].class_name(), "NetworkLocator");
  const std::string url = text(locators[0], "URLString");
  // A drive path ("C:/...") takes a "/" before it in the URL.
  const std::string dir = dir_.generic_string();
  EXPECT_EQ(url, "file://" + std::string(dir.starts_with("/") ? "" : "/") + dir +
                     "/Media/Take%20%231%3F%20%2050%25%20mix.wav");
  // Decoding the URL must give back the absolute path, so encoding and decoding round-trip.
  EXPECT_EQ(locator_url_to_path(url), test_support::absolute_generic(audio_path));

  const std::vector<aaf::Object> file_slots = file_mob.objects("Slots");
  const std::vector<aaf::Object> master_slots = master.objects("Slots");
  ASSERT_EQ(file_slots.size(), 2U);
  ASSERT_EQ(master_slots.size(), 2U);
  // Channels are 1-based, while the slot vectors are 0-based, hence the index ch - 1.
  for (std::int64_t ch = 1; ch <= 2; ++ch) {
    SCOPED_TRACE(ch);
    const aaf::Object& fs_slot = file_slots[static_cast<std::size_t>(ch - 1)];
    EXPECT_EQ(rate(fs_slot, "EditRate"), (aaf::StoredRational{44100, 1}));
    EXPECT_EQ(number(fs_slot, "PhysicalTrackNumber"), ch);
    const aaf::Object seq = fs_slot.object("Segment");
    ASSERT_EQ(seq.class_name(), "Sequence");
    const std::vector<aaf::Object> parts = seq.objects("Components");
    ASSERT_EQ(parts.size(), 1U);
    EXPECT_EQ(parts[0].class_name(), "SourceClip");
    EXPECT_EQ(parts[0].media_kind(), "Sound");
    EXPECT_EQ(number(parts[0], "Length"), 441000);
    // Each file-mob channel clip must point at a tape slot of matching kind and rate, which closes
    // the file → tape link.
    const aaf::Object tape_slot = referenced_slot(parts[0], tape);
    EXPECT_EQ(tape_slot.object("Segment").media_kind(), "Sound");
    EXPECT_EQ(rate(tape_slot, "EditRate"), (aaf::StoredRational{44100, 1}));

    const aaf::Object& m_slot = master_slots[static_cast<std::size_t>(ch - 1)];
    EXPECT_EQ(number(m_slot, "SlotID"), ch);
    EXPECT_EQ(number(m_slot, "PhysicalTrackNumber"), ch);
    EXPECT_EQ(rate(m_slot, "EditRate"), (aaf::StoredRational{44100, 1}));
    const aaf::Object clip = m_slot.object("Segment");
    ASSERT_EQ(clip.class_name(), "SourceClip");
    EXPECT_EQ(clip.media_kind(), "Sound");
    EXPECT_EQ(number(clip, "Length"), 441000);
    // The master clip for channel ch must reference the file-mob slot at the same index, giving
    // the chain master → file → tape.
    EXPECT_EQ(referenced_slot(clip, file_mob), fs_slot);
  }
  // The tape carries the timecode at the rate asked for.
  bool timecode = false;
  for (const aaf::Object& slot : tape.objects("Slots")) {
    const aaf::Object seg = slot.object("Segment");
    // The flag is overwritten on each Timecode segment, so only the last one found decides the
    // result.
    if (seg.class_name() == "Timecode") timecode = number(seg, "FPS") == 30;
  }
  EXPECT_TRUE(timecode);

  // Video: tape, file, master.
  const aaf::Object& v_tape = mobs[3];
  const aaf::Object& v_file = mobs[4];
  const aaf::Object& v_master = mobs[5];
  EXPECT_EQ(text(v_tape, "Name"), "Shot 1");
  EXPECT_EQ(text(v_file, "Name"), "Shot 1");
  EXPECT_EQ(text(v_master, "Name"), "Shot 1");
  const aaf::Object cdci = v_file.object("EssenceDescription");
  // The video descriptor is checked field by field; FrameSampleSize 2073600 equals 1920 × 1080.
  ASSERT_EQ(cdci.class_name(), "CDCIDescriptor");
  EXPECT_EQ(rate(cdci, "SampleRate"), (aaf::StoredRational{25, 1}));
  EXPECT_EQ(number(cdci, "Length"), 250);
  EXPECT_EQ(number(cdci, "StoredWidth"), 1920);
  EXPECT_EQ(number(cdci, "StoredHeight"), 1080);
  EXPECT_EQ(text(cdci, "FrameLayout"), "FullFrame");
  EXPECT_EQ(cdci.get<std::vector<std::int64_t>>("VideoLineMap"), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(rate(cdci, "ImageAspectRatio"), (aaf::StoredRational{16, 9}));
  EXPECT_EQ(number(cdci, "ComponentWidth"), 8);
  EXPECT_EQ(number(cdci, "HorizontalSubsampling"), 2);
  EXPECT_EQ(number(cdci, "FrameSampleSize"), 2073600);
  // Unlike the PCM descriptor above, which must have no ContainerFormat, the video descriptor
  // references the AAFKLV container definition.
  EXPECT_EQ(cdci.object("ContainerFormat"), f.find_definition(aaf::DefinitionKind::container, "AAFKLV"));
  const std::vector<aaf::Object> v_locators = cdci.objects("Locator");
  ASSERT_EQ(v_locators.size(), 1U);
  const std::string v_url = text(v_locators[0], "URLString");
  // The relative video path is resolved against the current folder. The expected URL is built with
  // the same internal file_url, so only the resolution step is under test.
  EXPECT_EQ(v_url, aaf_dictionary_internal::file_url((fs::current_path() / video_path).string()));
  EXPECT_EQ(locator_url_to_path(v_url), test_support::absolute_generic(video_path));

  const std::vector<aaf::Object> vf_slots = v_file.objects("Slots");
  ASSERT_EQ(vf_slots.size(), 1U);
  EXPECT_EQ(number(vf_slots[0], "SlotID"), 1);
  // The file mob's video slot has no PhysicalTrackNumber, while the master's slot below carries 1.
  EXPECT_FALSE(vf_slots[0].has("PhysicalTrackNumber"));
  EXPECT_EQ(rate(vf_slots[0], "EditRate"), (aaf::StoredRational{25, 1}));
  const aaf::Object v_clip = vf_slots[0].object("Segment");
  EXPECT_EQ(v_clip.media_kind(), "Picture");
  EXPECT_EQ(number(v_clip, "Length"), 250);
  EXPECT_EQ(referenced_slot(v_clip, v_tape).object("Segment").media_kind(), "Picture");

  const std::vector<aaf::Object> vm_slots = v_master.objects("Slots");
  ASSERT_EQ(vm_slots.size(), 1U);
  EXPECT_EQ(number(vm_slots[0], "SlotID"), 1);
  EXPECT_EQ(number(vm_slots[0], "PhysicalTrackNumber"), 1);
  EXPECT_EQ(rate(vm_slots[0], "EditRate"), (aaf::StoredRational{25, 1}));
  const aaf::Object vm_clip = vm_slots[0].object("Segment");
  EXPECT_EQ(vm_clip.media_kind(), "Picture");
  EXPECT_EQ(number(vm_clip, "Length"), 250);
  EXPECT_EQ(referenced_slot(vm_clip, v_file), vf_slots[0]);
}

// No standard definitions are registered here, and names and paths are empty, so the defaults take
// effect.
TEST_F(ChainsTest, EmptyNamesAndPathsAndOneChannel) {
  {
    aaf::File f = aaf::File::create(file());
    // bits = 0 is stored as 24 bits. With one channel this gives BlockAlign 3 and AverageBPS 48000
    // × 3 = 144000. slot_rate 25 makes the master edit in 25ths, so one second of 48000 samples
    // becomes Length 25.
    add_external_source(f, "", "", 48000, 48000, {.slot_rate = 25, .channels = 1, .bits = 0});
    add_video_source(f, "", "", 10, Rational::of(30000, 1001), 30);
    f.close();
  }
  const aaf::File f = aaf::File::open(file());
  const std::vector<aaf::Object> mobs = f.mobs();
  ASSERT_EQ(mobs.size(), 6U);
  // An empty name gives the tape "tape" and the master "audio" or "video", and leaves the file mob
  // with no Name property at all.
  EXPECT_EQ(text(mobs[0], "Name"), "tape");
  EXPECT_FALSE(mobs[1].has("Name"));
  EXPECT_EQ(text(mobs[2], "Name"), "audio");
  EXPECT_EQ(text(mobs[3], "Name"), "tape");
  EXPECT_FALSE(mobs[4].has("Name"));
  EXPECT_EQ(text(mobs[5], "Name"), "video");

  const aaf::Object pcm = mobs[1].object("EssenceDescription");
  // An empty path writes no locator rather than an empty URL.
  EXPECT_TRUE(pcm.objects("Locator").empty());
  EXPECT_EQ(number(pcm, "QuantizationBits"), 24);
  EXPECT_EQ(number(pcm, "BlockAlign"), 3);
  EXPECT_EQ(number(pcm, "AverageBPS"), 144000);
  EXPECT_EQ(number(pcm, "Length"), 48000);
  ASSERT_EQ(mobs[1].objects("Slots").size(), 1U);
  const std::vector<aaf::Object> master_slots = mobs[2].objects("Slots");
  ASSERT_EQ(master_slots.size(), 1U);
  EXPECT_EQ(rate(master_slots[0], "EditRate"), (aaf::StoredRational{25, 1}));
  EXPECT_EQ(number(master_slots[0].object("Segment"), "Length"), 25);

  EXPECT_TRUE(mobs[4].object("EssenceDescription").objects("Locator").empty());
  // A fractional rate such as 30000/1001 must be stored as that exact ratio.
  EXPECT_EQ(rate(mobs[5].objects("Slots")[0], "EditRate"), (aaf::StoredRational{30000, 1001}));
}

// Invalid input (sample rate 0, channels -2, length -1) must throw. Since the file has no mobs
// after all three calls, validation runs before anything is written.
TEST_F(ChainsTest, BadNumbersFailBeforeAnyMobIsAdded) {
  aaf::File f = aaf::File::create(file());
  EXPECT_THROW(add_external_source(f, "/a.wav", "a", 48000, 0), Error);
  EXPECT_THROW(add_external_source(f, "/a.wav", "a", 48000, 48000, {.channels = -2}), Error);
  EXPECT_THROW(add_video_source(f, "/a.mov", "a", -1, 25, 25), Error);
  EXPECT_TRUE(f.mobs().empty());
}

}  // namespace
}  // namespace velmora
