// The strict well-formedness pass that runs before the content is parsed
// into a tree (internal to the live_set library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::live_set_internal {

// Checks that `xml` is one well-formed XML document (XML 1.0 with its
// character, reference and attribute rules, which the tree parser does not
// enforce), without a document type declaration, in an encoding the tree
// parser reads the same way, and that the tree built from it stays within
// `memory_budget` bytes together with the content itself. Throws
// LiveSetXmlError (or LiveSetReadError when over the budget) with a sentence
// naming `what`. Returns false, without throwing, when the only fault is the
// document's outline (no root, several roots, text outside the root): the
// caller words those itself.
bool check_well_formed(std::string_view xml, const std::string& what, std::uint64_t memory_budget);

// The same over content of `size` bytes at `data` that is still being
// written: before each piece is read, `ready(end)` waits until the content
// up to `end` is there, or returns false to give the check up. Nullopt when
// it was given up.
std::optional<bool> check_well_formed(const char* data, std::size_t size, const std::function<bool(std::size_t)>& ready,
                                      const std::string& what, std::uint64_t memory_budget);

}  // namespace velmora::live_set_internal
