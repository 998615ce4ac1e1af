// The running program's own file and its shared libraries, loaded at run
// time. A static library: the program that loads the others links this in,
// so it starts, and can say what is missing, when none of them is found.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace velmora::loader {

// A library could not be loaded. what() is the system loader's reason, which
// names the file that is missing or broken (the library itself, or one it
// needs).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The running program's own file, as the operating system knows it (never
// derived from the current folder or from how the program was started), or
// nullopt when the platform cannot tell.
std::optional<std::filesystem::path> executable_path();

// The folder that holds the shared libraries of the program `executable`:
// lib/ beside the program's bin/ folder on POSIX systems (the layout of the
// build folder and of an installation), the program's own folder on
// Windows, where a program's DLLs sit beside it.
std::filesystem::path library_folder(const std::filesystem::path& executable);

// A shared library loaded with everything it needs, every symbol bound at
// once (a library that cannot be completed fails here, not at a later
// call), its symbols visible to the libraries loaded after it, as if the
// program had been linked with it. It stays loaded until the process ends.
class Library {
 public:
  // Loads the library file at `path`. Throws Error.
  static Library open(const std::filesystem::path& path);

  // The function the library exports under the C name `name`, or nullptr.
  template <class Function>
  Function* function(const char* name) const {
    return reinterpret_cast<Function*>(symbol(name));
  }

 private:
  using Address = void (*)();
  explicit Library(void* handle) : handle_(handle) {}
  Address symbol(const char* name) const;
  void* handle_;
};

}  // namespace velmora::loader
