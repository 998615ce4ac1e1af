// The media collection both exports make: the copies of the media a document
// names, in a folder of their own, taken back when the export fails.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// One file, however the set spells its path.
fs::path file_key(const std::string& source) {
  const fs::path path = utf8::to_path(source);
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

}  // namespace

fs::path media_folder_for(const fs::path& out_path, bool bundle) {
  if (bundle) return out_path / "Media";
  const std::string name = utf8::from_path(out_path.filename());
  return out_path.parent_path() / utf8::to_path(split_extension(name).first + " Media");
}

struct MediaCollection::State {
  explicit State(fs::path asked) : folder(std::move(asked)), names(folder) {}

  // Makes the collection's own folder: the first free name of the one
  // asked for, created here, so that nothing of another's is written into.
  void make_folder() {
    if (made_folder) return;
    const fs::path parent = folder.parent_path();
    const std::string stem = utf8::from_path(folder.filename());
    // A bundle's media folder is made with the bundle around it; what keeps
    // the bundle from being made is said of the bundle.
    if (!parent.empty()) {
      try {
        files::create_folders(parent);
      } catch (const files::Error& e) {
        throw Error("Cannot create the folder '" + printable_path(parent) + "': " + e.what() + ".");
      }
    }
    std::error_code ec;
    for (;;) {
      const fs::path candidate = free_path(parent, stem, "");
      ec.clear();
      if (fs::create_directory(candidate, ec)) {
        folder = candidate;
        break;
      }
      // Another took the name between the look and the making: the next.
      std::error_code look;
      if (!fs::exists(fs::symlink_status(candidate, look))) {
        throw Error("Cannot create the media folder '" + printable_path(candidate) + "': " +
                    (ec ? files::folder_refusal(candidate, ec) : std::string("it could not be made")) + ".");
      }
    }
    made_folder = true;
    names = CollectionNames(folder);
  }

  fs::path folder;
  CollectionNames names;
  bool made_folder = false;
  bool kept = false;
  std::map<fs::path, std::optional<fs::path>> copies;  // source file -> its copy
  std::vector<fs::path> created;                         // the copies, in the order made
  std::vector<MediaCollection::NotCollected> not_collected;
  std::int64_t bytes = 0, failed = 0, missing = 0;
};

MediaCollection::MediaCollection(fs::path folder) : state_(std::make_unique<State>(std::move(folder))) {}

MediaCollection::~MediaCollection() { undo(); }

void MediaCollection::collect(const std::vector<std::string>& sources) {
  State& s = *state_;
  std::vector<fs::path> files;
  for (const std::string& source : sources) {
    if (!source.empty()) files.push_back(file_key(source));
  }
  // By the paths' text, byte by byte: the same order on every system.
  const auto text_less = [](const fs::path& a, const fs::path& b) { return utf8::from_path(a) < utf8::from_path(b); };
  std::sort(files.begin(), files.end(), text_less);
  files.erase(std::unique(files.begin(), files.end()), files.end());
  for (std::size_t n = 0; n < files.size(); ++n) {
    const fs::path& file = files[n];
    const std::string name = utf8::from_path(file.filename());
    emit_progress({"Collecting media", "media file", n + 1, files.size(), name});
    if (s.copies.count(file) != 0) continue;
    std::optional<fs::path>& copy = s.copies[file];
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      ++s.missing;
      continue;
    }
    const CollectedMedia got = collect_media_file(
        file, [&] { return s.names.next(name); },
        [&](std::uint64_t size) {
          emit("Collecting: " + name + " (" + fmt_f1(static_cast<double>(size) / 1000000.0) + " MB) \u2026");
          s.make_folder();
        });
    if (got.outcome != CollectedMedia::Outcome::copied) {
      s.not_collected.push_back({file, got.reason});
      ++s.failed;
      continue;
    }
    s.names.keep(got.copy);
    s.created.push_back(got.copy);
    s.bytes += static_cast<std::int64_t>(got.bytes);
    copy = got.copy;
  }
}

std::string MediaCollection::path_for(const std::string& source) const {
  if (source.empty()) return source;
  const auto it = state_->copies.find(file_key(source));
  if (it == state_->copies.end() || !it->second) return source;
  return utf8::from_path(*it->second);
}

void MediaCollection::keep() { state_->kept = true; }

void MediaCollection::undo() noexcept {
  State& s = *state_;
  if (s.kept) return;
  std::error_code ec;
  for (const fs::path& copy : s.created) fs::remove(copy, ec);
  // Only an empty folder goes: whatever else is there is not this export's.
  if (s.made_folder) fs::remove(s.folder, ec);
  s.created.clear();
  s.made_folder = false;
  s.copies.clear();
}

const fs::path& MediaCollection::folder() const { return state_->folder; }
std::int64_t MediaCollection::collected() const { return static_cast<std::int64_t>(state_->created.size()); }
std::int64_t MediaCollection::bytes() const { return state_->bytes; }
std::int64_t MediaCollection::failed() const { return state_->failed; }
std::int64_t MediaCollection::missing() const { return state_->missing; }
const std::vector<MediaCollection::NotCollected>& MediaCollection::not_collected() const {
  return state_->not_collected;
}

void report_collection(ExportReport& report, const MediaCollection& collection, std::string_view document,
                       std::string_view placement) {
  const std::string doc(document);
  if (collection.collected() != 0) {
    report("Media: " + std::to_string(collection.collected()) + " referenced media file(s) (" +
           fmt_f1(static_cast<double>(collection.bytes()) / 1000000.0) + " MB) " + std::string(placement));
  }
  for (const auto& [path, reason] : collection.not_collected()) {
    report(not_collected_warning(printable_path(path), reason, doc));
  }
  if (collection.failed() != 0) {
    report("WARNING: " + std::to_string(collection.failed()) +
           " file(s) could not be collected (unreadable or permission denied) \u2014 the " + doc +
           " still references their original location. If macOS asked about folder access and it was declined, "
           "allow it under System Settings -> Privacy & Security -> Files and Folders and export again.");
  }
  if (collection.missing() != 0) {
    report("NOTE: " + std::to_string(collection.missing()) +
           " referenced file(s) are not at their location and could not be collected \u2014 the " + doc +
           " references their original paths. Relink the clips in Live (or consolidate, " + CONSOLIDATE_KEYS +
           ") before exporting.");
  }
  if (collection.collected() == 0 && collection.failed() == 0 && collection.missing() == 0) {
    report("NOTE: 'Collect media' was on, but this session has no external media to gather.");
  }
}

}  // namespace velmora
