// create_new_session: the order of an import.
#include <cmath>
#include <system_error>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
#include "velmora/live_session/internal.hpp"

namespace velmora {
namespace live_session_internal {

void ImportReport::add(const std::string& line) {
  lines.push_back(line);
  emit(line);
}

namespace {

// The input's extension, lower-cased: from the last dot of the last name
// (dots that begin the name do not count).
std::string source_extension(const std::filesystem::path& input) {
  std::string text = utf8::from_path(input);
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  const size_t slash = text.find_last_of("/\\");
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  const size_t lead = name.find_first_not_of('.');
  if (lead == std::string::npos) return "";
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < lead) return "";
  return ascii_lower(name.substr(dot));
}

// The media folders an import may write into, and the missing folders on
// the way to the project folder, that do not exist yet: deepest first. (The
// project-info folder is made after the set is saved, and counted then.)
std::vector<std::filesystem::path> absent_folders(const std::filesystem::path& out_dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> absent;
  std::error_code ec;
  for (const fs::path& dir : {out_dir / "Samples" / "Converted", out_dir / "Samples" / "Imported",
                              out_dir / "Samples"}) {
    if (!fs::exists(fs::symlink_status(dir, ec))) absent.push_back(dir);
  }
  for (fs::path dir = out_dir; !dir.empty() && !fs::exists(fs::symlink_status(dir, ec)); dir = dir.parent_path()) {
    absent.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  return absent;
}

// Media go into real folders of the project: a Samples folder (or one of its
// media folders) that is a symbolic link would carry them elsewhere.
void refuse_linked_media_folders(const std::filesystem::path& out_dir) {
  namespace fs = std::filesystem;
  for (const fs::path& dir : {out_dir / "Samples", out_dir / "Samples" / "Imported", out_dir / "Samples" / "Converted",
                              out_dir / "Ableton Project Info"}) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(dir, ec);
    if (!fs::exists(st)) continue;
    if (fs::is_symlink(st)) {
      throw FatalInputError("The project folder's " + printable_path(dir.lexically_relative(out_dir)) +
                            " is a symbolic link (" + printable_path(dir) +
                            "); the import writes media only into a real folder of the project.");
    }
    if (!fs::is_directory(st)) {
      throw FatalInputError("The project folder's " + printable_path(dir.lexically_relative(out_dir)) +
                            " is not a folder (" + printable_path(dir) + ").");
    }
  }
}

std::string cannot_write(const std::filesystem::path& out_als, const std::string& reason) {
  return "Cannot write '" + printable_path(out_als) + "': " + reason + ".";
}

// The request of an import: everything the user can get wrong is refused
// before anything is read or written.
ImportRequest checked_request(const InputReaders& readers, const std::filesystem::path& input,
                              const std::filesystem::path& out_als, const NewSessionOptions& options) {
  namespace fs = std::filesystem;
  ImportRequest request;
  request.readers = &readers;
  request.input = input;
  request.out_als = out_als;
  request.features = options.features;
  request.features.warn_unimplemented("import");
  request.collect_media = options.collect_media;
  request.token = options.token;
  request.src_ext = source_extension(input);
  request.src_word = request.src_ext == ".aaf" ? "AAF" : "timeline file";
  const std::string kind = velmora::readers::kind(input);
  request.src_kind = kind == "xml" ? "XML" : kind == "fcpxml" ? "FCPXML" : "AAF";

  request.bpm_given = options.bpm.has_value();
  request.bpm = options.bpm.value_or(120.0);
  check_tempo(request.bpm);
  request.tempo = tempo_rational(request.bpm);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(out_als, ec))) {
    throw FatalInputError("The Live Set " + printable_path(out_als) + " already exists; choose another name.");
  }
  request.out_dir = fs::absolute(out_als).parent_path();
  if (const std::optional<std::string> file = files::file_in_place_of_folder(request.out_dir)) {
    throw FatalInputError(cannot_write(out_als, *file) + " Choose another folder.");
  }
  refuse_linked_media_folders(request.out_dir);
  return request;
}

// The project folder's list of what this import writes, started before its
// first write, once what a killed import left there is taken back.
files::Journal start_journal(const ImportRequest& request) {
  try {
    return files::Journal::start(request.out_dir);
  } catch (const files::Error& e) {
    throw FatalInputError(cannot_write(request.out_als, e.what()));
  }
}

// Everything a failed import wrote goes, then its list of it, and the
// folders it made when they are empty then; what was there before stays.
void remove_what_was_made(ImportRun& run) {
  namespace fs = std::filesystem;
  const MadeOnDisk& made = run.made;
  std::error_code ec;
  for (const fs::path& file : made.files) fs::remove(file, ec);
  for (const auto& [source, wav] : run.media.mxf_cache) {
    if (wav) fs::remove(*wav, ec);
  }
  for (const auto& [source, extraction] : run.media.channel_cache) {
    if (extraction.wav) fs::remove(*extraction.wav, ec);
  }
  run.journal.reset();
  // Only an empty folder is removed: what another hand put there stays.
  for (const fs::path& dir : made.folders) fs::remove(dir, ec);
  for (const fs::path& dir : made.absent_folders) fs::remove(dir, ec);
}

}  // namespace
}  // namespace live_session_internal

std::size_t create_new_session(const InputReaders& readers, const std::filesystem::path& input,
                               const std::filesystem::path& out_als, const NewSessionOptions& options) {
  using live_session_internal::ImportRun;
  ImportRun run;
  run.request = live_session_internal::checked_request(readers, input, out_als, options);
  run.made.absent_folders = live_session_internal::absent_folders(run.request.out_dir);

  try {
    run.journal.emplace(live_session_internal::start_journal(run.request));
    live_session_internal::prepare_document(run.set, run.request, run.report, options.time_sig);
    run.timeline = live_session_internal::take_in_timeline(run.request, run.report, run.made);
    live_session_internal::count_media_work(run.request, run.timeline, run.media);
    for (std::size_t ti = 0; ti < run.timeline.tracks.size(); ++ti) {
      run.track_progress(ti);
      live_session_internal::build_track(run, ti, run.timeline.tracks[ti]);
      // A built track's clips are not needed again; a large edit's clip list
      // should not stay beside the set while it is saved.
      std::vector<TimelineClip>().swap(run.timeline.tracks[ti].clips);
    }
    return live_session_internal::finish_session(run);
  } catch (...) {
    live_session_internal::remove_what_was_made(run);
    throw;
  }
}

std::size_t create_new_session(const std::filesystem::path& input, const std::filesystem::path& out_als,
                               const NewSessionOptions& options) {
  return at_boundary([&] { return create_new_session(readers::dispatcher(), input, out_als, options); });
}

}  // namespace velmora
