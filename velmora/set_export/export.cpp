// The export's entry and its stages.
#include <filesystem>

#include "velmora/set_export/internal.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {

ExportResult set_export(const std::filesystem::path&, const std::filesystem::path&, std::optional<double>,
                        std::optional<Features>, std::optional<std::string>, std::optional<std::string>, bool) {
  throw Error("Export to AAF is not available yet.");
}

std::filesystem::path _unique_dir(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
  for (int n = 2;; ++n) {
    std::filesystem::path candidate = path;
    candidate += std::string(" ").append(std::to_string(n));
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace velmora
