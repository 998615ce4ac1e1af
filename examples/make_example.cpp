// Writes the example that the README's first command imports: a small AAF
// composition made with our own AAF writer, and the WAV file that one of its
// clips points at, into the folder given on the command line.
//
//   "Dialogue"  two clips of an embedded 440 Hz tone with a fade-in, a
//               crossfade between them and a fade-out; the second clip at
//               -6 dB clip gain.
//   "Room Tone" after one second of silence, one clip of "Room Tone.wav"
//               (beside the AAF, a 220 Hz tone), panned half left.
//   "Music"     one more clip of the embedded tone, from 7 s.
//   Markers     "Scene 1" at 0 s and "Crossfade" at 3 s.
//
// The composition, the audio and every mob id are the same on every run;
// only the writer's time stamps and generation id change.

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/core/core.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/markers/markers.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr std::int64_t RATE = 48000;
constexpr double BPM = 120.0;  // only to place the markers: 2 beats a second
const aaf::StoredRational EDIT_RATE{48000, 1};

// 16-bit mono samples of a sine tone, 10 ms ramps at both ends.
std::vector<std::uint8_t> tone(double hz, double amplitude, std::int64_t samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(samples) * 2);
  const std::int64_t ramp = RATE / 100;
  for (std::int64_t i = 0; i < samples; ++i) {
    double env = 1.0;
    if (i < ramp) env = static_cast<double>(i) / static_cast<double>(ramp);
    if (samples - i < ramp) env = static_cast<double>(samples - i) / static_cast<double>(ramp);
    const double x = amplitude * env * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / RATE);
    const auto v = static_cast<std::int16_t>(std::lround(x * 32767.0));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  }
  return bytes;
}

// A fixed mob id: the SMPTE label of a generated one with our own material
// number, so that every run writes the same ids.
aaf::MobId fixed_mob_id(std::uint8_t n) {
  aaf::MobId id = aaf::MobId::generate();
  for (std::size_t i = 16; i < 32; ++i) id.bytes[i] = static_cast<std::uint8_t>(0xE0 + i);
  id.bytes[31] = n;
  return id;
}

aaf::Object timeline_slot(aaf::File& f, std::int64_t id, const std::string& name, const aaf::Object& segment) {
  aaf::Object slot = f.make("TimelineMobSlot");
  slot.set("SlotID", id);
  slot.set("SlotName", name);
  slot.set("EditRate", EDIT_RATE);
  slot.set("Origin", 0);
  slot.set("PhysicalTrackNumber", id);
  slot.set("Segment", segment);
  return slot;
}

aaf::Object source_clip(aaf::File& f, const aaf::Object& mob, std::int64_t start, std::int64_t length) {
  aaf::Object clip = f.make("SourceClip");
  clip.set("DataDefinition", "Sound");
  clip.set("Length", length);
  clip.set("StartTime", start);
  clip.set("SourceID", *mob.get<aaf::MobId>("MobID"));
  clip.set("SourceMobSlotID", 1);
  return clip;
}

aaf::Object filler(aaf::File& f, std::int64_t length) {
  aaf::Object fill = f.make("Filler");
  fill.set("DataDefinition", "Sound");
  fill.set("Length", length);
  return fill;
}

// An operation with one constant parameter around `input`.
aaf::Object operation(aaf::File& f, std::string_view op, const aaf::Auid& param, double value, const aaf::Object& input,
                      std::int64_t length) {
  aaf::Object group = f.make("OperationGroup");
  group.set("DataDefinition", "Sound");
  group.set("Length", length);
  group.set("Operation", op);
  aaf::Object constant = f.make("ConstantValue");
  constant.set("Definition", param);
  const Rational exact = Rational::from_double(value).limit_denominator(MAX_RATE_DENOMINATOR);
  constant.set("Value", aaf::StoredRational{static_cast<std::int32_t>(exact.num().get_si()),
                                      static_cast<std::int32_t>(exact.den().get_si())},
               "Rational");
  group.append("Parameters", constant);
  group.append("InputSegments", input);
  return group;
}

// The embedded tone: essence data of a file mob with a PCM descriptor, and
// the master mob that clips reference.
aaf::Object embedded_tone(aaf::File& f, std::int64_t samples) {
  aaf::Object file_mob = f.make("SourceMob");
  file_mob.set("MobID", fixed_mob_id(1));
  file_mob.set("Name", "Tone 440 Hz");
  aaf::Object descriptor = f.make("PCMDescriptor");
  descriptor.set("SampleRate", EDIT_RATE);
  descriptor.set("AudioSamplingRate", EDIT_RATE);
  descriptor.set("Channels", 1);
  descriptor.set("QuantizationBits", 16);
  descriptor.set("BlockAlign", 2);
  descriptor.set("AverageBPS", RATE * 2);
  descriptor.set("Length", samples);
  descriptor.set("ContainerFormat", f.find_definition(aaf::DefinitionKind::container, "AAF"));
  file_mob.set("EssenceDescription", descriptor);
  aaf::Object file_clip = f.make("SourceClip");
  file_clip.set("DataDefinition", "Sound");
  file_clip.set("Length", samples);
  file_mob.append("Slots", timeline_slot(f, 1, "", file_clip));
  f.add_mob(file_mob);

  aaf::Object essence = f.make("EssenceData");
  essence.set("MobID", *file_mob.get<aaf::MobId>("MobID"));
  essence.set_stream("Data", tone(440.0, 0.5, samples));
  f.content().append("EssenceData", essence);

  aaf::Object master = f.make("MasterMob");
  master.set("MobID", fixed_mob_id(2));
  master.set("Name", "Tone 440 Hz");
  master.append("Slots", timeline_slot(f, 1, "", source_clip(f, file_mob, 0, samples)));
  f.add_mob(master);
  return master;
}

void write_wav(const fs::path& path, const std::vector<std::uint8_t>& samples) {
  const auto header = wav_header(samples.size(), RATE, 1, 16);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
  out.close();
  if (!out) throw Error("Could not write " + path.string() + ".");
}

void make_example(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path aaf_path = fs::absolute(folder / "Example.aaf").lexically_normal();
  const fs::path wav_path = fs::absolute(folder / "Room Tone.wav").lexically_normal();
  for (const fs::path& p : {aaf_path, wav_path}) {
    if (fs::exists(p)) throw Error("'" + p.string() + "' already exists: give an empty folder.");
  }
  write_wav(wav_path, tone(220.0, 0.3, 5 * RATE));

  aaf::CreateOptions identity;
  identity.company_name = VELMORA_COMPANY;
  identity.product_name = VELMORA_PRODUCT;
  identity.product_version = VELMORA_VERSION;
  aaf::File f = aaf::File::create(aaf_path, identity);
  register_standard_defs(f);
  const aaf::Object tone_master = embedded_tone(f, 6 * RATE);
  const SourceChain room = add_external_source(f, wav_path.string(), "Room Tone", Rational(5 * RATE), Rational(RATE),
                                               {.channels = 1, .bits = 16});

  aaf::Object comp = f.make("CompositionMob");
  comp.set("MobID", fixed_mob_id(3));
  comp.set("Name", "Velmora Example");
  comp.set("UsageCode", "Usage_TopLevel");

  // Dialogue: 0-3.25 s tone from 0 (fade-in 0.25 s), a 0.5 s crossfade
  // centred on 3 s, then 2.75-6 s tone from 1 s at -6 dB (fade-out 0.5 s).
  aaf::Object dialogue = f.make("Sequence");
  dialogue.set("DataDefinition", "Sound");
  aaf::Object first = source_clip(f, tone_master, 0, 3 * RATE + RATE / 4);
  first.set("FadeInLength", RATE / 4);
  first.set("FadeInType", "FadeLinearAmp");
  dialogue.append("Components", first);
  aaf::Object xfade = f.make("Transition");
  xfade.set("DataDefinition", "Sound");
  xfade.set("Length", RATE / 2);
  xfade.set("CutPoint", RATE / 4);
  aaf::Object dissolve = f.make("OperationGroup");
  dissolve.set("DataDefinition", "Sound");
  dissolve.set("Length", RATE / 2);
  dissolve.set("Operation", DISSOLVE_OP_NAME);
  xfade.set("OperationGroup", dissolve);
  dialogue.append("Components", xfade);
  aaf::Object second = source_clip(f, tone_master, RATE, 3 * RATE + RATE / 4);
  second.set("FadeOutLength", RATE / 2);
  second.set("FadeOutType", "FadeLinearAmp");
  dialogue.append("Components", operation(f, GAIN_OP_NAME, P_AMPLITUDE, 0.5, second, 3 * RATE + RATE / 4));
  comp.append("Slots", timeline_slot(f, 1, "Dialogue", dialogue));

  // Room Tone: 1 s of silence, then the WAV's 4 s from 0.5 s, pan 0.25.
  aaf::Object room_seq = f.make("Sequence");
  room_seq.set("DataDefinition", "Sound");
  room_seq.append("Components", filler(f, RATE));
  room_seq.append("Components", operation(f, PAN_OP_NAME, P_PAN, 0.25,
                                          source_clip(f, room.master_mob, RATE / 2, 4 * RATE), 4 * RATE));
  comp.append("Slots", timeline_slot(f, 2, "Room Tone", room_seq));

  // Music: 7 s of silence, then 2 s of the tone from 2 s.
  aaf::Object music = f.make("Sequence");
  music.set("DataDefinition", "Sound");
  music.append("Components", filler(f, 7 * RATE));
  music.append("Components", source_clip(f, tone_master, 2 * RATE, 2 * RATE));
  comp.append("Slots", timeline_slot(f, 3, "Music", music));

  f.add_mob(comp);
  write_aaf_markers(f, comp, {{0.0, "Scene 1", ""}, {3.0 * BPM / 60.0, "Crossfade", ""}}, BPM, 25);
  f.close();
  std::cout << aaf_path.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmora-example FOLDER\n";
    return 2;
  }
  try {
    make_example(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
