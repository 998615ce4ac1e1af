// The media an AAF file describes, as stored: what the tests of the exports
// read back of each source (include only in tests that link the AAF
// library).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"

namespace velmora::test_support {

// A file mob's descriptor: its class, Length (in samples at its rate, -1
// when absent), SampleRate ("48000/1", "?" when absent) and locator URL.
struct Described {
  std::string cls;
  std::int64_t length = -1;
  std::string rate;
  std::string url;
};

// The descriptors of the file's file mobs, in the order of its mobs.
inline std::vector<Described> described_media(const std::filesystem::path& aaf) {
  std::vector<Described> out;
  const aaf::File f = aaf::File::open(aaf);
  for (const aaf::Object& mob : f.mobs()) {
    const aaf::Object d = mob.object("EssenceDescription");
    if (!d || d.class_name() == "TapeDescriptor") continue;
    Described m{d.class_name(), d.get<std::int64_t>("Length").value_or(-1), "?", ""};
    if (const std::optional<aaf::Value> v = d.value("SampleRate")) {
      if (const auto* r = v->get_if<aaf::StoredRational>()) m.rate = std::to_string(r->num) + "/" + std::to_string(r->den);
    }
    for (const aaf::Object& loc : d.objects("Locator")) m.url = loc.get<std::string>("URLString").value_or("");
    out.push_back(m);
  }
  return out;
}

}  // namespace velmora::test_support
