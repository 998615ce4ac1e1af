// Locating and starting the media converter.
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace essences_internal {

namespace {

#ifdef _WIN32
constexpr const char* PROGRAM = "ffmpeg.exe";
#else
constexpr const char* PROGRAM = "ffmpeg";
#endif

}  // namespace

process::Options proc_kw() {
  process::Options options;  // standard input is always the null device
#ifdef _WIN32
  options.windows_creation_flags = process::CREATE_NO_WINDOW;
#endif
  return options;
}

std::optional<fs::path> resource_dir_of(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      contents.parent_path().extension() != ".app") {
    return std::nullopt;
  }
  return contents / "Resources";
}

std::optional<fs::path> find_ffmpeg_in(const std::optional<fs::path>& resource_dir,
                                       const std::optional<fs::path>& program_dir) {
  for (const auto* dir : {&resource_dir, &program_dir}) {
    if (!*dir || (*dir)->empty()) continue;
    const fs::path candidate = **dir / PROGRAM;
    if (process::is_executable_file(candidate)) return candidate;
  }
  return process::find_in_search_path("ffmpeg");
}

}  // namespace essences_internal

std::optional<fs::path> find_ffmpeg() {
  // The program's folder comes from the operating system: the path the
  // program was started by (argv[0]) is relative to whatever folder the user
  // stood in, and a file named ffmpeg there must not run.
  const std::optional<fs::path> exe = process::executable_path();
  std::optional<fs::path> resources, program_dir;
  if (exe) {
    resources = essences_internal::resource_dir_of(*exe);
    program_dir = exe->parent_path();
  }
  return essences_internal::find_ffmpeg_in(resources, program_dir);
}

}  // namespace velmora
