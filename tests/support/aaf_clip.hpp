// A sound clip for the test programs that build AAF compositions by hand.
#pragma once

#include <cstdint>

#include "platform/aaf/aaf.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"

namespace velmora::test_support {

// A sound SourceClip of `length` edit units playing the first slot of
// `chain`'s master mob from its start.
inline aaf::Object sound_clip(aaf::File& f, const SourceChain& chain, std::int64_t length) {
  aaf::Object clip = f.make("SourceClip");
  clip.set("DataDefinition", "Sound");
  clip.set("Length", length);
  clip.set("StartTime", 0);
  clip.set("SourceID", *chain.master_mob.get<aaf::MobId>("MobID"));
  clip.set("SourceMobSlotID", 1);
  return clip;
}

}  // namespace velmora::test_support
