// Output folders, and output files created exclusively: an existing file of
// the user's is never opened over, and a file left incomplete by a failure is
// removed.
#include <fmt/format.h>

#include "velmora/essences/detail.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora::essences_internal {

namespace fs = std::filesystem;

void create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    throw Error(fmt::format("Could not create the folder {}: {}", utf8(dir),
                            ec ? ec.message() : std::string("a file of that name is in the way")));
  }
}

std::optional<NewFile> NewFile::create(const fs::path& path) {
  try {
    std::optional<files::File> file = files::create_new_file(path);
    if (!file) return std::nullopt;
    return NewFile(std::move(*file));
  } catch (const files::Error& e) {
    throw Error(fmt::format("Could not create the file {}: {}", utf8(path), e.what()));
  }
}

void NewFile::write(std::span<const std::uint8_t> bytes) {
  try {
    file_.write(bytes);
  } catch (const files::Error& e) {
    throw Error(fmt::format("Could not write the file {}: {}", utf8(path()), e.what()));
  }
}

std::uint64_t NewFile::copy_from(const files::InputFile& from, std::uint64_t offset, std::uint64_t length) {
  try {
    return file_.copy_from(from, offset, length);
  } catch (const files::Error& e) {
    throw Error(fmt::format("Could not write the file {}: {}", utf8(path()), e.what()));
  }
}

void NewFile::commit() {
  const fs::path path = file_.path();
  try {
    file_.finish();
  } catch (const files::Error& e) {
    throw Error(fmt::format("Could not write the file {}: {}", utf8(path), e.what()));
  }
}

}  // namespace velmora::essences_internal
