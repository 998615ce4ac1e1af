// Helpers shared by the reader and the writer; not part of the public API.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::premiere_xml_internal {

std::string_view trim(std::string_view s);
std::string lower(std::string_view s);

// The text of the first child called `name`; "" when there is none.
std::string_view child_text(pugi::xml_node node, const char* name);

// The first child `name` of `owner` read as a whole number; `when_empty` for
// a missing or blank child, PremiereXmlNumberError for anything else.
std::int64_t whole_frames(pugi::xml_node owner, const char* name, std::int64_t when_empty);

// Visits the elements below `node` (not `node` itself) in document order
// without recursion, so that deeply nested input cannot exhaust the stack.
template <typename Visit>
void for_each_descendant(pugi::xml_node node, Visit&& visit) {
  pugi::xml_node cur = node.first_child();
  while (cur) {
    if (cur.type() == pugi::node_element) visit(cur);
    if (cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    while (cur && cur != node && !cur.next_sibling()) cur = cur.parent();
    if (!cur || cur == node) break;
    cur = cur.next_sibling();
  }
}

// The first element called `name` below `node`, in document order.
inline pugi::xml_node first_descendant(pugi::xml_node node, std::string_view name) {
  pugi::xml_node found;
  for_each_descendant(node, [&](pugi::xml_node n) {
    if (!found && name == n.name()) found = n;
  });
  return found;
}

}  // namespace velmora::premiere_xml_internal
