// Locator URLs to file-system paths. Producers write these URLs loosely (raw
// spaces and non-ASCII letters appear beside percent-escapes), so the URL is
// split by the generic syntax's own pattern, which accepts any text, instead
// of being validated.

#include <cstdint>

#include "platform/utf8/utf8.hpp"
#include "velmora/timeline/internal.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {
namespace timeline_internal {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UrlParts split_url(std::string_view url) {
  // scheme ":" only when at least one character precedes the first of ":/?#".
  UrlParts parts;
  std::string_view rest = url;
  const auto stop = rest.find_first_of(":/?#");
  if (stop != std::string_view::npos && stop > 0 && rest[stop] == ':') {
    parts.scheme = rest.substr(0, stop);
    rest.remove_prefix(stop + 1);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    parts.authority = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  parts.path = rest.substr(0, rest.find_first_of("?#"));
  return parts;
}

std::string percent_decode_utf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  std::string out;
  out.reserve(bytes.size());
  utf8::decode_each(bytes, utf8::OnInvalid::replace, [&](char32_t cp) { utf8::append(out, cp); });
  return out;
}

std::string url_to_path(std::string_view url, PathStyle style) {
  const UrlParts parts = split_url(url);
  std::string path = percent_decode_utf8(parts.path);
  if (path.empty()) return path;
  // A server's name and a drive letter mean the same on every system: a
  // timeline made on Windows names its media that way wherever it is read.
  const std::string host = percent_decode_utf8(parts.authority);
  if (!host.empty() && ascii_lower(host) != "localhost") return path_from_file_url(host, path);
  if (style == PathStyle::windows && path.size() > 2 && path[0] == '/' && path[1] == '/') {
    // Four or more slashes: a network share with an empty host.
    while (path.size() > 2 && path[2] == '/') path.erase(0, 1);
    return path;
  }
  while (path.size() >= 2 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
  return path_from_file_url(host, path);
}

}  // namespace timeline_internal

std::string locator_url_to_path(std::string_view url) {
#ifdef _WIN32
  return timeline_internal::url_to_path(url, timeline_internal::PathStyle::windows);
#else
  return timeline_internal::url_to_path(url, timeline_internal::PathStyle::posix);
#endif
}

}  // namespace velmora
