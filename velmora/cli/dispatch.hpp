// The converters the command line calls, one per direction.
#pragma once

#include <string_view>

#include "velmora/cli/cli.hpp"

namespace velmora::cli_internal {

// Writes the AAF composition of args.als to args.out.
void export_aaf(const CliArgs& args);

// Writes args.als to args.out as Premiere XML (`fmt` "premiere-xml") or
// FCPXML ("fcpxml"; a bundle for a ".fcpxmld" output).
void export_xml(const CliArgs& args, std::string_view fmt);

// Builds the new Live Set args.out_als from the timeline args.timeline.
void import_timeline(const CliArgs& args);

}  // namespace velmora::cli_internal
