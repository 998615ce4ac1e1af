// Frame rates and file URLs of the interchange XML, and its parsing.

#include <cstdio>

#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
#include "velmora/premiere_xml/internal.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"
#include "velmora/xml_walk/xml_walk.hpp"

namespace velmora {

PremiereXmlMalformed::PremiereXmlMalformed(const std::filesystem::path& file, std::string detail)
    : FatalInputError(printable_path(file) + ": " + PREMIERE_XML_MALFORMED), detail_(std::move(detail)) {}

namespace premiere_xml_internal {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}


std::string_view child_text(pugi::xml_node node, const char* name) { return node.child(name).child_value(); }

std::int64_t whole_frames(pugi::xml_node owner, const char* name, std::int64_t when_empty) {
  const std::string_view text = child_text(owner, name);
  if (trim(text).empty()) return when_empty;
  if (const auto value = parse_whole(text)) return *value;
  // Hiero writes whole frame numbers with a zero fraction ("0.0").
  const std::string_view t = trim(text);
  if (const auto dot = t.find('.'); dot != std::string_view::npos && dot > 0 &&
                                    t.find_first_not_of('0', dot + 1) == std::string_view::npos) {
    if (const auto value = parse_whole(t.substr(0, dot)); value && t[dot - 1] >= '0' && t[dot - 1] <= '9') {
      return *value;
    }
  }
  const char* id = owner.attribute("id").value();
  throw PremiereXmlNumberError(std::string("The XML has a <") + owner.name() + ">" +
                               (*id ? std::string(" (") + id + ")" : std::string()) + " whose <" + name +
                               "> is not a whole number of frames: \"" + std::string(trim(text)) + "\".");
}

}  // namespace premiere_xml_internal

using namespace premiere_xml_internal;

Rational _fps_fraction(std::int64_t timebase, bool ntsc) {
  if (ntsc) return Rational(to_mpz(timebase) * 1000, mpz_class(1001));
  return Rational(timebase);
}

Rational _seq_fps(pugi::xml_node seq) {
  const pugi::xml_node rate = seq.child("rate");
  if (!rate) return Rational(25);
  const std::int64_t timebase = whole_frames(rate, "timebase", 25);
  if (timebase <= 0) {
    // A rate of zero frames a second would divide every time by zero.
    throw PremiereXmlNumberError("The XML sequence's <timebase> is not a positive whole number: \"" +
                                 std::string(trim(child_text(rate, "timebase"))) + "\".");
  }
  // Re-indented files carry the flag with blanks around it; read it trimmed
  // or a 29.97 sequence would run 0.1 % off.
  const bool ntsc = ascii_lower(trim(child_text(rate, "ntsc"))) == "true";
  return _fps_fraction(timebase, ntsc);
}

std::optional<TimelineOrigin> _seq_origin(pugi::xml_node seq) {
  const pugi::xml_node tc = seq.child("timecode");
  try {
    // Without a timecode the sequence still has its rate; its timeline
    // counts from 00:00:00:00.
    if (!tc) {
      const std::optional<TimecodeRate> rate = timecode_rate(_seq_fps(seq), false);
      if (!rate) return std::nullopt;
      return TimelineOrigin{*rate, 0};
    }
    const bool drop = ascii_lower(trim(child_text(tc, "displayformat"))) == "df";
    const std::optional<TimecodeRate> rate = timecode_rate(_seq_fps(tc.child("rate") ? tc : seq), drop);
    if (!rate) return std::nullopt;
    const std::optional<std::int64_t> frame = parse_whole(child_text(tc, "frame"));
    if (frame && *frame >= 0) return TimelineOrigin{*rate, *frame};
    if (const std::optional<std::int64_t> labelled = timecode_frame(child_text(tc, "string"), *rate)) {
      return TimelineOrigin{*rate, *labelled};
    }
    return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
}

pugi::xml_node _first_sequence(pugi::xml_node root) {
  if (std::string_view(root.name()) == "sequence") return root;
  const pugi::xml_node seq = find_path(root, ".//sequence");
  if (!seq) throw FatalInputError("No <sequence> found in the XML.");
  return seq;
}

std::optional<std::string> _path_from_url(std::optional<std::string_view> pathurl) {
  if (!pathurl) return std::nullopt;
  const std::string_view url = trim(*pathurl);
  if (url.empty()) return std::nullopt;
  // Split as the generic URL syntax does: scheme, then "//" authority.
  std::string_view rest = url;
  const auto stop = rest.find_first_of(":/?#");
  if (stop != std::string_view::npos && stop > 0 && rest[stop] == ':') rest.remove_prefix(stop + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  const std::string_view path_part = rest.substr(0, rest.find_first_of("?#"));
  if (path_part.empty()) return std::string(url);
  // Premiere on Windows writes "file://localhost/D:/..." and a share's
  // server as the host; both stay so on every system.
  std::string path = locator_url_to_path(url);
  if (path.empty()) return std::nullopt;
  return path;
}

std::string _url_from_path(const std::filesystem::path& path) {
  // A drive path from a set saved on Windows stays on its drive, and a
  // network path names its server as the URL's host.
  FileUrlParts parts = file_url_parts(absolute_media_path(utf8::from_path(path)));
  if (parts.path.empty() || parts.path.front() != '/') parts.path.insert(parts.path.begin(), '/');
  std::string url = "file://";
  for (const char c : parts.host.empty() ? std::string("localhost") + parts.path : parts.host + parts.path) {
    const auto b = static_cast<unsigned char>(c);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '_' ||
                      c == '.' || c == '-' || c == '~' || c == '/';
    if (keep) {
      url += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned>(b));
      url += hex;
    }
  }
  return url;
}

pugi::xml_document load_fcp7_xml(const std::filesystem::path& path) {
  pugi::xml_document doc;
  // Without parse_doctype the DOCTYPE, internal subset included, is skipped
  // unread: nothing is fetched and declared entities stay unexpanded; only
  // the five predefined entities and character references are decoded.
  const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  // Read the one way users' files are read: a folder, a FIFO or a device
  // is refused at once instead of being waited on or read without end.
  std::string content;
  try {
    content = files::read_input(path);
  } catch (const files::InputError& e) {
    throw FatalInputError("Cannot read the XML file " + printable_path(path) + ": " + e.what() + ".");
  }
  const pugi::xml_parse_result result = doc.load_buffer(content.data(), content.size(), options, pugi::encoding_auto);
  if (result.status == pugi::status_out_of_memory) {
    throw FatalInputError("Cannot read the XML file " + printable_path(path) + ": " + result.description() + ".");
  }
  if (!result) {
    throw PremiereXmlMalformed(path, std::string(result.description()) + " at byte " + std::to_string(result.offset));
  }
  if (!doc.document_element()) throw PremiereXmlMalformed(path, "no element found");
  return doc;
}

}  // namespace velmora
