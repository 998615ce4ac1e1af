// velmora-desktop. The program links none of our libraries: it loads them
// from the folder they are installed in beside it, so that it can say what
// is missing instead of the system loader refusing to start it. The order
// matters: first the libraries of the conversions, then the window, whose
// library needs the web-view toolkit of the system. What keeps it from
// starting goes to the error output; only the help goes to the standard
// output.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/window.hpp"
#include "platform/loader/loader.hpp"

namespace {

namespace fs = std::filesystem;
namespace loader = velmora::loader;

// The files of the libraries, as the build names them (their SONAME).
constexpr const char* CONVERSIONS_LIBRARY = VELMORA_DESKTOP_API_FILE;
constexpr const char* WINDOW_LIBRARY = VELMORA_DESKTOP_WINDOW_FILE;
constexpr const char* WEBVIEW_LIBRARY = VELMORA_WEBVIEW_FILE;

int package_not_found(const std::string& reason) {
  std::fprintf(stderr, "ERROR: 'velmora' package not found (must sit next to this file).\n%s\n", reason.c_str());
  return 1;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  // The help needs none of the libraries.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf("%s\n\nOpens the Velmora window, with FILE (an .aaf, .xml, .fcpxml, .fcpxmld or .als) as its "
                  "input when given.\n",
                  VELMORA_DESKTOP_USAGE);
      return 0;
    }
  }
  const std::optional<fs::path> program = loader::executable_path();
  if (!program) return package_not_found("The folder of this program cannot be found.");
  const fs::path libraries = loader::library_folder(*program);

  try {
    loader::Library::open(libraries / CONVERSIONS_LIBRARY);
  } catch (const loader::Error& e) {
    return package_not_found(e.what());
  }

  std::optional<loader::Library> window;
  try {
    window = loader::Library::open(libraries / WINDOW_LIBRARY);
  } catch (const loader::Error& e) {
    // Our own files in place: what failed is a library of the system that
    // the web view needs (WebKitGTK, GTK).
    if (!is_file(libraries / WINDOW_LIBRARY) || !is_file(libraries / WEBVIEW_LIBRARY)) {
      return package_not_found(e.what());
    }
    std::fprintf(
        stderr,
        "ERROR: the web-view toolkit (GTK 3 with WebKitGTK 4.1) is missing (%s); on Debian install it with: "
        "apt-get install libwebkit2gtk-4.1-0\n",
        e.what());
    return 1;
  }

  auto* run = window->function<decltype(velmora_window_main)>("velmora_window_main");
  if (!run) return package_not_found(std::string(WINDOW_LIBRARY) + ": the window's entry is missing.");
  return run(argc, argv);
}
