#include "velmora/cli/dispatch.hpp"

#include "velmora/live_session/live_session.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora::cli_internal {

void export_aaf(const CliArgs& args, const Features& features) {
  set_export(args.als, args.aaf, args.bpm, features, args.fps, std::nullopt, args.collect_media);
}

void import_timeline(const CliArgs& args, const Features& features) {
  create_new_session(args.aaf, args.out_als, args.bpm, features, args.time_sig, args.collect_media);
}

}  // namespace velmora::cli_internal
