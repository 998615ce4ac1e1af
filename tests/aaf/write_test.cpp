// Writing: a composition with every class the exporter writes, built with
// our writer to the very content of the independent writer's full_*.aaf,
// reads back exactly as that file's dump shows it; python3-olefile and gsf
// accept the files at both sector sizes; and what the library owns is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "dump.hpp"
#include "platform/aaf/aaf.hpp"
#include "tests/support/support.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using aaf::Object;
using aaf::StoredRational;

namespace {

const fs::path kCorpus = test_support::corpus_path("aaf");
const aaf::Auid kGain = aaf::Auid::parse("9d2ea894-0968-11d3-8a38-0050040ef7d2");
const aaf::Auid kPan = aaf::Auid::parse("9d2ea893-0968-11d3-8a38-0050040ef7d2");
const aaf::Auid kDissolve = aaf::Auid::parse("0c3bea41-fc05-11d2-8a29-0050040ef7d2");
const aaf::Auid kAmplitude = aaf::Auid::parse("e4962321-2267-11d3-8a4c-0050040ef7d2");
const aaf::Auid kPanParam = aaf::Auid::parse("e4962322-2267-11d3-8a4c-0050040ef7d2");
const aaf::Auid kLevel = aaf::Auid::parse("e4962320-2267-11d3-8a4c-0050040ef7d2");

using test_support::TempDir;

// --- The content of full_*.aaf (see generated/README.md), built our way.

struct Oracle {
  aaf::File& f;

  Object definition(const char* cls, const aaf::Auid& id, const char* name) {
    Object d = f.make(cls);
    d.set("Identification", id);
    d.set("Name", name);
    d.set("Description", "");
    return d;
  }

  void definitions() {
    for (const auto& [id, name] : {std::pair{kAmplitude, "Amplitude"}, {kPanParam, "Pan"}, {kLevel, "Level"}}) {
      Object p = definition("ParameterDefinition", id, name);
      p.set("Type", "Rational");
      f.register_definition(p);
    }
    struct Op {
      aaf::Auid id;
      const char* name;
      int inputs;
      aaf::Auid param;
    };
    for (const Op& op : {Op{kGain, "Mono Audio Gain", 1, kAmplitude}, Op{kPan, "Mono Audio Pan", 1, kPanParam},
                         Op{kDissolve, "Avid Audio Dissolve", 2, kLevel}}) {
      Object d = definition("OperationDefinition", op.id, op.name);
      d.set("DataDefinition", "Sound");
      d.set("NumberInputs", op.inputs);
      d.set("IsTimeWarp", false);
      d.append("ParametersDefined", f.find_definition(aaf::DefinitionKind::parameter, op.param));
      f.register_definition(d);
    }
    f.register_definition(
        definition("InterpolationDefinition", aaf::Auid::parse("5b6c85a4-0ede-11d3-80a9-006008143e6f"), "LinearInterp"));
    f.register_definition(
        definition("InterpolationDefinition", aaf::Auid::parse("5b6c85a5-0ede-11d3-80a9-006008143e6f"), "ConstantInterp"));
    // The independent writer names container definitions in full.
    f.register_definition(definition("ContainerDefinition", aaf::Auid::parse("4b464141-000d-4d4f-060e-2b34010101ff"),
                                     "ContainerDef_AAFKLV"));
  }

  Object slot(Object mob, StoredRational rate, std::optional<int> phys = std::nullopt, const char* name = nullptr) {
    Object s = f.make("TimelineMobSlot");
    s.set("EditRate", rate);
    if (name) s.set("SlotName", name);
    if (phys) s.set("PhysicalTrackNumber", *phys);
    mob.append("Slots", s);
    return s;
  }

  Object clip(const char* kind, std::int64_t length, std::int64_t start, const Object& target, int slot_id) {
    Object c = f.make("SourceClip");
    c.set("DataDefinition", kind);
    c.set("Length", length);
    c.set("StartTime", start);
    c.set("SourceID", *target.get<aaf::MobId>("MobID"));
    c.set("SourceMobSlotID", slot_id);
    return c;
  }

  Object pcm(int channels, int bits, std::int64_t length) {
    Object d = f.make("PCMDescriptor");
    if (channels == 1) {
      // The order the independent writer stored them in.
      d.set("Channels", channels);
      d.set("BlockAlign", channels * bits / 8);
      d.set("SampleRate", StoredRational{48000, 1});
      d.set("AverageBPS", 48000 * channels * bits / 8);
      d.set("QuantizationBits", bits);
      d.set("AudioSamplingRate", StoredRational{48000, 1});
    } else {
      d.set("SampleRate", StoredRational{48000, 1});
      d.set("AudioSamplingRate", StoredRational{48000, 1});
      d.set("Channels", channels);
      d.set("QuantizationBits", bits);
      d.set("BlockAlign", channels * bits / 8);
      d.set("AverageBPS", 48000 * channels * bits / 8);
    }
    d.set("Length", length);
    return d;
  }

  void locator(Object descriptor, const char* url) {
    Object l = f.make("NetworkLocator");
    l.set("URLString", url);
    descriptor.append("Locator", l);
  }

  // MasterMob -> file SourceMob with embedded PCM.
  Object embedded(const char* name, StoredRational rate, std::int64_t length, const aaf::Bytes& samples) {
    Object master = f.make("MasterMob");
    master.set("Name", name);
    f.add_mob(master);
    Object file = f.make("SourceMob");
    file.set("Name", std::string(name) + ".PHYS");
    file.set("EssenceDescription", pcm(1, 16, 96000));
    f.add_mob(file);
    slot(file, rate).set("Segment", [&] {
      Object c = f.make("SourceClip");
      c.set("DataDefinition", "Sound");
      c.set("Length", length);
      return c;
    }());
    slot(master, rate).set("Segment", clip("Sound", length, 0, file, 1));
    Object essence = f.make("EssenceData");
    essence.set("MobID", *file.get<aaf::MobId>("MobID"));
    essence.set_stream("Data", samples);
    f.content().append("EssenceData", essence);
    return master;
  }

  // Tape SourceMob -> file SourceMob (PCM or CDCI, with a locator) -> MasterMob.
  Object external(const char* name, StoredRational rate, std::int64_t length, bool picture, bool tape_by_hand) {
    Object tape = f.make("SourceMob");
    f.add_mob(tape);
    const std::string tape_name = std::string(name) + " tape";
    const char* kind = picture ? "Picture" : "Sound";
    if (!tape_by_hand) {
      const aaf::TapeSlots ts = f.create_tape_slots(tape, tape_name, rate, 25, kind);
      EXPECT_EQ(ts.tape_slot.get<std::int64_t>("SlotID"), 1);
      EXPECT_EQ(ts.timecode_slot.get<std::int64_t>("SlotID"), 2);
    } else {
      // The independent writer gives a 48 kHz tape's timecode slot the audio
      // rate while counting its length in timecode frames.
      tape.set("Name", tape_name);
      tape.set("EssenceDescription", f.make("TapeDescriptor"));
      Object c = f.make("SourceClip");
      c.set("DataDefinition", kind);
      c.set("Length", std::int64_t{48000} * 43200);
      slot(tape, rate).set("Segment", c);
      Object tc = f.make("Timecode");
      tc.set("Length", 25 * 43200);
      tc.set("Start", 0);
      tc.set("FPS", 25);
      tc.set("Drop", false);
      slot(tape, rate).set("Segment", tc);
    }
    Object file = f.make("SourceMob");
    file.set("Name", std::string(name) + ".PHYS");
    f.add_mob(file);
    Object master = f.make("MasterMob");
    master.set("Name", name);
    f.add_mob(master);
    if (picture) {
      Object d = f.make("CDCIDescriptor");
      d.set("SampleRate", StoredRational{25, 1});
      d.set("Length", 200);
      d.set("StoredWidth", 1920);
      d.set("StoredHeight", 1080);
      d.set("FrameLayout", "FullFrame");
      d.set("VideoLineMap", aaf::Value::List{0, 1});
      d.set("ImageAspectRatio", StoredRational{16, 9});
      d.set("ComponentWidth", 8);
      d.set("HorizontalSubsampling", 2);
      d.set("ContainerFormat", "ContainerDef_AAFKLV");
      locator(d, "file:///media/video%20clip.mov");
      file.set("EssenceDescription", d);
      slot(file, rate).set("Segment", clip(kind, 200, 0, tape, 1));
      slot(master, rate, 1).set("Segment", clip(kind, 200, 0, file, 1));
      return master;
    }
    Object d = pcm(2, 24, 144000);
    locator(d, "file:///media/tone_external.wav");
    file.set("EssenceDescription", d);
    for (int ch = 1; ch <= 2; ++ch) {
      Object seq = f.make("Sequence");
      seq.set("DataDefinition", kind);
      seq.append("Components", clip(kind, length, 0, tape, 1));
      slot(file, rate, ch).set("Segment", seq);
    }
    for (int ch = 1; ch <= 2; ++ch) slot(master, rate, ch).set("Segment", clip(kind, length, 0, file, ch));
    return master;
  }

  Object op_group(const aaf::Auid& op, std::int64_t length, std::optional<Object> input) {
    Object g = f.make("OperationGroup");
    g.set("DataDefinition", "Sound");
    g.set("Operation", op);
    g.set("Length", length);
    if (input) g.append("InputSegments", *input);
    return g;
  }

  Object constant(const aaf::Auid& param, StoredRational value) {
    Object c = f.make("ConstantValue");
    c.set("Definition", param);
    c.set("Value", value);
    return c;
  }

  Object varying(const aaf::Auid& param, std::vector<std::pair<StoredRational, StoredRational>> points) {
    Object v = f.make("VaryingValue");
    v.set("Definition", param);
    v.set("Interpolation", "LinearInterp");
    for (const auto& [t, value] : points) {
      Object cp = f.make("ControlPoint");
      cp.set("Time", t);
      cp.set("Value", value);
      v.append("PointList", cp);
    }
    return v;
  }

  Object filler(const char* kind, std::int64_t length) {
    Object fl = f.make("Filler");
    fl.set("DataDefinition", kind);
    fl.set("Length", length);
    return fl;
  }

  void build(const aaf::Bytes& samples) {
    definitions();
    const Object tone_embed = embedded("tone_embed", {25, 1}, 50, samples);
    const Object tone_embed_48k = embedded("tone_embed_48k", {48000, 1}, 96000, samples);
    const Object tone_external = external("tone_external", {25, 1}, 75, false, false);
    const Object tone_external_48k = external("tone_external_48k", {48000, 1}, 144000, false, true);
    const Object video = external("video clip", {25, 1}, 200, true, false);

    Object comp = f.make("CompositionMob");
    comp.set("Name", "Oracle Comp");
    comp.set("UsageCode", "Usage_TopLevel");
    comp.set_tagged_value("UserComments", "Comment", "a first draft");
    comp.set_tagged_value("UserComments", "oracle:json", R"({"tracks":[{"name":"A1"}]})");
    comp.set_tagged_value("UserComments", "Comment", "oracle composition");  // replaced by name
    f.add_mob(comp);
    f.header().set("PrimaryMob", comp);

    Object tc = f.make("Timecode");
    tc.set("Length", 500);
    tc.set("Start", 90000);
    tc.set("FPS", 25);
    tc.set("Drop", false);
    slot(comp, {25, 1}, std::nullopt, "TC1").set("Segment", tc);

    Object v1 = f.make("Sequence");
    v1.set("DataDefinition", "Picture");
    v1.append("Components", filler("Picture", 25));
    v1.append("Components", clip("Picture", 75, 0, video, 1));
    slot(comp, {25, 1}, std::nullopt, "V1").set("Segment", v1);

    Object a1 = f.make("Sequence");
    a1.set("DataDefinition", "Sound");
    a1.append("Components", filler("Sound", 25));
    a1.append("Components", clip("Sound", 40, 0, tone_embed, 1));
    Object transition = f.make("Transition");
    transition.set("DataDefinition", "Sound");
    transition.set("Length", 10);
    transition.set("CutPoint", 5);
    Object dissolve = op_group(kDissolve, 10, std::nullopt);
    dissolve.append("Parameters", varying(kLevel, {{{0, 1}, {0, 1}}, {{1, 1}, {100, 1}}}));
    transition.set("OperationGroup", dissolve);
    a1.append("Components", transition);
    Object gain = op_group(kGain, 50, clip("Sound", 50, 12, tone_external, 1));
    gain.append("Parameters", constant(kAmplitude, {1, 3}));
    gain.append("Parameters", constant(kAmplitude, {1, 2}));  // a set: replaced by its key
    a1.append("Components", gain);
    a1.append("Components", filler("Sound", 10));
    Object faded = clip("Sound", 20, 0, tone_external, 1);
    faded.set("FadeInLength", 5);
    faded.set("FadeInType", "FadeLinearAmp");
    faded.set("FadeOutLength", 5);
    faded.set("FadeOutType", "FadeLinearPower");
    a1.append("Components", faded);
    slot(comp, {25, 1}, 1, "A1").set("Segment", a1);

    Object a2 = f.make("Sequence");
    a2.set("DataDefinition", "Sound");
    a2.append("Components", clip("Sound", 48000, 0, tone_external_48k, 2));
    Object curve = op_group(kGain, 48000, clip("Sound", 48000, 0, tone_embed_48k, 1));
    curve.append("Parameters", varying(kAmplitude, {{{0, 1}, {1, 1}}, {{1, 2}, {1, 4}}, {{1, 1}, {1, 1}}}));
    a2.append("Components", curve);
    Object pan = op_group(kPan, 24000, clip("Sound", 24000, 48000, tone_external_48k, 2));
    pan.append("Parameters", constant(kPanParam, {1, 4}));
    a2.append("Components", pan);
    Object track_pan = op_group(kPan, 120000, a2);
    track_pan.append("Parameters", varying(kPanParam, {{{0, 1}, {0, 1}}, {{1, 2}, {1, 2}}, {{1, 1}, {1, 1}}}));
    slot(comp, {48000, 1}, 2, "A2").set("Segment", track_pan);

    Object events = f.make("EventMobSlot");
    events.set("EditRate", StoredRational{25, 1});
    events.set("SlotName", "Markers");
    events.set("SlotID", 1000);
    Object markers = f.make("Sequence");
    markers.set("DataDefinition", "DescriptiveMetadata");
    markers.set("Length", 0);
    Object one = f.make("DescriptiveMarker");
    one.set("Length", 1);
    one.set("Position", 30);
    one.set("Comment", "Marker one");
    one.set("DescribedSlots", aaf::Value::List{3, 4});
    markers.append("Components", one);
    Object two = f.make("DescriptiveMarker");
    two.set("Length", 0);
    two.set("Position", 80);
    two.set("Comment", "Marker two");
    two.set_tagged_value("UserComments", "CommentMarkerUser", "oracle");
    markers.append("Components", two);
    Object plain = f.make("CommentMarker");
    plain.set("Length", 0);
    plain.set("Position", 100);
    plain.set("Comment", "Plain comment marker");
    markers.append("Components", plain);
    events.set("Segment", markers);
    comp.append("Slots", events);
  }
};

aaf::Bytes tone_samples() {
  const aaf::Bytes wave = test_support::read_bytes(kCorpus / "generated" / "media" / "tone_embed.wav");
  return aaf::Bytes(wave.begin() + 44, wave.end());
}

// The dump lines from the first mob on, with MobIDs (fresh in every file)
// taken out.
std::vector<std::string> mobs_and_essence(std::vector<std::string> lines) {
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("MOBS "); });
  lines.erase(lines.begin(), first);
  std::erase_if(lines, [](const std::string& l) { return l.starts_with("SUMMARY "); });
  static const std::regex mob_id("urn:smpte:umid:[0-9a-f.]+");
  for (std::string& l : lines) l = std::regex_replace(l, mob_id, "MOBID");
  return lines;
}

void expect_same_lines(const std::vector<std::string>& expected_text, const std::vector<std::string>& actual_text) {
  const auto expected = aaf_test::parse_dump(expected_text);
  const auto actual = aaf_test::parse_dump(actual_text);
  int reported = 0;
  for (std::size_t i = 0; i < std::min(expected.size(), actual.size()) && reported < 10; ++i) {
    if (expected[i].depth == actual[i].depth && expected[i].tokens() == actual[i].tokens()) continue;
    ADD_FAILURE() << "line " << i + 1 << "\n  expected: " << expected[i].text << "\n  actual:   " << actual[i].text;
    ++reported;
  }
  EXPECT_EQ(expected.size(), actual.size());
}

struct OleCheck {
  int status = -1;
  std::string output;
};

// python3-olefile's parsing issues (every AAF file carries a class id in its
// header, which olefile always reports) and its list of streams.
OleCheck olefile(const fs::path& path) {
  const std::string script =
      "import olefile,sys\n"
      "f=olefile.OleFileIO(sys.argv[1])\n"
      "issues=[m for (e,m) in f.parsing_issues if m!='incorrect CLSID in OLE header']\n"
      "print('ISSUES', issues)\n"
      "for e in f.listdir(streams=True, storages=False):\n"
      "  d=f.openstream(e).read()\n"
      "  print('/'.join(e), len(d))\n";
  const process::Result r = test_support::run_program({"/usr/bin/python3", "-c", script, path.string()});
  return {r.exit_code, r.out + r.err};
}

// Every object's class (and its ancestors) is declared, every stored
// property on its class's chain, and every declared type's parts too.
void expect_declared(const aaf::File& f) {
  std::map<aaf::Auid, Object> classes;
  std::map<aaf::Auid, Object> types;
  for (const Object& c : f.meta_dictionary().objects("ClassDefinitions")) classes[*c.get<aaf::Auid>("Identification")] = c;
  for (const Object& t : f.meta_dictionary().objects("TypeDefinitions")) types[*t.get<aaf::Auid>("Identification")] = t;
  ASSERT_FALSE(classes.empty());
  for (const auto& [id, c] : classes) {
    const Object parent = c.object("ParentClass");
    EXPECT_TRUE(parent) << *c.get<std::string>("Name");
    for (const Object& p : c.objects("Properties"))
      EXPECT_TRUE(types.count(*p.get<aaf::Auid>("Type"))) << *p.get<std::string>("Name");
  }
  for (const auto& [id, t] : types) {
    for (const char* ref : {"ElementType", "RenamedType", "ReferencedType"}) {
      if (t.has(ref)) {
        EXPECT_TRUE(t.object(ref)) << *t.get<std::string>("Name") << " " << ref;
      }
    }
    for (const Object& member : t.objects("MemberTypes")) EXPECT_TRUE(member) << *t.get<std::string>("Name");
  }
  std::vector<Object> pending{f.header()};
  while (!pending.empty()) {
    const Object o = pending.back();
    pending.pop_back();
    std::set<std::string> declared;
    for (Object c = classes.count(o.class_id()) ? classes[o.class_id()] : Object(); c;) {
      for (const Object& p : c.objects("Properties")) declared.insert(*p.get<std::string>("Name"));
      const Object parent = c.object("ParentClass");
      c = parent == c ? Object() : parent;
    }
    EXPECT_TRUE(classes.count(o.class_id())) << o.class_name();
    for (const std::string& name : o.property_names()) {
      EXPECT_TRUE(declared.count(name)) << o.class_name() << "." << name;
      if (!o.value(name)) {
        try {
          for (const Object& child : o.objects(name)) pending.push_back(child);
        } catch (const aaf::Error&) {  // a data stream
        }
      }
    }
  }
}

class RoundTrip : public testing::TestWithParam<std::uint32_t> {};

TEST_P(RoundTrip, OracleCompositionReadsBackAsTheIndependentWriterWroteIt) {
  if (const auto why = test_support::host_tools_missing()) GTEST_SKIP() << *why;
  const std::uint32_t sector = GetParam();
  TempDir dir;
  const fs::path path = dir / "oracle.aaf";
  {
    aaf::File f = aaf::File::create(path, {sector, "Korvanti", "Velmora", "1.2"});
    Oracle{f}.build(tone_samples());
    f.close();
  }
  const aaf::File back = aaf::File::open(path);
  EXPECT_EQ(back.sector_size(), sector);
  const auto expected = aaf_test::read_lines(kCorpus / "generated" / (sector == 512 ? "full_512.dump.txt" : "full_4096.dump.txt"));
  expect_same_lines(mobs_and_essence(expected), mobs_and_essence(aaf_test::render_dump(back)));

  for (const Object& essence : back.essence_data()) {
    const auto stream = essence.stream("Data");
    aaf::Bytes data(stream->size());
    EXPECT_EQ(stream->read(data), data.size());
    EXPECT_EQ(data, tone_samples());
  }

  // The MetaDictionary declares what the file uses.
  expect_declared(back);

  // What the library owns.
  const Object header = back.header();
  EXPECT_EQ(header.get<std::int64_t>("ByteOrder"), 0x4949);
  EXPECT_EQ(header.get<aaf::Auid>("OperationalPattern"), aaf::Auid::parse("0d011201-0100-0000-060e-2b3404010105"));
  EXPECT_EQ(header.object("PrimaryMob").get<std::string>("Name"), "Oracle Comp");
  const auto idents = header.objects("IdentificationList");
  ASSERT_EQ(idents.size(), 1u);
  EXPECT_EQ(idents[0].get<std::string>("ProductVersionString"), "1.2");
  EXPECT_TRUE(idents[0].has("ToolkitVersion"));
  EXPECT_TRUE(back.content().has("EssenceData"));

  // An independent reader of the compound file.
  const OleCheck ole = olefile(path);
  EXPECT_EQ(ole.status, 0) << ole.output;
  EXPECT_NE(ole.output.find("ISSUES []"), std::string::npos) << ole.output;
  EXPECT_NE(ole.output.find("Header-2/Content-3b03/EssenceData-1902{0}/Data-2702 192000"), std::string::npos);
  EXPECT_NE(ole.output.find("Header-2/Identifi-ionList-3b06{0}/properties"), std::string::npos);
  const process::Result gsf_run = test_support::run_program({"gsf", "list", path.string()});
  const std::string gsf = gsf_run.out + gsf_run.err;
  EXPECT_NE(gsf.find("Header-2/Content-3b03/Mobs-1901 index"), std::string::npos) << gsf;
  EXPECT_NE(gsf.find("MetaDictionary-1/ClassDefinitions-3 index"), std::string::npos) << gsf;
}

INSTANTIATE_TEST_SUITE_P(Sectors, RoundTrip, testing::Values(4096u, 512u));

}  // namespace

namespace {

// A small composition: one sound slot holding a sequence.
struct Small {
  aaf::File f;
  Object comp, slot, seq;
  explicit Small(const fs::path& path, aaf::CreateOptions options = {}) : f(aaf::File::create(path, options)) {
    comp = f.make("CompositionMob");
    comp.set("Name", "Small");
    f.add_mob(comp);
    slot = f.make("TimelineMobSlot");
    slot.set("EditRate", StoredRational{48000, 1});
    seq = f.make("Sequence");
    seq.set("DataDefinition", "Sound");
    slot.set("Segment", seq);
    comp.append("Slots", slot);
  }
  Object add(const char* cls, std::int64_t length) {
    Object c = f.make(cls);
    c.set("Length", length);
    seq.append("Components", c);
    return c;
  }
};

TEST(Write, TheLibraryOwnsIdsTimesLengthsAndDataDefinitions) {
  TempDir dir;
  const fs::path path = dir / "owned.aaf";
  aaf::MobId comp_id;
  {
    Small s(path);
    comp_id = *s.comp.get<aaf::MobId>("MobID");
    EXPECT_TRUE(s.comp.has("CreationTime"));
    EXPECT_EQ(s.slot.get<std::int64_t>("SlotID"), 1);  // given when it joined the mob
    Object second = s.f.make("TimelineMobSlot");
    second.set("EditRate", StoredRational{25, 1});
    second.set("Segment", s.f.make("Filler"));
    s.comp.append("Slots", second);
    EXPECT_EQ(second.get<std::int64_t>("SlotID"), 2);
    // Clip, crossfade, clip, gap: the sequence lasts 100 + 60 - 20 + 30.
    s.add("SourceClip", 100);
    Object t = s.add("Transition", 20);
    t.set("CutPoint", 10);
    Object og = s.f.make("OperationGroup");
    og.set("Operation", s.f.register_definition([&] {
      Object d = s.f.make("OperationDefinition");
      d.set("Identification", kDissolve);
      d.set("Name", "Avid Audio Dissolve");
      d.set("DataDefinition", "Sound");
      d.set("NumberInputs", 2);
      return d;
    }()));
    og.set("Length", 20);
    t.set("OperationGroup", og);  // no data kind given: it takes its transition's
    s.add("SourceClip", 60);
    s.add("Filler", 30);
    EXPECT_NE(aaf::MobId::generate(), comp_id);
    s.f.close();
  }
  const aaf::File f = aaf::File::open(path);
  const Object comp = f.mob(comp_id);
  ASSERT_TRUE(comp);
  const auto slots = comp.objects("Slots");
  EXPECT_EQ(slots[0].get<std::int64_t>("Origin"), 0);
  EXPECT_EQ(slots[0].get<std::string>("SlotName"), "");
  const Object seq = slots[0].object("Segment");
  EXPECT_EQ(seq.get<std::int64_t>("Length"), 170);
  for (const Object& c : seq.objects("Components")) {
    EXPECT_EQ(c.media_kind(), "Sound") << c.class_name();
    if (c.class_name() == "SourceClip") {
      EXPECT_EQ(c.get<std::int64_t>("StartTime"), 0);
      EXPECT_TRUE(c.get<aaf::MobId>("SourceID")->is_zero());
    }
  }
  EXPECT_EQ(seq.objects("Components")[1].object("OperationGroup").media_kind(), "Sound");
  // The filler of the second slot has no kind of its own or around it.
  EXPECT_TRUE(slots[1].object("Segment").media_kind());
  EXPECT_TRUE(f.content().objects("EssenceData").empty());
  EXPECT_TRUE(f.find_definition(aaf::DefinitionKind::data, "Sound"));
  EXPECT_EQ(f.header().objects("IdentificationList").size(), 1u);
}

// A slot appended without an id gets one that no other slot of its mob
// has (the file would not close with two alike), also after ids were given
// or changed by hand once the slots had joined, and after the mob's slots
// were taken away.
TEST(Write, ASlotAppendedWithoutAnIdGetsOneNoOtherSlotOfItsMobHas) {
  TempDir dir;
  Small s(dir / "slots.aaf");
  const auto append = [&](std::optional<std::int64_t> id = std::nullopt) {
    Object slot = s.f.make("TimelineMobSlot");
    slot.set("EditRate", StoredRational{25, 1});
    slot.set("Segment", s.f.make("Filler"));
    if (id) slot.set("SlotID", *id);
    s.comp.append("Slots", slot);
    return slot;
  };
  const auto ids = [&] {
    std::vector<std::int64_t> out;
    for (const Object& slot : s.comp.objects("Slots")) out.push_back(*slot.get<std::int64_t>("SlotID"));
    return out;
  };
  const auto all_distinct = [](std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return std::adjacent_find(v.begin(), v.end()) == v.end();
  };

  Object second = append();
  Object third = append();
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 3}));
  // Ids changed once the slots are in the mob: the next one up is taken.
  second.set("SlotID", 4);
  append();
  third.set("SlotID", 9);
  append();
  append(1000);  // the marker slot's range
  append();
  EXPECT_TRUE(all_distinct(ids())) << testing::PrintToString(ids());
  EXPECT_EQ(ids().size(), 7u);
  s.f.close();

  Small again(dir / "again.aaf");
  again.comp.remove("Slots");
  Object slot = again.f.make("TimelineMobSlot");
  slot.set("EditRate", StoredRational{25, 1});
  slot.set("Segment", again.f.make("Filler"));
  again.comp.append("Slots", slot);
  EXPECT_EQ(slot.get<std::int64_t>("SlotID"), 1);  // none is left to share it with
  again.f.close();
}

TEST(Write, ExtensionPropertiesGetFileLocalPidsAndDeclarations) {
  TempDir dir;
  const fs::path path = dir / "ext.aaf";
  {
    Small s(path);
    s.slot.set_tagged_value("TimelineMobAttributeList", "_TRACK_FORMAT", 2, "aafInt32");
    Object d = s.f.make("CDCIDescriptor");
    d.set("FrameSampleSize", 2073600);
    Object mob = s.f.make("SourceMob");
    mob.set("EssenceDescription", d);
    s.f.add_mob(mob);
    // Required descriptor fields left out: the file cannot be saved.
    EXPECT_THROW(s.f.close(), aaf::Error);
    for (const char* p : {"SampleRate", "ImageAspectRatio"}) d.set(p, StoredRational{25, 1});
    for (const char* p : {"Length", "StoredWidth", "StoredHeight", "ComponentWidth", "HorizontalSubsampling"})
      d.set(p, 1);
    d.set("FrameLayout", "FullFrame");
    d.set("VideoLineMap", aaf::Value::List{0, 1});
    s.f.close();
  }
  const aaf::File f = aaf::File::open(path);
  const Object slot = f.mobs().at(0).objects("Slots").at(0);
  EXPECT_EQ(slot.tagged_value("TimelineMobAttributeList", "_TRACK_FORMAT"), aaf::Value(2));
  const Object tv = slot.objects("TimelineMobAttributeList").at(0);
  EXPECT_EQ(f.type_name(*tv.value_type("Value")), "aafInt32");
  EXPECT_EQ(f.mobs().at(1).object("EssenceDescription").get<std::int64_t>("FrameSampleSize"), 2073600);
  // Both are declared with local ids from 0xFFFF down.
  std::vector<std::int64_t> local;
  for (const Object& c : f.meta_dictionary().objects("ClassDefinitions"))
    for (const Object& p : c.objects("Properties"))
      if (p.get<std::string>("Name") == "TimelineMobAttributeList" || p.get<std::string>("Name") == "FrameSampleSize")
        local.push_back(*p.get<std::int64_t>("LocalIdentification"));
  std::sort(local.begin(), local.end());
  EXPECT_EQ(local, (std::vector<std::int64_t>{0xFFFE, 0xFFFF}));
}

TEST(Write, DefinitionsAreInsertedOrReplacedByIdentification) {
  TempDir dir;
  const fs::path path = dir / "defs.aaf";
  {
    Small s(path);
    for (const char* name : {"First", "Second"}) {
      Object p = s.f.make("ParameterDefinition");
      p.set("Identification", kLevel);
      p.set("Name", name);
      p.set("Type", "Rational");
      s.f.register_definition(p);
    }
    EXPECT_EQ(s.f.dictionary().objects("ParameterDefinitions").size(), 1u);
    Object second = s.f.find_definition(aaf::DefinitionKind::parameter, kLevel);
    EXPECT_EQ(second.get<std::string>("Name"), "Second");
    // A definition whose identification changes is found by the new one.
    second.set("Identification", kPanParam);
    EXPECT_FALSE(s.f.find_definition(aaf::DefinitionKind::parameter, kLevel));
    EXPECT_EQ(s.f.find_definition(aaf::DefinitionKind::parameter, kPanParam), second);
    second.set("Identification", kLevel);
    // Standard data and container definitions come on first use, by name.
    EXPECT_TRUE(s.f.find_definition(aaf::DefinitionKind::container, "AAFKLV"));
    EXPECT_FALSE(s.f.find_definition(aaf::DefinitionKind::container, "NoSuchContainer"));
    s.f.close();
  }
  const aaf::File f = aaf::File::open(path);
  const Object level = f.find_definition(aaf::DefinitionKind::parameter, "Second");
  ASSERT_TRUE(level);
  EXPECT_EQ(f.type_name(*level.get<aaf::Auid>("Type")), "Rational");
  EXPECT_TRUE(f.find_definition(aaf::DefinitionKind::container, "AAFKLV"));
}

// Lookups by name give what the dictionary holds at that moment, however
// often the same name was asked for before it changed.
TEST(Write, DefinitionsByNameFollowTheDictionary) {
  TempDir dir;
  Small s(dir / "names.aaf");
  const auto by_name = [&](const char* name) { return s.f.find_definition(aaf::DefinitionKind::parameter, name); };
  const aaf::Auid own = aaf::Auid::generate();  // no standard name leads to it
  Object level = s.f.make("ParameterDefinition");
  level.set("Identification", own);
  level.set("Name", "Level");
  level.set("Type", "Rational");
  EXPECT_FALSE(by_name("Level"));  // not in the dictionary yet
  s.f.register_definition(level);
  EXPECT_EQ(by_name("Level"), level);
  level.set("Name", "Fader");  // renamed in place
  EXPECT_FALSE(by_name("Level"));
  EXPECT_EQ(by_name("Fader"), level);
  Object other = s.f.make("ParameterDefinition");
  other.set("Identification", own);
  other.set("Name", "Level");
  other.set("Type", "Rational");
  s.f.register_definition(other);  // replaces the one of the same identification
  EXPECT_FALSE(by_name("Fader"));
  EXPECT_EQ(by_name("Level"), other);
  s.f.dictionary().remove("ParameterDefinitions");
  EXPECT_FALSE(by_name("Level"));
  // A data definition by name, asked for many times, stays the one element.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(s.f.find_definition(aaf::DefinitionKind::data, "Sound"),
              s.f.find_definition(aaf::DefinitionKind::data, "DataDef_Sound"));
  EXPECT_EQ(s.f.dictionary().objects("DataDefinitions").size(), 1u);
}

// A standard definition referenced by its id is added to the dictionary
// when it is missing, also after the set that held it was removed, however
// often it was found there before.
TEST(Write, AStandardDefinitionRemovedIsAddedAgainWhenReferenced) {
  TempDir dir;
  const fs::path path = dir / "again.aaf";
  const aaf::Auid sound = aaf::Auid::parse("01030202-0200-0000-060e-2b3404010101");  // DataDef_Sound
  {
    Small s(path);
    for (int i = 0; i < 3; ++i) s.add("Filler", 10).set("DataDefinition", sound);
    s.f.dictionary().remove("DataDefinitions");
    EXPECT_FALSE(s.f.find_definition(aaf::DefinitionKind::data, sound));
    s.add("SourceClip", 10).set("DataDefinition", sound);
    EXPECT_TRUE(s.f.find_definition(aaf::DefinitionKind::data, sound));
    s.f.close();
  }
  const aaf::File f = aaf::File::open(path);
  ASSERT_EQ(f.dictionary().objects("DataDefinitions").size(), 1u);
  EXPECT_EQ(f.dictionary().objects("DataDefinitions")[0].get<aaf::Auid>("Identification"), sound);
}

// Values set again, longer or shorter than before, and references pointed
// elsewhere, are what is saved: each read back before and after saving.
TEST(Write, ValuesAndReferencesSetAgainKeepTheLastOne) {
  TempDir dir;
  const fs::path path = dir / "again.aaf";
  const std::string long_name(40, 'x');
  const std::vector<std::pair<std::string, std::string>> names = {
      {"a name longer than sixteen bytes", "short"},  // long, then short
      {"short", "another name, longer than the first"},  // short, then long
      {long_name, long_name + " and more"},  // long, then longer
      {long_name + " and more", long_name},  // long, then shorter but long
  };
  const aaf::MobId source = aaf::MobId::generate();
  {
    Small s(path);
    for (const auto& [first, last] : names) {
      Object m = s.f.make("MasterMob");
      m.set("Name", first);
      m.set("Name", last);
      EXPECT_EQ(m.get<std::string>("Name"), last);
      s.f.add_mob(m);
      Object c = s.add("SourceClip", 10);
      c.set("DataDefinition", "Picture");
      c.set("SourceID", aaf::MobId::generate());
      c.set("DataDefinition", "Sound");
      c.set("SourceID", source);
      c.set("SourceMobSlotID", 1);
      EXPECT_EQ(c.media_kind(), "Sound");
    }
    s.f.close();
  }
  const aaf::File f = aaf::File::open(path);
  const std::vector<Object> mobs = f.mobs();
  ASSERT_EQ(mobs.size(), names.size() + 1);
  const std::vector<Object> clips = mobs[0].objects("Slots")[0].object("Segment").objects("Components");
  ASSERT_EQ(clips.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mobs[i + 1].get<std::string>("Name"), names[i].second);
    EXPECT_EQ(clips[i].media_kind(), "Sound");
    EXPECT_EQ(clips[i].get<aaf::MobId>("SourceID"), source);
  }
}

TEST(Write, SavingOverAnAafFileReplacesItWhole) {
  TempDir dir;
  const fs::path path = dir / "twice.aaf";
  for (const char* name : {"First", "Second"}) {
    Small s(path);
    s.comp.set("Name", name);
    s.f.close();
  }
  const aaf::File f = aaf::File::open(path);
  ASSERT_EQ(f.mobs().size(), 1u);
  EXPECT_EQ(f.mobs()[0].get<std::string>("Name"), "Second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Write, TapeSlotsCountTimecodeInTimecodeFrames) {
  TempDir dir;
  aaf::File f = aaf::File::create(dir / "tape.aaf");
  Object tape = f.make("SourceMob");
  f.add_mob(tape);
  const aaf::TapeSlots slots = f.create_tape_slots(tape, "Reel 1", StoredRational{48000, 1}, 30, "Sound");
  EXPECT_EQ(tape.get<std::string>("Name"), "Reel 1");
  EXPECT_EQ(tape.object("EssenceDescription").class_name(), "TapeDescriptor");
  EXPECT_EQ(slots.tape_slot.get<StoredRational>("EditRate"), (StoredRational{48000, 1}));
  EXPECT_EQ(slots.tape_slot.object("Segment").get<std::int64_t>("Length"), std::int64_t{48000} * 12 * 3600);
  EXPECT_EQ(slots.tape_slot.object("Segment").media_kind(), "Sound");
  const Object tc = slots.timecode_slot.object("Segment");
  EXPECT_EQ(slots.timecode_slot.get<StoredRational>("EditRate"), (StoredRational{30, 1}));
  EXPECT_EQ(tc.get<std::int64_t>("FPS"), 30);
  EXPECT_EQ(tc.get<std::int64_t>("Length"), 30 * 12 * 3600);
  EXPECT_EQ(tc.get<std::int64_t>("Start"), 0);
  f.close();
}

TEST(Write, AFailedSaveLeavesTheTargetAsItWas) {
  TempDir dir;
  const fs::path path = dir / "keep.aaf";
  { std::ofstream(path) << "the user's file"; }
  {
    Small s(path);
    Object og = s.f.make("OperationGroup");
    og.set("Operation", kGain);  // never registered
    og.set("Length", 10);
    s.seq.append("Components", og);
    try {
      s.f.close();
      ADD_FAILURE() << "a dangling operation reference was saved";
    } catch (const aaf::Error& e) {
      EXPECT_NE(std::string(e.what()).find("not in the file"), std::string::npos) << e.what();
    }
  }
  {
    Small s(path);
    s.add("Filler", 5);
  }  // never closed: discarded
  const aaf::Bytes kept = test_support::read_bytes(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's file");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A target folder that does not exist.
  Small s(dir / "missing" / "x.aaf");
  EXPECT_THROW(s.f.close(), aaf::Error);
}

// References to the same definitions found again and again, then one to a
// definition never registered: that one is still refused, wherever it comes.
TEST(Write, ADanglingReferenceAmongFoundOnesIsRefused) {
  TempDir dir;
  for (const int dangling_at : {0, 3, 99}) {
    SCOPED_TRACE(dangling_at);
    Small s(dir / "dangling.aaf");
    Oracle{s.f}.definitions();
    for (int i = 0; i < 100; ++i) {
      Object og = s.f.make("OperationGroup");
      og.set("Operation", i == dangling_at ? aaf::Auid::parse("9d2ea894-0968-11d3-8a38-0050040ef7d3")
                                           : (i % 2 ? kGain : kPan));
      og.set("Length", 10);
      Object input = s.f.make("Filler");
      input.set("Length", 10);
      og.append("InputSegments", input);
      s.seq.append("Components", og);
    }
    try {
      s.f.close();
      ADD_FAILURE() << "a dangling operation reference was saved";
    } catch (const aaf::Error& e) {
      EXPECT_NE(std::string(e.what()).find("9d2ea894-0968-11d3-8a38-0050040ef7d3"), std::string::npos) << e.what();
    }
  }
  // The same references, all registered, save.
  Small s(dir / "found.aaf");
  Oracle{s.f}.definitions();
  for (int i = 0; i < 100; ++i) {
    Object og = s.f.make("OperationGroup");
    og.set("Operation", i % 2 ? kGain : kPan);
    og.set("Length", 10);
    s.seq.append("Components", og);
  }
  EXPECT_NO_THROW(s.f.close());
}

TEST(Write, MisuseIsRefusedWithASentence) {
  TempDir dir;
  Small s(dir / "misuse.aaf");
  EXPECT_THROW(s.f.make("NoSuchClass"), aaf::Error);
  EXPECT_THROW(s.f.make("Segment"), aaf::Error);  // abstract
  EXPECT_THROW(s.seq.set("NoSuchProperty", 1), aaf::Error);
  EXPECT_THROW(s.seq.set("Length", "long"), aaf::Error);
  EXPECT_THROW(s.slot.set("SlotID", -1), aaf::Error);
  EXPECT_THROW(s.slot.set("Segment", s.f.make("NetworkLocator")), aaf::Error);  // not a Segment
  EXPECT_THROW(s.comp.append("Slots", s.slot), aaf::Error);                     // already in a mob
  Object outer = s.f.make("Sequence");
  Object inner = s.f.make("Sequence");
  outer.append("Components", inner);
  EXPECT_THROW(inner.append("Components", outer), aaf::Error);  // a loop
  EXPECT_THROW(s.seq.set("Components", s.f.make("Filler")), aaf::Error);  // a list: append
  Object tv = s.f.make("TaggedValue");
  EXPECT_THROW(tv.set("Value", aaf::Value::List{1}), aaf::Error);  // an Indirect needs a type for that
  EXPECT_THROW(tv.set("Value", 1, "NoSuchType"), aaf::Error);
  Object mob = s.f.make("MasterMob");
  s.f.add_mob(mob);
  Object a = s.f.make("TimelineMobSlot"), b = s.f.make("TimelineMobSlot");
  for (Object slot : {a, b}) {
    slot.set("EditRate", StoredRational{25, 1});
    slot.set("Segment", s.f.make("Filler"));
    slot.set("SlotID", 7);
    mob.append("Slots", slot);
  }
  EXPECT_THROW(s.f.close(), aaf::Error);  // two slots with id 7

  const aaf::File read = aaf::File::open(kCorpus / "generated" / "minimal.aaf");
  EXPECT_THROW(read.mobs().at(0).set("Name", "x"), aaf::Error);  // read-only
}

}  // namespace
