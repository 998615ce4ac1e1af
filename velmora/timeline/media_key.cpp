// The media key's hash.

#include <cstddef>
#include <cstdint>

#include "velmora/timeline/timeline.hpp"

std::size_t std::hash<velmora::MediaKey>::operator()(const velmora::MediaKey& key) const noexcept {
  std::size_t h = 1469598103934665603ull;  // FNV-1a
  for (const std::uint8_t byte : key.bytes) h = (h ^ byte) * 1099511628211ull;
  return h;
}
