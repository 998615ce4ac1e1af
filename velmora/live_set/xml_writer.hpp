// The XML writer of Live Sets: a tree written byte for byte as Live writes
// its sets, with the copies of elements saved inside it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "velmora/live_set/live_set.hpp"

namespace velmora::live_set_internal {

// The whole text of a set: the declaration, the tree under `root` (or its
// document's root element) with `inside`'s copies before the end tags of
// their parents, text placed after the root element, and the final line
// feed. With a sink, the text goes to it in pieces of about a megabyte and
// nothing is returned. Throws Error where the tree cannot be written.
std::string put_document(pugi::xml_node root, std::function<void(std::string_view)> sink,
                         const std::vector<CopiesInside>& inside);

}  // namespace velmora::live_set_internal
