// The converters the command line calls, one per direction.
#pragma once

#include <span>
#include <string_view>

#include "velmora/cli/cli.hpp"

namespace velmora::cli_internal {

// The frame-rate keys --fps accepts, in the order the help lists them.
std::span<const std::string_view> fps_choices();

// Writes the AAF composition of args.als to args.aaf.
void export_aaf(const CliArgs& args, const Features& features);

// Builds the new Live Set args.out_als from the timeline args.aaf.
void import_timeline(const CliArgs& args, const Features& features);

}  // namespace velmora::cli_internal
