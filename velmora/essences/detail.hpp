// Private to the essences library: paths handed to libsndfile and to the
// converter's argument list. Narrow paths are UTF-8 everywhere but Windows,
// where they are the ANSI code page; there the wide or UTF-8 forms are used.
#pragma once

#ifdef _WIN32
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8/utf8.hpp"

namespace velmora::essences_internal {

// The header facts of a sound file libsndfile can read, or nullopt.
inline std::optional<SF_INFO> sound_file_info(const std::filesystem::path& path) {
  SF_INFO info{};
#ifdef _WIN32
  SNDFILE* file = sf_wchar_open(path.c_str(), SFM_READ, &info);
#else
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
#endif
  if (!file) return std::nullopt;
  sf_close(file);
  return info;
}

// A path as UTF-8 text: an argument of a child process, a name in a line.
inline std::string utf8(const std::filesystem::path& path) { return ::velmora::utf8::from_path(path); }

// A path from UTF-8 text (a file name made from an AAF name).
inline std::filesystem::path path_from_utf8(std::string_view text) { return ::velmora::utf8::to_path(text); }

// Creates `dir` with its missing parents (an existing folder is fine);
// throws Error with a sentence when it cannot.
void create_folder(const std::filesystem::path& dir);

}  // namespace velmora::essences_internal
