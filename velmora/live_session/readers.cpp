// The input dispatcher: hands each request to the reader of the input's kind.
#include <algorithm>
#include <string>

#include "platform/utf8/utf8.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/live_session/internal.hpp"
#include "velmora/live_session/live_session.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"

namespace velmora {
namespace {

enum class InputKind { aaf, premiere_xml, fcpxml_document, fcpxml_bundle };

InputKind kind_of(const std::filesystem::path& input) {
  std::string text = utf8::from_path(input);
  // A bundle chosen as a folder may come with a trailing separator.
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  std::string lower = ascii_lower(text);
  auto ends_with = [&](std::string_view ext) { return lower.ends_with(ext); };
  if (ends_with(".xml")) return InputKind::premiere_xml;
  if (ends_with(".fcpxml")) return InputKind::fcpxml_document;
  if (ends_with(".fcpxmld")) return InputKind::fcpxml_bundle;
  return InputKind::aaf;
}

bool is_fcpxml(InputKind k) { return k == InputKind::fcpxml_document || k == InputKind::fcpxml_bundle; }

class FileReaders final : public InputReaders {
 public:
  ImportedTimeline read_timeline(const std::filesystem::path& input) const override {
    const InputKind k = kind_of(input);
    if (k == InputKind::premiere_xml) {
      Fcp7Timeline timeline = read_fcp7_timeline(input);
      return ImportedTimeline{std::move(timeline.tracks), std::move(timeline.notes), timeline.origin};
    }
    if (is_fcpxml(k)) {
      ImportedTimeline timeline;
      timeline.tracks = read_fcpxml_timeline(input, &timeline.notes);
      timeline.origin = read_fcpxml_origin(input);
      return timeline;
    }
    return at_boundary([&] {
      const aaf::File file = aaf::File::open(input);
      ImportedTimeline timeline;
      timeline.tracks = read_aaf_timeline(file, &timeline.notes);
      timeline.origin = read_aaf_origin(file);
      return timeline;
    });
  }

  std::vector<TimelineMarker> read_markers(const std::filesystem::path& input) const override {
    const InputKind k = kind_of(input);
    if (k == InputKind::premiere_xml) return read_fcp7_markers(input);
    if (is_fcpxml(k)) return read_fcpxml_markers(input);
    return read_aaf_markers(input);
  }

  std::vector<TimelineClip> read_video(const std::filesystem::path& input) const override {
    const InputKind k = kind_of(input);
    if (k == InputKind::premiere_xml) return read_fcp7_video(input);
    if (is_fcpxml(k)) return read_fcpxml_video(input);
    return read_aaf_video(input);
  }

  std::optional<ColorData> read_colors(const std::filesystem::path& input) const override {
    if (kind_of(input) != InputKind::aaf) return std::nullopt;
    return read_colors_comment(input);
  }

  EmbeddedEssences extract_embedded(const std::filesystem::path& input,
                                    const std::filesystem::path& folder) const override {
    if (kind_of(input) != InputKind::aaf) return {};
    return extract_embedded_essences(input, folder);
  }

  // Opening a large AAF file is a good part of reading it.
  ImportedInput read_import(const std::filesystem::path& input, const std::filesystem::path& folder, bool video,
                            bool colors, bool markers) const override {
    if (kind_of(input) != InputKind::aaf) return InputReaders::read_import(input, folder, video, colors, markers);
    const aaf::File file = aaf::File::open(input);
    ImportedInput in;
    AafTimeline timeline = read_aaf_timeline_details(file, &in.timeline.notes);
    in.timeline.tracks = std::move(timeline.tracks);
    in.timeline.origin = read_aaf_origin(file);
    in.producer = std::move(timeline.producer);
    in.muted_clips = timeline.muted_clips;
    if (video) in.video = read_aaf_video(file);
    if (colors) in.colors = read_colors_comment(file);
    in.embedded = extract_embedded_essences(file, folder);
    if (markers) in.markers = read_aaf_markers(file);
    return in;
  }
};

}  // namespace

ImportedInput InputReaders::read_import(const std::filesystem::path& input, const std::filesystem::path& folder,
                                        bool video, bool colors, bool markers) const {
  ImportedInput in;
  in.timeline = read_timeline(input);
  if (video) in.video = read_video(input);
  if (colors) in.colors = read_colors(input);
  in.embedded = extract_embedded(input, folder);
  if (markers) in.markers = read_markers(input);
  return in;
}

namespace readers {

std::string kind(const std::filesystem::path& input) {
  switch (kind_of(input)) {
    case InputKind::aaf: return "aaf";
    case InputKind::premiere_xml: return "xml";
    case InputKind::fcpxml_document:
    case InputKind::fcpxml_bundle: return "fcpxml";
  }
  return "aaf";
}

std::string source_label(const std::filesystem::path& input) {
  switch (kind_of(input)) {
    case InputKind::aaf: return "AAF composition";
    case InputKind::premiere_xml: return "Premiere / Final Cut Pro 7 XML";
    case InputKind::fcpxml_document: return "FCPXML document";
    case InputKind::fcpxml_bundle: return "FCPXML bundle";
  }
  return "AAF composition";
}

const InputReaders& dispatcher() {
  static const FileReaders instance;
  return instance;
}

ImportedTimeline read_timeline(const std::filesystem::path& input) { return dispatcher().read_timeline(input); }
std::vector<TimelineMarker> read_markers(const std::filesystem::path& input) {
  return dispatcher().read_markers(input);
}
std::vector<TimelineClip> read_video(const std::filesystem::path& input) { return dispatcher().read_video(input); }
std::optional<ColorData> read_colors(const std::filesystem::path& input) { return dispatcher().read_colors(input); }
EmbeddedEssences extract_embedded(const std::filesystem::path& input, const std::filesystem::path& folder) {
  return dispatcher().extract_embedded(input, folder);
}

}  // namespace readers
}  // namespace velmora
