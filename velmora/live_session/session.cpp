// create_new_session: the order of an import.
#include <cmath>
#include <system_error>

#include "velmora/live_session/internal.hpp"

namespace velmora {
namespace live_session_internal {

void ImportRun::emit_report(const std::string& line) {
  report_lines.push_back(line);
  emit(line);
}

namespace {

// The input's extension, lower-cased: from the last dot of the last name
// (dots that begin the name do not count).
std::string source_extension(const std::filesystem::path& input) {
  std::string text = input.string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  const size_t slash = text.find_last_of("/\\");
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  const size_t lead = name.find_first_not_of('.');
  if (lead == std::string::npos) return "";
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < lead) return "";
  return ascii_lower(name.substr(dot));
}

}  // namespace
}  // namespace live_session_internal

std::size_t create_new_session(const InputReaders& readers, const std::filesystem::path& input,
                               const std::filesystem::path& out_als, std::optional<double> bpm,
                               std::optional<Features> features, std::optional<std::string> time_sig,
                               bool collect_media, CancelToken* token) {
  namespace fs = std::filesystem;
  using live_session_internal::ImportRun;
  ImportRun run;
  run.readers = &readers;
  run.input = input;
  run.out_als = out_als;
  run.features = features.value_or(Features{});
  run.features.warn_unimplemented("import");
  run.collect_media = collect_media;
  run.token = token;
  run.src_ext = live_session_internal::source_extension(input);
  run.src_word = run.src_ext == ".aaf" ? "AAF" : "timeline file";

  // Everything the user can get wrong is refused before anything is read or
  // written.
  run.bpm_given = bpm.has_value();
  run.bpm = bpm.value_or(120.0);
  live_session_internal::check_tempo(run.bpm);
  run.tempo = live_session_internal::tempo_rational(run.bpm);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(out_als, ec))) {
    throw FatalInputError("The Live Set " + out_als.string() + " already exists; choose another name.");
  }

  live_session_internal::prepare_document(run, time_sig);
  live_session_internal::take_in_timeline(run);
  live_session_internal::count_media_work(run);
  for (std::size_t ti = 0; ti < run.tracks.size(); ++ti) {
    run.track_progress(ti);
    live_session_internal::build_track(run, ti, run.tracks[ti]);
    // A built track's clips are not needed again; a large edit's clip list
    // should not stay beside the set while it is saved.
    std::vector<TimelineClip>().swap(run.tracks[ti].clips);
  }
  return live_session_internal::finish_session(run);
}

std::size_t create_new_session(const std::filesystem::path& input, const std::filesystem::path& out_als,
                               std::optional<double> bpm, std::optional<Features> features,
                               std::optional<std::string> time_sig, bool collect_media, CancelToken* token) {
  return at_boundary([&] {
    return create_new_session(readers::dispatcher(), input, out_als, bpm, std::move(features), std::move(time_sig),
                              collect_media, token);
  });
}

}  // namespace velmora
