// The desktop program's page interface: the one object the window's page
// calls. Each operation takes plain values and returns a plain JSON record
// for the page's script. The conversion driver (convert, cancel) runs one
// conversion at a time with everything it prints captured line by line and
// pushed to the page; the input analysis summarises a chosen file.
//
// Threads: the window serves page calls on worker threads, concurrently, so
// that cancel() is answered while convert() runs. convert() refuses to start
// a second conversion while one runs; every other operation may run at any
// time.
#pragma once

#include "velmora_desktop_api_export.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/essences/essences.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora::desktop {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// What the page interface needs of its window; the real one is a web view,
// tests use their own.
class VELMORA_DESKTOP_API_EXPORT PageWindow {
 public:
  virtual ~PageWindow() = default;
  // Runs `script` in the page; callable from any thread. Throws on failure.
  virtual void eval(const std::string& script) = 0;
  // The open dialog for one file, filtered by a description and patterns
  // ("*.aaf"), matched in any letter case; an empty filter shows every file.
  // A folder whose name matches one of `bundles` ("*.fcpxmld") is chosen as
  // a file, never entered. It shows `folder` first (empty: the dialog's own
  // choice). Returns the chosen paths, empty when cancelled. Throws Error
  // when the dialog cannot be opened.
  virtual std::vector<std::string> open_file(const std::string& description, const std::vector<std::string>& patterns,
                                             const std::vector<std::string>& bundles, const std::string& folder) = 0;
  // The save dialog proposing `suggested` as the name (empty: none) in
  // `folder` (empty: the dialog's own choice), asking before it replaces a
  // file. Returns the path, or "" when cancelled; throws Error when the
  // dialog cannot be opened.
  virtual std::string save_file(const std::string& suggested, const std::string& folder) = 0;
};

// The converters a conversion runs; tests replace them.
struct VELMORA_DESKTOP_API_EXPORT Converters {
  // create_new_session with the desktop's arguments.
  std::function<void(const fs::path& in, const fs::path& out_als, double bpm, const Features& features,
                     const std::optional<std::string>& time_sig, bool collect_media, CancelToken* token)>
      import;
  // set_export with the set's own tempo.
  std::function<void(const fs::path& in, const fs::path& out, const Features& features,
                     const FrameRateChoice& frame_rate, bool collect_media)>
      export_aaf;
  // The XML export; `format` is "premiere-xml" or "fcpxml".
  std::function<void(const fs::path& in, const fs::path& out, const std::string& format, const Features& features,
                     const FrameRateChoice& frame_rate, bool collect_media)>
      export_xml;
};

// The product's converters: create_new_session, set_export and
// set_export_to_xml.
VELMORA_DESKTOP_API_EXPORT Converters product_converters();

class VELMORA_DESKTOP_API_EXPORT PageApi {
 public:
  explicit PageApi(Converters converters = product_converters());
  PageApi(const PageApi&) = delete;
  PageApi& operator=(const PageApi&) = delete;

  // The window to push lines to and open dialogs on; none until it exists.
  void set_window(PageWindow* window) { window_.store(window); }

  // --- Conversions
  // Runs one conversion (options as the page sends them) and returns its
  // result record: {ok, mode, title, subtitle, lines, items, passthrough,
  // out_path, report_path}, {ok: false, error} or {ok: false, cancelled:
  // true}. While
  // it runs, each captured line is pushed to the page's appBusy and each
  // change of its stage to appProgress({stage, item, index, count, name}).
  Json convert(const Json& opts);
  // Asks the running conversion to stop and returns {ok: true} once it has
  // ended, or at the latest when its media converter, given a moment to end
  // by itself, has been killed. Nothing running: returns at once.
  Json cancel();
  // True while convert() runs.
  bool converting() const { return running_.load(); }
  // Cancels a running conversion and waits until it has ended (the window
  // closes only after this).
  void cancel_and_wait();

  // --- Files
  // The open dialog, showing the folder of the last input first (the home
  // folder before any). Returns the
  // chosen input unread, {ok, path, name, kind}, so that the page shows it
  // at once and reads it with analyze_path; a refusal {ok: false, error}; or
  // {ok: false, cancelled: true}.
  Json pick_input(const std::string& mode);
  // The input record {ok, path, name, meta, warn, warnings, passthrough,
  // kind} of an accepted input (which becomes the last input), or a refusal.
  // An input the conversion's own reading refuses (damaged or unsupported)
  // is taken with "error", the reason, and nothing summed up; one that
  // could not be read otherwise is summed up as a doubt, the reason its
  // warning.
  Json analyze_path(const std::string& path, const std::string& mode);
  // The file the program was started with (`velmora-desktop FILE`), which
  // the page takes as its input once it stands.
  void set_opening_file(std::string path) { opening_file_ = std::move(path); }
  // The opening file as pick_input gives a chosen one (unread, or its
  // refusal), in the direction its name asks for (export for a Live Set,
  // import otherwise) with that direction as "mode"; {ok: false} without
  // "mode" when the program got no file.
  Json opening_input();
  // The save dialog proposing `suggested` in the folder of the input `near`.
  Json pick_output(const std::string& suggested, const std::string& near = {});
  // Shows the path in the desktop's file manager; {ok: true} in any case.
  Json reveal(const std::string& path);
  // Opens a report that a conversion of this object wrote with its default
  // application: {ok: true}, or {ok: false, error} for any other path.
  Json open_report(const std::string& path);

  // Serves a page call by name with its arguments (a JSON array); unknown
  // names and wrong arguments give {ok: false, error}.
  Json call(std::string_view method, const Json& args);

 private:
  Json run_convert(const Json& opts, CancelToken& token);

  Converters converters_;
  std::optional<std::string> opening_file_;  // set before the window exists
  std::atomic<PageWindow*> window_{nullptr};
  std::mutex files_mutex_;  // guards last_folder_ and reports_
  fs::path last_folder_;
  std::vector<fs::path> reports_;
  std::atomic<bool> running_{false};
  mutable std::mutex token_mutex_;
  std::shared_ptr<CancelToken> token_;
  std::mutex done_mutex_;
};

// The complete page: the template with every placeholder filled.
VELMORA_DESKTOP_API_EXPORT std::string page_html();

}  // namespace velmora::desktop
