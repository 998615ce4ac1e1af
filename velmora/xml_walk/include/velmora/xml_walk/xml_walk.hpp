// Finding elements in an XML tree: element paths and walks in document
// order, shared by the readers of every XML format (Live Sets, Premiere XML)
// and knowing none of them.
#pragma once

#include "velmora_xml_walk_export.h"

#include <pugixml.hpp>

#include <functional>
#include <string_view>
#include <vector>

namespace velmora {

// Visits the elements strictly below `el` in document order with their depth
// below it (children are 1), until `visit` returns true; gives the element it
// stopped at, or an empty node. Not recursive, so deeply nested input cannot
// exhaust the stack.
template <typename Visit>
pugi::xml_node walk_below(pugi::xml_node el, Visit&& visit) {
  pugi::xml_node n = el.first_child();
  int depth = 1;
  while (n) {
    if (n.type() == pugi::node_element) {
      if (visit(n, depth)) return n;
      if (pugi::xml_node c = n.first_child()) {
        n = c;
        ++depth;
        continue;
      }
    }
    while (!n.next_sibling()) {
      n = n.parent();
      if (--depth == 0) return {};
    }
    n = n.next_sibling();
  }
  return {};
}

// Element paths: a plain tag is a direct child, "/" chains children, a
// leading ".//" searches all descendants at any depth. find_path gives the
// first match in document order (or an empty node), find_all_path every
// match in document order.
VELMORA_XML_WALK_EXPORT pugi::xml_node find_path(pugi::xml_node el, std::string_view path);
VELMORA_XML_WALK_EXPORT std::vector<pugi::xml_node> find_all_path(pugi::xml_node el, std::string_view path);

// Calls `visit` for `el` and every element below it, in document order
// (an element before its children, children in order). Not recursive, so
// deeply nested input cannot exhaust the stack.
VELMORA_XML_WALK_EXPORT void for_each_element(pugi::xml_node el, const std::function<void(pugi::xml_node)>& visit);

}  // namespace velmora
