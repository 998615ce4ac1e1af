// Writes the small seed files of fuzz_aaf_import and fuzz_essences with our
// own AAF writer: 512-byte sectors, a few objects each, so that the fuzzers
// start from files that reach every reader and run fast.
//   make_aaf_seeds OUT_DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/aaf/aaf.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/colors/colors.hpp"
#include "velmora/markers/markers.hpp"

namespace {

using namespace velmora;
using aaf::Object;
namespace fs = std::filesystem;

// Owns the AAF file being written with 512-byte sectors; every helper makes its objects inside
// that file, and the file is finished only when a caller closes it.
struct Builder {
  aaf::File f;

  explicit Builder(const fs::path& path) : f(aaf::File::create(path, {512, "Korvanti", "Velmora seeds", "1.2"})) {}

  // Appends the slot to the mob first and returns it, so callers set its Segment afterwards, as
  // embedded and timeline do.
  Object slot(Object mob, aaf::StoredRational rate, int id, const char* name) {
    Object s = f.make("TimelineMobSlot");
    s.set("EditRate", rate);
    s.set("SlotID", id);
    s.set("SlotName", name);
    mob.append("Slots", s);
    return s;
  }

  // Dereferences the target's MobID, so the target must already have one; embedded makes its clip
  // to the file mob only after add_mob of that mob.
  Object clip(std::int64_t length, std::int64_t start, const Object& target, int slot_id) {
    Object c = f.make("SourceClip");
    c.set("DataDefinition", "Sound");
    c.set("Length", length);
    c.set("StartTime", start);
    c.set("SourceID", *target.get<aaf::MobId>("MobID"));
    c.set("SourceMobSlotID", slot_id);
    return c;
  }

  Object filler(std::int64_t length) {
    Object c = f.make("Filler");
    c.set("DataDefinition", "Sound");
    c.set("Length", length);
    return c;
  }

  // Mono 16-bit at 48 kHz: BlockAlign is 2 bytes a sample and AverageBPS is 48000 × 2 = 96000.
  Object pcm(std::int64_t length) {
    Object d = f.make("PCMDescriptor");
    d.set("SampleRate", aaf::StoredRational{48000, 1});
    d.set("AudioSamplingRate", aaf::StoredRational{48000, 1});
    d.set("Channels", 1);
    d.set("QuantizationBits", 16);
    d.set("BlockAlign", 2);
    d.set("AverageBPS", 96000);
    d.set("Length", length);
    return d;
  }

  // A master mob over a file mob whose 64 samples are in the file.
  Object embedded(const char* name) {
    Object master = f.make("MasterMob");
    master.set("Name", name);
    f.add_mob(master);
    Object file = f.make("SourceMob");
    file.set("EssenceDescription", pcm(64));
    f.add_mob(file);
    Object inner = f.make("SourceClip");
    inner.set("DataDefinition", "Sound");
    inner.set("Length", 64);
    slot(file, {48000, 1}, 1, "").set("Segment", inner);
    // The master's one clip covers all 64 samples of slot 1 of the file mob, the slot made on the
    // line above.
    slot(master, {48000, 1}, 1, "").set("Segment", clip(64, 0, file, 1));
    Object essence = f.make("EssenceData");
    essence.set("MobID", *file.get<aaf::MobId>("MobID"));
    // 128 bytes: the descriptor's 64 samples at 2 bytes each.
    essence.set_stream("Data", aaf::Bytes(128, 0x11));
    f.content().append("EssenceData", essence);
    return master;
  }
};

// A composition with two sound tracks (clips, filler, a crossfade, gain),
// markers and the colour record: what the import reads.
void timeline(const fs::path& path) {
  Builder b(path);
  register_standard_defs(b.f);
  // An external source of 4800 samples at 48000 Hz, that is 0.1 s, known only by its path.
  const SourceChain ext = add_external_source(b.f, "/media/take.wav", "take", 4800, 48000,
                                              {.channels = 1, .bits = 16});
  const Object emb = b.embedded("embedded");
  Object comp = b.f.make("CompositionMob");
  comp.set("Name", "Seed Comp");
  comp.set("UsageCode", "Usage_TopLevel");
  b.f.add_mob(comp);

  Object a1 = b.f.make("Sequence");
  a1.set("DataDefinition", "Sound");
  // A1 runs filler 4, clip 20, a 4-long transition, then the 30-long gain group; the transition
  // overlaps the clips on either side of it.
  a1.append("Components", b.filler(4));
  a1.append("Components", b.clip(20, 0, ext.master_mob, 1));
  Object transition = b.f.make("Transition");
  transition.set("DataDefinition", "Sound");
  transition.set("Length", 4);
  transition.set("CutPoint", 2);
  Object dissolve = b.f.make("OperationGroup");
  dissolve.set("DataDefinition", "Sound");
  dissolve.set("Operation", OP_MONO_DISSOLVE);
  dissolve.set("Length", 4);
  transition.set("OperationGroup", dissolve);
  a1.append("Components", transition);
  Object gain = b.f.make("OperationGroup");
  gain.set("DataDefinition", "Sound");
  gain.set("Operation", OP_MONO_GAIN);
  gain.set("Length", 30);
  // Plays 30 of the embedded mob's 64 samples from sample 10, ending at 40, inside the source.
  gain.append("InputSegments", b.clip(30, 10, emb, 1));
  Object amplitude = b.f.make("ConstantValue");
  amplitude.set("Definition", P_AMPLITUDE);
  // The gain of one half, stored as an exact rational.
  amplitude.set("Value", aaf::StoredRational{1, 2});
  gain.append("Parameters", amplitude);
  a1.append("Components", gain);
  // Composition slots run at 25/1 while every source runs at 48000/1, so the seed makes readers
  // convert between edit rates.
  b.slot(comp, {25, 1}, 1, "A1").set("Segment", a1);

  Object a2 = b.f.make("Sequence");
  a2.set("DataDefinition", "Sound");
  // 40 of the embedded mob's 64 samples, from 0.
  a2.append("Components", b.clip(40, 0, emb, 1));
  b.slot(comp, {25, 1}, 2, "A2").set("Segment", a2);

  // At 120 BPM the markers fall at 2 s and 4 s; the second one has an empty name.
  write_aaf_markers(b.f, comp, {{.beats = 4.0, .name = "Verse"}, {.beats = 8.0, .name = ""}}, 120.0, 25);
  write_colors_comment(comp, ColorData{{"3", "7"}, {{"1"}, {"2"}}});
  b.f.close();
}

// Only embedded essence: what essence counting and extraction read.
void essences(const fs::path& path) {
  // No standard definitions are registered here; the two embedded mobs give two essence data
  // objects to count.
  Builder b(path);
  b.embedded("one");
  b.embedded("two");
  // A composition with no slots and no UsageCode.
  Object comp = b.f.make("CompositionMob");
  comp.set("Name", "Essences");
  b.f.add_mob(comp);
  b.f.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_aaf_seeds OUT_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  // No folder is created here, so OUT_DIR must already exist when the seeds are written.
  timeline(out / "timeline.aaf");
  essences(out / "essences.aaf");
  return 0;
}
