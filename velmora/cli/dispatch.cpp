#include "velmora/cli/dispatch.hpp"

#include <array>

namespace velmora::cli_internal {

namespace {
constexpr std::array<std::string_view, 8> FPS = {"23.976", "24", "25", "29.97df", "30", "60", "120", "none"};
}

std::span<const std::string_view> fps_choices() { return FPS; }

void export_aaf(const CliArgs&, const Features&) { throw Error("The AAF export is not available in this build."); }

void import_timeline(const CliArgs&, const Features&) {
  throw Error("The timeline import is not available in this build.");
}

}  // namespace velmora::cli_internal
