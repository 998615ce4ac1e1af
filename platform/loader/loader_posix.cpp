// POSIX: dlopen, and the program's own file from /proc (Linux) or dyld
// (macOS).
#include "platform/loader/loader.hpp"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#endif

namespace velmora::loader {

std::optional<std::filesystem::path> executable_path() {
#if defined(__linux__)
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  buffer.resize(std::strlen(buffer.c_str()));
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(buffer, ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
#else
  return std::nullopt;
#endif
}

std::filesystem::path library_folder(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / "lib";
}

Library Library::open(const std::filesystem::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* reason = ::dlerror();
    throw Error(reason ? reason : path.string() + ": cannot be loaded");
  }
  return Library(handle);
}

Library::Address Library::symbol(const char* name) const {
  // POSIX guarantees that a function's address survives the round trip
  // through dlsym's object pointer.
  return reinterpret_cast<Address>(::dlsym(handle_, name));
}

}  // namespace velmora::loader
