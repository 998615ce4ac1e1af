// Helpers shared by the sources of the FCPXML library.
#pragma once

#include <string>
#include <string_view>

namespace velmora::finalcut_xml_internal {

// True when `text` ends with `suffix` (lower-case ASCII), ASCII letters
// compared without case: extensions and frame-rate keys are ASCII.
inline bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace velmora::finalcut_xml_internal
