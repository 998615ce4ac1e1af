// Not part of the public surface: the Live Set locator helpers that the
// Live project builder and the tests share with the markers library.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <utility>

#include "velmora/markers/markers.hpp"

namespace velmora {

// The element that holds the Locator elements: the inner of two nested
// Locators elements, else the first Locators element; empty when none.
pugi::xml_node _locators_container(pugi::xml_node root);

// The next free pointee id: the greatest of 1, every whole-number Id of the
// tree plus one and the whole-number NextPointeeId value; Ids beyond 64 bits
// are ignored. Also the first NextPointeeId element, or an empty node.
std::pair<std::int64_t, pugi::xml_node> _next_pointee_id(pugi::xml_node root);

}  // namespace velmora
