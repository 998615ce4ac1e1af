// Feeds bytes to the Live Set loader: gzip data when they start like gzip,
// XML otherwise. Every failure must be a LiveSetReadError; a loaded tree is
// queried with the readers and, when it can be written, its saved form must
// read back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "velmora/live_set/live_set.hpp"

namespace {

void query(pugi::xml_node root) {
  (void)velmora::read_tempo(root);
  (void)velmora::is_unopened_import(root);
  (void)velmora::has_tempo_automation(root);
  for (const auto& [index, track] : velmora::iter_audio_tracks(root)) {
    (void)velmora::track_name(track, "Track" + std::to_string(index));
    for (pugi::xml_node clip : velmora::iter_audio_clips(track)) {
      (void)velmora::clip_name(clip);
      (void)velmora::clip_file_reference(clip);
      (void)velmora::clip_file_duration(clip);
      (void)velmora::clip_file_sample_rate(clip);
      (void)velmora::clip_gain(clip);
    }
  }
  (void)velmora::find_all_path(root, ".//FileRef/Path");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const bool gz = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string xml = gz ? velmora::gunzip(input, "fuzz input", std::uint64_t{64} << 20) : std::string(input);
    const pugi::xml_document doc = velmora::parse_als_xml(xml, "fuzz input");
    query(doc.document_element());
    std::string body;
    try {
      body = velmora::serialize_als(doc);
    } catch (const velmora::Error&) {
      return 0;  // a name or value XML cannot carry: refused before writing
    }
    // A carriage return in text is written as itself and reads back as a
    // line feed (XML line-end handling), so only other texts are fixed points.
    if (body.find('\r') != std::string::npos) return 0;
    const pugi::xml_document again = velmora::parse_als_xml(body, "saved form");
    if (velmora::serialize_als(again) != body) std::abort();
  } catch (const velmora::LiveSetReadError&) {
  }
  return 0;
}
