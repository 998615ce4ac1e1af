#include "velmora/cli/dispatch.hpp"

#include "platform/utf8/utf8.hpp"

#include "velmora/live_session/live_session.hpp"
#include "velmora/set_export/set_export.hpp"
#include "velmora/xml_export/xml_export.hpp"

namespace velmora::cli_internal {

void export_aaf(const CliArgs& args) {
  set_export(utf8::to_path(args.als), utf8::to_path(args.out),
             {.bpm = args.bpm,
              .features = args.features,
              .frame_rate = args.frame_rate,
              .collect_media = args.collect_media});
}

void export_xml(const CliArgs& args, std::string_view fmt) {
  set_export_to_xml(utf8::to_path(args.als), utf8::to_path(args.out), fmt,
                    {.bpm = args.bpm,
                     .features = args.features,
                     .frame_rate = args.frame_rate,
                     .collect_media = args.collect_media});
}

void import_timeline(const CliArgs& args) {
  create_new_session(utf8::to_path(args.timeline), utf8::to_path(args.out_als),
                     {.bpm = args.bpm,
                      .features = args.features,
                      .time_sig = args.time_sig.value_or(""),
                      .collect_media = args.collect_media});
}

}  // namespace velmora::cli_internal
