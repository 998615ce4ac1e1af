// Locator URLs of media files. Other editors relink an exported file's media
// by these, and our own readers turn them back into paths by taking the URL's
// path component and percent-decoding it, so every character that a URL
// gives a meaning to must be escaped.

#include "velmora/aaf_dictionary/internal.hpp"

namespace velmora::aaf_dictionary_internal {
namespace {

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

bool is_absolute(std::string_view path, PathStyle style) {
  if (style == PathStyle::posix) return !path.empty() && path[0] == '/';
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const bool drive = path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_separator(path[2], style);
  const bool share = path.size() >= 2 && is_separator(path[0], style) && is_separator(path[1], style);
  return drive || share;
}

// RFC 3986's unreserved characters stand as they are; every other byte of
// a name (UTF-8 bytes included) is percent-encoded in upper-case hex. This is
// what uriparser's filename conversions write, which other editors read.
void append_escaped(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
}

// The names of `path` escaped and joined by "/". A Windows drive ("C:") is
// kept as it is.
std::string escaped_path(std::string_view path, PathStyle style, bool keep_drive) {
  std::string out;
  out.reserve(path.size() * 3);
  bool first = true;
  for (std::size_t begin = 0;;) {
    std::size_t end = begin;
    while (end < path.size() && !is_separator(path[end], style)) ++end;
    const std::string_view name = path.substr(begin, end - begin);
    if (first && keep_drive && name.size() == 2 && name[1] == ':') {
      out += name;
    } else {
      append_escaped(out, name);
    }
    first = false;
    if (end == path.size()) return out;
    out += '/';
    begin = end + 1;
  }
}

}  // namespace

std::string file_url(std::string_view path, PathStyle style) {
  if (!is_absolute(path, style)) return "file:" + escaped_path(path, style, false);
  if (style == PathStyle::posix) return "file://" + escaped_path(path, style, false);
  // A network share (\\server\share) keeps its server as the host.
  if (is_separator(path[0], style)) {
    const FileUrlParts parts = file_url_parts(path);
    if (parts.host.empty()) return "file:" + escaped_path(path, style, false);
    std::string url = "file://";
    append_escaped(url, parts.host);
    return url + escaped_path(parts.path, PathStyle::posix, false);
  }
  return "file:///" + escaped_path(path, style, true);
}

std::string file_url(std::string_view path) {
  // A set saved on Windows names its media "C:/..." wherever it is read, and
  // one saved on a Mac "/Users/...": each stays as written (on Windows the
  // latter is not put on the current drive); only a relative name is joined
  // to the current folder.
  if (is_windows_absolute(path)) return file_url(path, PathStyle::windows);
  const std::string absolute = absolute_media_path(path);
  // "//server/share/...": a network share keeps its host on every system.
  if (is_windows_absolute(absolute) || is_network_path(absolute)) return file_url(absolute, PathStyle::windows);
  return file_url(absolute, PathStyle::posix);
}

}  // namespace velmora::aaf_dictionary_internal
