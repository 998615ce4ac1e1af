// Media paths as sets and timelines from other machines write them.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/utf8/utf8.hpp"
#include "velmora/core/core.hpp"

namespace velmora {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "C:" alone or followed by a separator.
bool starts_with_drive(std::string_view path) {
  return path.size() >= 2 && is_letter(path[0]) && path[1] == ':' && (path.size() == 2 || is_separator(path[2]));
}

std::string with_forward_slashes(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// "." and ".." resolved among the components after `prefix` ("C:" or
// "//host"); a ".." at the top stays at the top, as at a drive's root.
std::string normal_below(const std::string& prefix, std::string_view rest) {
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = prefix;
  for (const std::string_view part : parts) {
    out += '/';
    out += part;
  }
  if (parts.empty()) out += '/';
  return out;
}

}  // namespace

bool is_windows_absolute(std::string_view path) {
  if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) return true;
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

std::string absolute_media_path(std::string_view path) {
  std::string text(path);
  if (is_windows_absolute(path)) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    if (text[1] == ':') return normal_below(text.substr(0, 2), std::string_view(text).substr(2));
  }
  // "//host/share/...": the host names the root; the lexical rules of the
  // file system library would fold the two slashes into one.
  if (text.size() > 2 && text[0] == '/' && text[1] == '/' && text[2] != '/') {
    const std::size_t host_end = text.find('/', 2);
    if (host_end == std::string::npos) return text;
    return normal_below(text.substr(0, host_end), std::string_view(text).substr(host_end));
  }
  // A POSIX-absolute path (a Mac's "/Users/...") stays as written: on
  // Windows it is not put on the current folder's drive.
  if (!text.empty() && text[0] == '/') return normal_below("", text);
  // A relative one is joined to the current folder as text: the library's
  // own joining would read "C:x.wav" on Windows as a path on drive C.
  std::error_code ec;
  const std::string here = utf8::generic_from_path(std::filesystem::current_path(ec));
  if (ec || here.empty()) return utf8::generic_from_path(utf8::to_path(text).lexically_normal());
  const std::string joined = here.ends_with('/') ? here + text : here + "/" + text;
  return utf8::generic_from_path(utf8::to_path(joined).lexically_normal());
}

bool is_network_path(std::string_view path) {
  return path.size() > 2 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]);
}

std::string generic_media_path(const std::filesystem::path& path) {
  std::string text = utf8::generic_from_path(path);
  // Only the slash the library folded away is put back: a POSIX system
  // leaves "\\server\share" as it is.
  if (is_network_path(utf8::from_path(path)) && text.size() > 1 && text[0] == '/' && text[1] != '/') {
    text.insert(text.begin(), '/');
  }
  return text;
}

FileUrlParts file_url_parts(std::string_view path) {
  if (is_network_path(path)) {
    const std::string text = with_forward_slashes(path);
    const std::size_t host_end = text.find('/', 2);
    if (host_end == std::string::npos) return {text.substr(2), ""};
    return {text.substr(2, host_end - 2), text.substr(host_end)};
  }
  if (starts_with_drive(path)) {
    std::string text = with_forward_slashes(path);
    text.insert(text.begin(), '/');
    return {"", std::move(text)};
  }
  return {"", std::string(path)};
}

std::string path_from_file_url(std::string_view host, std::string_view path) {
  if (!host.empty() && ascii_lower(host) != "localhost") {
    std::string out = "//";
    out += host;
    // The share's names follow the server's after one slash, however many
    // the URL's path begins with.
    const std::size_t names = path.find_first_not_of('/');
    if (names != std::string_view::npos) {
      out += '/';
      out += path.substr(names);
    }
    return out;
  }
  if (path.size() >= 3 && path[0] == '/' && starts_with_drive(path.substr(1))) return std::string(path.substr(1));
  return std::string(path);
}

}  // namespace velmora
