// What both platforms build the same way from their own halves.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs/fs.hpp"
#include "platform/fs/fs_halves.hpp"
#include "platform/utf8/utf8.hpp"

namespace velmora::files {

namespace fs = std::filesystem;

std::string read_input(const fs::path& path) {
  const InputFile file = open_input(path);
  std::string content(static_cast<std::size_t>(file.size()), '\0');
  content.resize(file.read_at(0, std::span(reinterpret_cast<std::uint8_t*>(content.data()), content.size())));
  // A file that grew meanwhile is read to its end.
  std::uint8_t more[65536];
  for (std::size_t n; (n = file.read_at(content.size(), more)) > 0;) {
    content.append(reinterpret_cast<const char*>(more), n);
  }
  return content;
}

void replace_file(const fs::path& target, std::string_view content) {
  replace_file(target, [&](File& f) { f.write(content); });
}

std::optional<std::string> file_in_place_of_folder(const fs::path& folder) {
  std::error_code look;
  for (fs::path at = folder.empty() ? fs::path(".") : folder;; at = at.parent_path()) {
    const fs::file_status st = fs::status(at, look);
    if (fs::exists(st)) {
      if (fs::is_directory(st)) return std::nullopt;
      // Appended, not "'" + ...: GCC 12 warns of a false overlap there.
      std::string said = "'";
      said += utf8::printable_path(at);
      said += "' is a file, not a folder";
      return said;
    }
    if (!at.has_relative_path() || at.parent_path() == at || at.parent_path().empty()) return std::nullopt;
  }
}

std::string folder_refusal(const fs::path& folder, std::error_code ec) {
  if (std::optional<std::string> file = file_in_place_of_folder(folder)) return *std::move(file);
  const bool read_only = ec == std::errc::read_only_file_system;
  const bool denied = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
  if (!read_only && !denied) return ec.message();
  // The folders that do not exist yet did not refuse anything: the one that
  // did is the nearest that exists.
  fs::path refusing = folder.empty() ? fs::path(".") : folder;
  std::error_code look;
  while (refusing.has_relative_path() && !fs::is_directory(refusing, look)) {
    const fs::path above = refusing.parent_path();
    if (above == refusing || above.empty()) break;
    refusing = above;
  }
  const std::string named = "the folder '" + utf8::printable_path(refusing) + "'";
  if (read_only) return named + " is on a read-only file system";
  return named + " may not be written (" + ec.message() + ")";
}

void create_folders(const fs::path& folder) {
  std::error_code ec, look;
  fs::create_directories(folder, ec);
  if (fs::is_directory(folder, look)) return;
  if (fs::exists(fs::symlink_status(folder, look))) throw Error("a file of that name is in the way");
  throw Error(ec ? folder_refusal(folder, ec) : "it could not be made");
}

std::optional<std::string> unportable_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.back() == ' ') return "Windows drops the space at the end of a file name";
  if (name.back() == '.') return "Windows drops the dot at the end of a file name";
  // The device is named by what stands before the first dot, spaces at its
  // end dropped ("con .aaf" is CON too).
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string device;
  for (const char c : stem) device += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  bool reserved = std::find(plain.begin(), plain.end(), device) != plain.end();
  if (device.size() == 4 && (device.starts_with("COM") || device.starts_with("LPT"))) {
    reserved = device[3] >= '1' && device[3] <= '9';
  }
  if (!reserved) return std::nullopt;
  return "Windows keeps the name " + device + " for a device, whatever the extension";
}

namespace detail {

bool put_in_place(const fs::path& temp, const fs::path& target) {
  try {
    list_placed(temp, target);
    if (rename_new(temp, target)) return true;
  } catch (const Error&) {
    remove_quietly(temp);
    throw;
  }
  remove_quietly(temp);
  return false;
}

}  // namespace detail

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)), finished_(other.finished_), placed_(other.placed_) {
  other.placed_ = true;  // the moved-from one has nothing left to remove
}

PendingFile::~PendingFile() {
  // Unfinished, the File removes itself.
  if (finished_ && !placed_) detail::remove_quietly(file_.path());
}

bool PendingFile::place(const fs::path& target) {
  if (!finished_) {
    file_.finish();  // removes the file when it fails
    finished_ = true;
  }
  try {
    detail::list_placed(file_.path(), target);
    if (!detail::rename_new(file_.path(), target)) return false;
  } catch (const Error&) {
    detail::remove_quietly(file_.path());
    placed_ = true;
    throw;
  }
  placed_ = true;
  detail::sync_renamed(target);
  return true;
}

}  // namespace velmora::files
