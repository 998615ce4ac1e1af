// The converters the command line calls, one per direction.
#pragma once

#include "velmora/cli/cli.hpp"

namespace velmora::cli_internal {

// Writes the AAF composition of args.als to args.aaf.
void export_aaf(const CliArgs& args, const Features& features);

// Builds the new Live Set args.out_als from the timeline args.aaf.
void import_timeline(const CliArgs& args, const Features& features);

}  // namespace velmora::cli_internal
