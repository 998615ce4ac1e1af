// The window holding the page; the page calls the page interface, which runs
// the conversions.
#include "app/window.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/page_api.hpp"
#include "platform/process/process.hpp"
#include "platform/webview/webview.hpp"

namespace {

using velmora::desktop::Json;

// Under automation a WebDriver session cannot reach the native dialogs; the
// file named by VELMORA_AUTOMATION_DIALOGS then answers them:
// {"open": "/path/to/input", "save": "/path/to/output"} ("" = cancelled). A
// dialog the file has no answer for opens for real.
std::optional<Json> automation_answers(bool automation) {
  const std::optional<std::string> file = velmora::process::environment_variable("VELMORA_AUTOMATION_DIALOGS");
  if (!automation || !file || file->empty()) return std::nullopt;
  std::ifstream in(*file);
  try {
    return Json::parse(in);
  } catch (const Json::exception&) {
    return Json::object();
  }
}

// The page interface's view of the web-view window.
class WebViewWindow : public velmora::desktop::PageWindow {
 public:
  WebViewWindow(velmora::webview::Window& window, bool automation) : window_(window), automation_(automation) {}
  void eval(const std::string& script) override { window_.eval(script); }
  std::vector<std::string> open_file(const std::string& description, const std::vector<std::string>& patterns,
                                     const std::vector<std::string>& bundles, const std::string& folder) override {
    if (const auto answers = automation_answers(automation_); answers && answers->contains("open")) {
      const std::string path = answers->value("open", std::string());
      return path.empty() ? std::vector<std::string>{} : std::vector<std::string>{path};
    }
    return window_.open_file(description, patterns, folder, bundles);
  }
  std::string save_file(const std::string& suggested, const std::string& folder) override {
    if (const auto answers = automation_answers(automation_); answers && answers->contains("save")) {
      return answers->value("save", std::string());
    }
    return window_.save_file(suggested, folder);
  }

 private:
  velmora::webview::Window& window_;
  bool automation_;
};

}  // namespace

int velmora_window_main(int argc, char** argv, const char* input, bool automation) {
  if (!velmora::webview::Window::init(argc, argv)) {
    std::cerr << "ERROR: the window cannot open: no display (Velmora needs a desktop session)." << std::endl;
    return 1;
  }
  velmora::desktop::PageApi api;
  if (input) api.set_opening_file(input);
  velmora::webview::Window window(
      {.title = "Velmora",
       .width = 690,
       .height = 779,
       .min_width = 660,
       .min_height = 560,
       .background = "#161616",
       .html = velmora::desktop::page_html(),
       .automation = automation,
       .prefer_dark = true},
      [&api](const std::string& name, const std::string& args) {
        return api.call(name, Json::parse(args)).dump(-1, ' ', true, Json::error_handler_t::replace);
      });
  WebViewWindow page_window(window, automation);
  api.set_window(&page_window);
  // Closing during a conversion cancels it and waits for its end, so that
  // no converter process and no half-built folder outlive the window.
  window.on_close([&api] { api.cancel_and_wait(); });
  window.run();
  api.set_window(nullptr);
  return 0;
}
