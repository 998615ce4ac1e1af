// What both platforms build the same way from their own halves.
#include <cstdint>
#include <span>
#include <string>

#include "platform/fs/fs.hpp"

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

}  // namespace velmora::files
