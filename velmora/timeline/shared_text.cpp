// Test output of the clip record's shared texts.

#include <ostream>

#include "velmora/timeline/timeline.hpp"

namespace velmora {

void PrintTo(const SharedText& text, std::ostream* out) {
  if (text) {
    *out << '"' << *text << '"';
  } else {
    *out << "(none)";
  }
}

}  // namespace velmora
