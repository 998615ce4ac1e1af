// Feeds bytes to the validator: gzip data when they start like gzip, XML
// otherwise, parsed as a Live Set and checked by every rule, as a set just
// built (with the first audio track exempt) and as one from elsewhere. The
// rules never fail; only reading may, with a LiveSetReadError.
#include <cstdint>
#include <string>

#include "velmora/live_set/live_set.hpp"
#include "velmora/validate/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const bool gz = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string xml = gz ? velmora::gunzip(input, "fuzz input", std::uint64_t{64} << 20) : std::string(input);
    const pugi::xml_document doc = velmora::parse_als_xml(xml, "fuzz input", std::uint64_t{512} << 20);
    (void)velmora::validate_tree(doc.document_element());
    (void)velmora::validate_tree(doc.document_element(), true, {0});
  } catch (const velmora::LiveSetReadError&) {
  }
  return 0;
}
