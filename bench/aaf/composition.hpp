// A composition the way the exporter writes one and editors send one: sound
// tracks of clips through source chains, gain on every third clip, pan on
// every fifth, dissolves and gaps between clips, and markers. Shared by
// the AAF benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/markers/markers.hpp"

namespace velmora::bench_aaf {

// Writes an AAF file holding one top-level composition mob, named "reel", and returns how many
// source clips it placed. Source chains are made first, because each clip refers to the master mob
// ID of one of them. Each track then becomes a timeline slot whose sequence holds sound clips,
// some wrapped in pan and/or gain operation groups, with a dissolve or a filler between
// neighbours. 200 markers follow last. take_name and media_path name each chain, while constant
// and operation build the parameter and operation-group objects the clips are wrapped in.
struct CompositionCounts {
  std::uint64_t clips = 0;
};

inline std::string take_name(int i) {
  std::string name = "take ";
  name += std::to_string(i);
  return name;
}
inline std::string media_path(int i) {
  std::string path = "/media/";
  path += take_name(i);
  path += ".wav";
  return path;
}

inline aaf::Object constant(aaf::File& f, const aaf::Auid& parameter, aaf::StoredRational value) {
  aaf::Object c = f.make("ConstantValue");
  c.set("Definition", parameter);
  c.set("Value", value, "Rational");
  return c;
}

inline aaf::Object operation(aaf::File& f, const aaf::Auid& op, std::int64_t length) {
  aaf::Object g = f.make("OperationGroup");
  g.set("DataDefinition", "Sound");
  g.set("Operation", op);
  g.set("Length", length);
  return g;
}

// `tracks` x `clips` clips of 2 s at 48 kHz, one source chain (tape, file
// and master mob) per `clips_per_source` clips.
inline CompositionCounts write_composition(const std::filesystem::path& path, int tracks, int clips,
                                           int clips_per_source) {
  // At the edit rate of 48000/1, kClip is 2 s, kGap is 0.1 s and kFade is 0.05 s.
  constexpr std::int64_t kClip = 96000, kGap = 4800, kFade = 2400;
  aaf::File f = aaf::File::create(path);
  register_standard_defs(f);
  std::vector<SourceChain> chains;
  // The chain count is the ceiling of tracks*clips over clips_per_source: 3 tracks of 10 clips at
  // 4 per source give (30+3)/4 = 8 chains, and the last of them serves only 2 clips.
  for (int i = 0; i < (tracks * clips + clips_per_source - 1) / clips_per_source; ++i)
    chains.push_back(add_external_source(f, media_path(i), take_name(i),
                                         Rational(48000 * 600), Rational(48000)));

  aaf::Object comp = f.make("CompositionMob");
  comp.set("Name", "reel");
  comp.set("UsageCode", "Usage_TopLevel");
  f.add_mob(comp);
  CompositionCounts counts;
  for (int t = 0; t < tracks; ++t) {
    aaf::Object slot = f.make("TimelineMobSlot");
    slot.set("EditRate", aaf::StoredRational{48000, 1});
    std::string slot_name = "A";
    slot_name += std::to_string(t + 1);
    slot.set("SlotName", slot_name);
    aaf::Object seq = f.make("Sequence");
    seq.set("DataDefinition", "Sound");
    for (int c = 0; c < clips; ++c) {
      // n numbers clips across all tracks, so each run of clips_per_source consecutive clips
      // shares a chain and sits back to back in it: with 4 per source, n=6 uses chain 1 at
      // StartTime 192000.
      const int n = t * clips + c;
      aaf::Object clip = f.make("SourceClip");
      clip.set("DataDefinition", "Sound");
      clip.set("Length", kClip);
      clip.set("StartTime", (n % clips_per_source) * kClip);
      clip.set("SourceID", *chains[static_cast<std::size_t>(n / clips_per_source)].master_mob.get<aaf::MobId>("MobID"));
      clip.set("SourceMobSlotID", 1);
      // The segment starts as the bare clip. The pan wraps it when c is a multiple of 5, and the
      // gain then wraps whatever the segment is, so c=0 and c=15 get gain around pan. The pan
      // value is 3/4 for odd c and 1/4 for even c.
      aaf::Object segment = clip;
      if (c % 5 == 0) {
        segment = operation(f, OP_MONO_PAN, kClip);
        segment.append("InputSegments", clip);
        segment.append("Parameters", constant(f, P_PAN, aaf::StoredRational{c % 2 ? 3 : 1, 4}));
      }
      if (c % 3 == 0) {
        aaf::Object input = segment;
        segment = operation(f, OP_MONO_GAIN, kClip);
        segment.append("InputSegments", input);
        segment.append("Parameters", constant(f, P_AMPLITUDE, aaf::StoredRational{1, 2}));
      }
      seq.append("Components", segment);
      ++counts.clips;
      // Nothing follows the last clip. After clips 3, 7, 11 and so on comes a dissolve; every
      // other clip is followed by a filler.
      if (c + 1 == clips) break;
      if (c % 4 == 3) {
        aaf::Object transition = f.make("Transition");
        transition.set("DataDefinition", "Sound");
        transition.set("Length", kFade);
        // The cut falls midway through the fade, at 1200.
        transition.set("CutPoint", kFade / 2);
        transition.set("OperationGroup", operation(f, OP_MONO_DISSOLVE, kFade));
        seq.append("Components", transition);
      } else {
        aaf::Object filler = f.make("Filler");
        filler.set("DataDefinition", "Sound");
        filler.set("Length", kGap);
        seq.append("Components", filler);
      }
    }
    slot.set("Segment", seq);
    comp.append("Slots", slot);
  }
  std::vector<AlsLocator> locators;
  // There are 200 locators, with first values 0, 16, 32 and so on, named from "Marker 1" upward.
  for (int i = 0; i < 200; ++i) {
    std::string name = "Marker ";
    name += std::to_string(i + 1);
    locators.push_back({i * 16.0, name, ""});
  }
  write_aaf_markers(f, comp, locators, 120.0, 25);
  f.close();
  return counts;
}

}  // namespace velmora::bench_aaf
