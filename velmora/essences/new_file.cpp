// Output folders, and output files written under a temporary name and put
// in place whole: an existing file of the user's is never written over, and
// a file left incomplete by a failure or a kill never has a media file's
// name.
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

NewFile NewFile::create(const fs::path& target) {
  try {
    return NewFile(files::PendingFile::create(target.parent_path()), target);
  } catch (const files::Error& e) {
    throw Error(fmt::format("Could not create the file {}: {}", utf8(target), e.what()));
  }
}

void NewFile::write(std::span<const std::uint8_t> bytes) {
  try {
    pending_.file().write(bytes);
  } catch (const files::Error& e) {
    throw Error(fmt::format("Could not write the file {}: {}", utf8(target_), e.what()));
  }
}

std::uint64_t NewFile::copy_from(const files::InputFile& from, std::uint64_t offset, std::uint64_t length) {
  try {
    return pending_.file().copy_from(from, offset, length);
  } catch (const files::Error& e) {
    throw Error(fmt::format("Could not write the file {}: {}", utf8(target_), e.what()));
  }
}

fs::path NewFile::commit(const std::function<fs::path()>& next_name) {
  try {
    while (!pending_.place(target_)) target_ = next_name();
  } catch (const files::Error& e) {
    throw Error(fmt::format("Could not write the file {}: {}", utf8(target_), e.what()));
  }
  return target_;
}

}  // namespace velmora::essences_internal
