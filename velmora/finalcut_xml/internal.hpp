// Helpers shared by the sources of the FCPXML library.
#pragma once

#include <string>
#include <string_view>

#include "velmora/core/core.hpp"

namespace velmora::finalcut_xml_internal {

// True when `text` ends with `suffix` (lower-case ASCII), ASCII letters
// compared without case: extensions and frame-rate keys are ASCII.
inline bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

}  // namespace velmora::finalcut_xml_internal
