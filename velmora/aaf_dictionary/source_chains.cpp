// Tape, file and master mobs for external media. Editors relink an imported
// composition's media by following clip -> master mob slot -> file mob slot
// (descriptor and locator) -> tape mob slot (timecode), so every link is
// built even though no media is embedded.

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <string>

#include "velmora/essences/essences.hpp"

#include "velmora/aaf_dictionary/internal.hpp"

namespace velmora {
using namespace aaf_dictionary_internal;

aaf::StoredRational to_aaf_rational(const Rational& value) {
  const auto parts = value.limit_denominator(MAX_RATE_DENOMINATOR).int64_parts();
  constexpr auto lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  if (!parts || parts->first < lo || parts->first > hi || parts->second > hi) {
    throw Error("The rate " + value.str() + " is too large for an AAF file.");
  }
  return {static_cast<std::int32_t>(parts->first), static_cast<std::int32_t>(parts->second)};
}

aaf::StoredRational to_aaf_rational(double value) { return to_aaf_rational(Rational::from_double(value)); }

std::optional<Rational> from_aaf_rational(const aaf::StoredRational& value) {
  if (value.den == 0) return std::nullopt;
  return Rational::of(value.num, value.den);
}

Rational slot_edit_rate(const std::optional<Rational>& rate) {
  if (!rate || rate->sign() <= 0) return Rational(25);
  return rate->limit_denominator(MAX_RATE_DENOMINATOR);
}

std::string file_url(std::string_view path) { return aaf_dictionary_internal::file_url(path); }

AudioDescriptor audio_descriptor_for(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return AudioDescriptor::pcm;
  const std::string ext = ascii_lower(path.substr(dot));
  if (ext == ".wav" || ext == ".wave") return AudioDescriptor::wave;
  if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return AudioDescriptor::aifc;
  // Compressed audio and the sound of movie containers: their samples are
  // not laid out as PCM, and a PCM descriptor would say they are.
  static constexpr std::array<std::string_view, 15> kCoded = {".mp3", ".m4a", ".aac", ".ogg", ".oga",
                                                              ".opus", ".flac", ".wma", ".mp4", ".mov",
                                                              ".m4v", ".avi", ".mkv", ".mxf", ".caf"};
  if (std::find(kCoded.begin(), kCoded.end(), ext) != kCoded.end()) return AudioDescriptor::sound;
  return AudioDescriptor::pcm;
}

namespace {

std::string or_default(std::string_view name, std::string_view fallback) {
  return std::string(name.empty() ? fallback : name);
}

struct Tape {
  aaf::Object mob;
  aaf::Object slot;
};

// The tape mob, appended before its slots are made.
Tape add_tape(aaf::File& f, std::string_view name, const aaf::StoredRational& edit_rate, int tc_fps,
              std::string_view media_kind) {
  aaf::Object mob = f.make("SourceMob");
  f.add_mob(mob);
  return {mob, f.create_tape_slots(mob, or_default(name, "tape"), edit_rate, tc_fps, media_kind).tape_slot};
}

aaf::Object add_file_mob(aaf::File& f, std::string_view name) {
  aaf::Object mob = f.make("SourceMob");
  if (!name.empty()) mob.set("Name", name);
  f.add_mob(mob);
  return mob;
}

aaf::Object add_master_mob(aaf::File& f, std::string_view name, std::string_view fallback) {
  aaf::Object mob = f.make("MasterMob");
  mob.set("Name", or_default(name, fallback));
  f.add_mob(mob);
  return mob;
}

void add_locator(aaf::File& f, aaf::Object& descriptor, std::string_view path) {
  if (path.empty()) return;
  aaf::Object locator = f.make("NetworkLocator");
  locator.set("URLString", aaf_dictionary_internal::file_url(path));
  descriptor.append("Locator", locator);
}

// A source clip on `slot` of `mob`, from the start the library gives.
aaf::Object clip_on(aaf::File& f, const aaf::Object& mob, const aaf::Object& slot, std::int64_t length,
                    std::string_view media_kind) {
  aaf::Object clip = f.make("SourceClip");
  clip.set("DataDefinition", media_kind);
  clip.set("Length", length);
  clip.set("SourceID", *mob.get<aaf::MobId>("MobID"));
  clip.set("SourceMobSlotID", *slot.get<std::int64_t>("SlotID"));
  return clip;
}

// A SoundDescriptor, or the PCMDescriptor that adds the PCM layout to it.
// Properties are stored in the order they are set, so the order here is
// part of the file's bytes: the PCM layout between QuantizationBits and
// Length.
aaf::Object make_sound_descriptor(aaf::File& f, bool pcm, const AudioLayout& layout,
                                  const aaf::StoredRational& file_sr) {
  aaf::Object descriptor = f.make(pcm ? "PCMDescriptor" : "SoundDescriptor");
  descriptor.set("SampleRate", file_sr);
  descriptor.set("AudioSamplingRate", file_sr);
  descriptor.set("Channels", layout.channels);
  descriptor.set("QuantizationBits", layout.bits);
  if (pcm) {
    descriptor.set("BlockAlign", layout.block);
    descriptor.set("AverageBPS", layout.average_bps);
  }
  descriptor.set("Length", layout.length_samples);
  return descriptor;
}

aaf::Object make_audio_descriptor(aaf::File& f, AudioDescriptor kind, const AudioLayout& layout,
                                  const aaf::StoredRational& file_sr) {
  if (kind == AudioDescriptor::sound || kind == AudioDescriptor::pcm) {
    return make_sound_descriptor(f, kind == AudioDescriptor::pcm, layout, file_sr);
  }
  // The header a file of this layout starts with. Its rate is whole hertz;
  // a fractional rate is rounded as the descriptor's own SampleRate keeps it.
  const std::int64_t rate = std::max<std::int64_t>(1, to_int64(layout.file_sr.round_half_even()).value_or(48000));
  const std::uint64_t data_size =
      static_cast<std::uint64_t>(layout.length_samples) * static_cast<std::uint64_t>(layout.block);
  aaf::Bytes summary;
  if (kind == AudioDescriptor::wave) {
    const auto header = wav_header(data_size, rate, layout.channels, layout.bits);
    summary.assign(header.begin(), header.end());
  } else {
    const auto header = aifc_header(data_size, rate, layout.channels, layout.bits, {'N', 'O', 'N', 'E'});
    summary.assign(header.begin(), header.end());
  }
  aaf::Object descriptor = f.make(kind == AudioDescriptor::wave ? "WAVEDescriptor" : "AIFCDescriptor");
  descriptor.set("SampleRate", file_sr);
  descriptor.set("Length", layout.length_samples);
  descriptor.set("Summary", std::move(summary));
  return descriptor;
}

aaf::Object new_slot(aaf::File& f, const aaf::StoredRational& edit_rate) {
  aaf::Object slot = f.make("TimelineMobSlot");
  slot.set("EditRate", edit_rate);
  return slot;
}

}  // namespace

SourceChain add_external_source(aaf::File& f, std::string_view path, std::string_view name,
                                const Rational& length_units, const Rational& unit_rate,
                                const ExternalSourceOptions& options) {
  const AudioLayout layout = audio_layout(length_units, unit_rate, options);
  const aaf::StoredRational file_sr = to_aaf_rational(layout.file_sr);
  const aaf::StoredRational slot_rate = to_aaf_rational(layout.slot_rate);

  const Tape tape = add_tape(f, name, slot_rate, options.tc_fps, "Sound");
  aaf::Object file_mob = add_file_mob(f, name);

  aaf::Object descriptor = make_audio_descriptor(f, options.descriptor, layout, file_sr);
  add_locator(f, descriptor, path);
  file_mob.set("EssenceDescription", descriptor);

  std::vector<aaf::Object> file_slots;
  for (std::int64_t channel = 1; channel <= layout.channels; ++channel) {
    aaf::Object slot = new_slot(f, slot_rate);
    aaf::Object sequence = f.make("Sequence");
    sequence.set("DataDefinition", "Sound");
    slot.set("Segment", sequence);
    file_mob.append("Slots", slot);
    try {
      slot.set("PhysicalTrackNumber", channel);
    } catch (const aaf::Error&) {
      // The channel's number is a courtesy to editors; the slot stands without it.
    }
    sequence.append("Components", clip_on(f, tape.mob, tape.slot, layout.slot_len, "Sound"));
    file_slots.push_back(slot);
  }

  aaf::Object master = add_master_mob(f, name, "audio");
  std::uint32_t slot_id = 0;
  for (const aaf::Object& file_slot : file_slots) {
    aaf::Object slot = new_slot(f, slot_rate);
    slot.set("SlotID", ++slot_id);
    slot.set("PhysicalTrackNumber", slot_id);
    slot.set("Segment", clip_on(f, file_mob, file_slot, layout.slot_len, "Sound"));
    master.append("Slots", slot);
  }
  // Clips reference the first channel's slot: every reader of ours and the
  // exporter's plain source clips take the whole file from it.
  return {master, {1}, file_mob, tape.mob};
}

VideoSourceChain add_video_source(aaf::File& f, std::string_view path, std::string_view name, std::int64_t length_frames,
                                  const Rational& edit_rate, int tc_fps) {
  if (length_frames < 0) throw Error("A movie's length cannot be negative.");
  const aaf::StoredRational rate = to_aaf_rational(edit_rate);
  const Tape tape = add_tape(f, name, rate, tc_fps, "Picture");
  aaf::Object file_mob = add_file_mob(f, name);

  aaf::Object descriptor = f.make("CDCIDescriptor");
  descriptor.set("SampleRate", rate);
  descriptor.set("Length", length_frames);
  descriptor.set("StoredWidth", 1920);
  descriptor.set("StoredHeight", 1080);
  descriptor.set("FrameLayout", "FullFrame");
  descriptor.set("VideoLineMap", aaf::Value::List{0, 1});
  descriptor.set("ImageAspectRatio", aaf::StoredRational{16, 9});
  descriptor.set("ComponentWidth", 8);
  descriptor.set("HorizontalSubsampling", 2);
  // One byte per pixel, as the editors that read these chains expect.
  descriptor.set("FrameSampleSize", 1920 * 1080);
  // KLV-wrapped essence is what editors look for; plain AAF is the fallback,
  // and no container at all still describes the movie.
  for (const std::string_view container : {"AAFKLV", "AAF"}) {
    try {
      const aaf::Object def = f.find_definition(aaf::DefinitionKind::container, container);
      if (!def) continue;
      descriptor.set("ContainerFormat", def);
      break;
    } catch (const aaf::Error&) {
    }
  }
  add_locator(f, descriptor, path);
  file_mob.set("EssenceDescription", descriptor);

  aaf::Object file_slot = new_slot(f, rate);
  file_slot.set("SlotID", 1);
  file_slot.set("Segment", clip_on(f, tape.mob, tape.slot, length_frames, "Picture"));
  file_mob.append("Slots", file_slot);

  aaf::Object master = add_master_mob(f, name, "video");
  aaf::Object slot = new_slot(f, rate);
  slot.set("SlotID", 1);
  slot.set("PhysicalTrackNumber", 1);
  slot.set("Segment", clip_on(f, file_mob, file_slot, length_frames, "Picture"));
  master.append("Slots", slot);
  return {master, 1};
}

}  // namespace velmora
