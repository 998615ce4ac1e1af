// The cancel token and locating and starting the media converter.
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {

namespace fs = std::filesystem;

std::shared_ptr<process::Process> CancelToken::proc() const {
  std::lock_guard lock(mutex_);
  return proc_;
}

void CancelToken::set_proc(std::shared_ptr<process::Process> p) {
  std::shared_ptr<process::Process> late;
  {
    std::lock_guard lock(mutex_);
    proc_ = std::move(p);
    // cancel() sets the flag before it takes the lock, so either it finds
    // this process stored or this test finds the flag set.
    if (cancelled_.load() && proc_) late = proc_;
  }
  if (late) late->terminate();
}

void CancelToken::cancel() noexcept {
  cancelled_.store(true);
  std::shared_ptr<process::Process> p;
  {
    std::lock_guard lock(mutex_);
    p = proc_;
  }
  // The process object refuses to signal a child it has already reaped, so a
  // run that ends between the read above and this request is left alone.
  if (p) p->terminate();
}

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
