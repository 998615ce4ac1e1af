// Helpers shared by the reader and the writer; not part of the public API.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::premiere_xml_internal {

std::string_view trim(std::string_view s);

// The text of the first child called `name`; "" when there is none.
std::string_view child_text(pugi::xml_node node, const char* name);

// The first child `name` of `owner` read as a whole number; `when_empty` for
// a missing or blank child, PremiereXmlNumberError for anything else.
std::int64_t whole_frames(pugi::xml_node owner, const char* name, std::int64_t when_empty);

}  // namespace velmora::premiere_xml_internal
