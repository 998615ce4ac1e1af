// Locator URLs of media files. Other editors relink an exported file's media
// by these, and our own readers turn them back into paths by taking the URL's
// path component and percent-decoding it, so every character that a URL
// gives a meaning to must be escaped.

#include <filesystem>
#include <system_error>
#include <vector>

#include <uriparser/Uri.h>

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

// uriparser needs room for "file:///" and three characters per byte.
std::string converted(const std::string& path, int (*convert)(const char*, char*)) {
  std::vector<char> out(8 + 3 * path.size() + 1);
  if (convert(path.c_str(), out.data()) != URI_SUCCESS) {
    throw Error("The media path \"" + path + "\" cannot be written as a file URL.");
  }
  return out.data();
}

}  // namespace

std::string file_url(std::string_view path, PathStyle style) {
  std::string text(path);
  if (style == PathStyle::windows) {
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
    if (is_absolute(path, style)) return converted(text, uriWindowsFilenameToUriStringA);
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  } else if (is_absolute(path, style)) {
    return converted(text, uriUnixFilenameToUriStringA);
  }
  // A relative path: the POSIX conversion escapes it and keeps its "/".
  return "file:" + converted(text, uriUnixFilenameToUriStringA);
}

std::string file_url(std::string_view path) {
  // A set saved on Windows names its media "C:/..." wherever it is read:
  // the drive path is absolute, not a name below the current folder.
  if (is_windows_absolute(path)) return file_url(path, PathStyle::windows);
  std::u8string utf8(path.begin(), path.end());
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(utf8), error);
  std::string text(path);
  if (!error) {
    const std::u8string made = absolute.u8string();
    text.assign(made.begin(), made.end());
  }
#ifdef _WIN32
  return file_url(text, PathStyle::windows);
#else
  return file_url(text, PathStyle::posix);
#endif
}

}  // namespace velmora::aaf_dictionary_internal
