// Visits every object of an AAF file through the public facade: every
// stored property of every object reached by strong references, every data
// stream read to its end. Weak references are resolved but not followed
// (they lead back into the tree). Shared by the fuzz target and the
// benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/aaf/aaf.hpp"

namespace velmora::aaf_walk {

struct Counts {
  std::uint64_t objects = 0;
  std::uint64_t values = 0;
  std::uint64_t stream_bytes = 0;
};

inline void walk(const aaf::Object& object, Counts& counts, int depth = 0) {
  if (!object || depth > 1000) return;
  ++counts.objects;
  (void)object.class_name();
  for (const std::string& name : object.property_names()) {
    using Holds = aaf::Object::Holds;
    const std::optional<Holds> holds = object.holds(name);
    if (!holds) continue;
    if (*holds == Holds::stream) {
      if (auto stream = object.stream(name)) {
        static std::uint8_t chunk[65536];
        while (const std::size_t n = stream->read(chunk)) counts.stream_bytes += n;
      }
      continue;
    }
    if (auto v = object.value(name)) {
      ++counts.values;
      if (*holds == Holds::object) (void)object.object(name);  // a weak reference: resolve it
      continue;
    }
    for (const aaf::Object& child : object.objects(name)) walk(child, counts, depth + 1);
  }
}

inline Counts walk(const aaf::File& file) {
  Counts counts;
  walk(file.meta_dictionary(), counts);
  walk(file.header(), counts);
  return counts;
}

}  // namespace velmora::aaf_walk
