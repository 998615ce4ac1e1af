// One native window holding one web page, over GTK 3 and WebKitGTK 4.1.
//
// The page calls the program through `window.velmora.call(name, ...args)`,
// which returns a promise of the call's JSON result. Each call runs on a
// worker thread of its own, so a long call (a conversion) never stops the
// page or other calls (a cancel). Script can be run in the page from any
// thread. The page cannot navigate away from itself after it has loaded.
#pragma once

#include "velmora_webview_export.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::webview {

struct VELMORA_WEBVIEW_EXPORT WindowOptions {
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string background;  // "#rrggbb", shown before the page paints
  std::string html;        // the page
  // The window is driven by a WebDriver session (WebKitWebDriver starts the
  // program with --automation): the page is then created for the session.
  bool automation = false;
  // The toolkit's own parts (drop-down menus of the page, dialogs) in the
  // dark variant of the desktop's theme, to match a dark page.
  bool prefer_dark = false;
};

// Serves one page call: its name and its arguments as a JSON array text;
// returns the result as JSON text. Runs on a worker thread; an exception
// becomes {"ok": false, "error": ...} for the page.
using CallHandler = std::function<std::string(const std::string& name, const std::string& args_json)>;

class VELMORA_WEBVIEW_EXPORT Window {
 public:
  // Initialises the toolkit; false when it cannot start (no display).
  static bool init(int& argc, char**& argv);

  Window(const WindowOptions& options, CallHandler handler);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Runs `script` in the page, from any thread; returns at once.
  void eval(const std::string& script);

  // The open dialog for one file, from a worker thread (it waits for the
  // dialog on the main loop), showing `folder` first when it is an existing
  // folder. Patterns like "*.aaf" match in any letter case; no patterns show
  // every file. A folder whose name matches one of `bundles` (such as
  // "*.fcpxmld": a folder an editor writes as one document) is chosen as a
  // file, never entered; a file chosen inside one chooses it. Returns the
  // chosen path, or nothing.
  std::vector<std::string> open_file(const std::string& description, const std::vector<std::string>& patterns,
                                     const std::string& folder = {}, const std::vector<std::string>& bundles = {});
  // The save dialog proposing `suggested` in `folder` (when it is an
  // existing folder); asks before replacing a file. Returns the chosen path
  // or "".
  std::string save_file(const std::string& suggested, const std::string& folder = {});

  // Called on a worker thread when the user closes the window; the window
  // closes when it returns. Without one the window closes at once.
  void on_close(std::function<void()> before_close);

  // Runs the event loop until the window has closed and every page call has
  // ended.
  void run();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::webview
