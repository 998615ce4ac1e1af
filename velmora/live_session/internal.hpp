// Shared by the builder's sources; not part of the public interface.
#pragma once

#include <string>
#include <string_view>

namespace velmora::internal {

// ASCII letters lower-cased, every other byte kept (paths are UTF-8).
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace velmora::internal
