// The large edit of the import and export benchmarks: a composition of 64
// sound tracks x 1,500 clips written with our own AAF writer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"

namespace velmora::bench {

inline constexpr int kTracks = 64;
inline constexpr int kClips = 1500;

// Each track plays its own source file (one source chain per track) in
// clips of two seconds, every clip from another place of the file, with a
// gap of a quarter second after every fourth clip.
inline void write_edit_64x1500(const std::filesystem::path& path, const std::filesystem::path& media_dir) {
  aaf::File f = aaf::File::create(path);
  register_standard_defs(f);
  std::vector<aaf::MobId> masters;
  for (int t = 0; t < kTracks; ++t) {
    std::string name = "track";
    name += std::to_string(t + 1);
    name += ".wav";
    const SourceChain chain = add_external_source(f, (media_dir / name).string(), name,
                                                  Rational(48000 * 3600), Rational(48000));
    masters.push_back(*chain.master_mob.get<aaf::MobId>("MobID"));
  }
  aaf::Object comp = f.make("CompositionMob");
  comp.set("Name", "64 x 1500");
  comp.set("UsageCode", "Usage_TopLevel");
  f.add_mob(comp);
  for (int t = 0; t < kTracks; ++t) {
    aaf::Object slot = f.make("TimelineMobSlot");
    slot.set("EditRate", aaf::StoredRational{48000, 1});
    slot.set("SlotID", t + 1);
    std::string slot_name = "A";
    slot_name += std::to_string(t + 1);
    slot.set("SlotName", slot_name);
    aaf::Object seq = f.make("Sequence");
    seq.set("DataDefinition", "Sound");
    slot.set("Segment", seq);
    comp.append("Slots", slot);
    for (int i = 0; i < kClips; ++i) {
      aaf::Object clip = f.make("SourceClip");
      clip.set("DataDefinition", "Sound");
      clip.set("Length", 96000);
      clip.set("StartTime", (i * 7919) % 100000 * 10);
      clip.set("SourceID", masters[static_cast<size_t>(t)]);
      clip.set("SourceMobSlotID", 1);
      seq.append("Components", clip);
      if (i % 4 == 3) {
        aaf::Object filler = f.make("Filler");
        filler.set("DataDefinition", "Sound");
        filler.set("Length", 12000);
        seq.append("Components", filler);
      }
    }
  }
  f.close();
}

}  // namespace velmora::bench
