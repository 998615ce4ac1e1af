// A clip's media file reference as every Live version records it, and the
// file it names on this machine.
//
// Live 11 and later keep `Path` (absolute, "/" separators also on Windows)
// and `RelativePath` as text. Live 8 to 10 keep the relative path as a list
// of `RelativePathElement Dir` folders ("" for the folder above), the file's
// `Name`, and the absolute location twice: as `Data`, on a Mac an alias
// record and on Windows the path in UTF-16, and as `SearchHint/PathHint`
// folders. `RelativePathType` says what the relative path starts from: 1
// the set's own folder, 3 the project folder (the one holding "Ableton
// Project Info"); the other types start from the libraries of the machine
// that saved the set.

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/utf8/utf8.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace fs = std::filesystem;
using live_set_internal::first_children;
using live_set_internal::value_of;

namespace {

std::optional<std::string> non_empty_value(pugi::xml_node el) {
  std::optional<std::string> text = value_of(el);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::string with_forward_slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a `Data` text: hex digits, wrapped over lines and indented.
std::vector<unsigned char> hex_bytes(std::string_view text) {
  std::vector<unsigned char> bytes;
  int high = -1;
  for (const char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<unsigned char>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

unsigned read_u16(const std::vector<unsigned char>& bytes, std::size_t at) {
  return (static_cast<unsigned>(bytes[at]) << 8) | bytes[at + 1];
}

// The absolute path in a Mac alias record: its tagged items follow a fixed
// part of 150 bytes (record version 2); item 0x12 holds the path below the
// volume, item 0x13 the volume's mount point ("/" for the start-up disk).
std::optional<std::string> alias_path(const std::vector<unsigned char>& bytes) {
  constexpr std::size_t kFixedPart = 150;
  if (bytes.size() < kFixedPart || read_u16(bytes, 6) != 2) return std::nullopt;
  std::optional<std::string> below, mount;
  for (std::size_t at = kFixedPart; at + 4 <= bytes.size();) {
    const unsigned tag = read_u16(bytes, at);
    const std::size_t length = read_u16(bytes, at + 2);
    if (tag == 0xFFFF || at + 4 + length > bytes.size()) break;
    const std::string item(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    if (tag == 0x12) below = item;
    if (tag == 0x13) mount = item;
    at += 4 + length + (length & 1);
  }
  if (!below || below->empty()) return std::nullopt;
  std::string path = mount.value_or("/");
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path + "/" + (below->front() == '/' ? below->substr(1) : *below);
}

// A Windows path stored as UTF-16 (little-endian), up to its terminator.
std::optional<std::string> utf16_path(const std::vector<unsigned char>& bytes) {
  std::string path;
  char16_t pending_high = 0;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const auto unit = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high = unit;
      continue;
    }
    char32_t cp = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (!pending_high) return std::nullopt;
      cp = 0x10000 + ((static_cast<char32_t>(pending_high) - 0xD800) << 10) + (unit - 0xDC00);
    } else if (pending_high) {
      return std::nullopt;
    }
    pending_high = 0;
    utf8::append(path, cp);
  }
  if (path.empty() || !is_windows_absolute(path)) return std::nullopt;
  return with_forward_slashes(path);
}

std::optional<std::string> data_path(pugi::xml_node data) {
  const std::vector<unsigned char> bytes = hex_bytes(data.text().get());
  if (bytes.size() < 4) return std::nullopt;
  // An alias record starts with its four-byte creator, zero for Live's.
  if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0) return alias_path(bytes);
  return utf16_path(bytes);
}

// The folders of a RelativePath or PathHint element.
std::vector<std::string> folders(pugi::xml_node list) {
  std::vector<std::string> dirs;
  for (pugi::xml_node e = list.child("RelativePathElement"); e; e = e.next_sibling("RelativePathElement")) {
    dirs.emplace_back(e.attribute("Dir").value());
  }
  return dirs;
}

// The search hint's folders and the file name, on the drive when the first
// folder names one ("C:"), else from the root.
std::optional<std::string> hint_path(pugi::xml_node search_hint, const std::string& name) {
  const std::vector<std::string> dirs = folders(search_hint.child("PathHint"));
  if (dirs.empty() || name.empty()) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const bool drive = i == 0 && dirs[i].size() == 2 && dirs[i][1] == ':';
    if (!drive) path += '/';
    path += dirs[i];
  }
  return path + "/" + name;
}

std::string final_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool regular_file(const std::string& path) {
#ifndef _WIN32
  // A drive path cannot name a file here; as a relative name it would.
  if (is_windows_absolute(path)) return false;
#endif
  std::error_code ec;
  return fs::is_regular_file(utf8::to_path(path), ec);
}

}  // namespace

FileReference read_file_reference(pugi::xml_node file_ref) {
  FileReference ref;
  if (!file_ref) return ref;
  const auto [path_el, relative_el, type_el, has_relative_el, name_el, data_el, hint_el] = first_children<7>(
      file_ref, {"Path", "RelativePath", "RelativePathType", "HasRelativePath", "Name", "Data", "SearchHint"});
  ref.name = non_empty_value(name_el).value_or("");

  if (std::optional<std::string> path = non_empty_value(path_el)) {
    ref.absolute = is_windows_absolute(*path) ? with_forward_slashes(*path) : *path;
  } else if (data_el) {
    ref.absolute = data_path(data_el);
  }
  if (!ref.absolute && hint_el) ref.absolute = hint_path(hint_el, ref.name);
  if (ref.name.empty() && ref.absolute) ref.name = final_name(*ref.absolute);

  const std::optional<std::string> type = value_of(type_el);
  if (type == "1") ref.relative_to = RelativeBase::set_folder;
  if (type == "3") ref.relative_to = RelativeBase::project_folder;
  if (relative_el.attribute("Value")) {
    ref.relative = non_empty_value(relative_el);
    if (ref.relative) ref.relative = with_forward_slashes(*ref.relative);
  } else if (relative_el && value_of(has_relative_el) != "false" && !ref.name.empty()) {
    std::string relative;
    for (const std::string& dir : folders(relative_el)) relative += (dir.empty() ? ".." : dir) + "/";
    ref.relative = relative + ref.name;
  }
  if (ref.name.empty() && ref.relative) ref.name = final_name(*ref.relative);
  if (!ref.relative) ref.relative_to = RelativeBase::none;
  return ref;
}

FileReference clip_file_reference(pugi::xml_node clip) {
  return read_file_reference(find_path(clip, ".//SampleRef/FileRef"));
}

MediaLocator::MediaLocator(std::optional<std::filesystem::path> set_path) {
  if (!set_path) return;
  std::error_code ec;
  set_folder_ = fs::absolute(*set_path, ec).lexically_normal().parent_path();
  if (ec) set_folder_ = set_path->parent_path();
}

const std::filesystem::path& MediaLocator::project_folder() {
  if (!project_folder_) {
    // The project is the nearest folder at or above the set that holds
    // Live's project information; a set outside any project is its own.
    project_folder_ = set_folder_;
    std::error_code ec;
    for (fs::path dir = *set_folder_; !dir.empty(); dir = dir.parent_path()) {
      if (fs::is_directory(dir / "Ableton Project Info", ec)) {
        project_folder_ = dir;
        break;
      }
      if (dir == dir.parent_path()) break;
    }
  }
  return *project_folder_;
}

std::optional<std::string> MediaLocator::locate(const FileReference& ref) {
  std::string key = ref.absolute.value_or("");
  key += '\0';
  key += ref.relative.value_or("");
  key += static_cast<char>('0' + static_cast<int>(ref.relative_to));
  if (auto it = found_.find(key); it != found_.end()) return it->second;

  std::optional<std::string> beside;
  if (set_folder_ && ref.relative && ref.relative_to != RelativeBase::none) {
    const fs::path& base = ref.relative_to == RelativeBase::set_folder ? *set_folder_ : project_folder();
    beside = absolute_media_path(utf8::from_path(base / utf8::to_path(*ref.relative)));
  }
  std::optional<std::string> result;
  if (ref.absolute && regular_file(*ref.absolute)) {
    result = ref.absolute;
  } else if (beside && regular_file(*beside)) {
    // Where Live looks when the project has moved: the file at its place
    // relative to the set.
    result = beside;
  } else {
    result = ref.absolute ? ref.absolute : beside;
  }
  found_.emplace(std::move(key), result);
  return result;
}

}  // namespace velmora
