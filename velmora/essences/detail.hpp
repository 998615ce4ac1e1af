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

namespace velmora::internal {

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
inline std::string utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
#else
  return path.string();
#endif
}

}  // namespace velmora::internal
