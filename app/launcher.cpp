// velmora-desktop. The program links none of our libraries: it loads them
// from the folder they are installed in beside it, so that it can say what
// is missing instead of the system loader refusing to start it. The order
// matters: first the libraries of the conversions, then the window, whose
// library needs the web-view toolkit of the system. What keeps it from
// starting, a usage error included, goes to the error output; only the help
// and the version go to the standard output.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "app/window.hpp"
#include "platform/loader/loader.hpp"
#include "velmora/core/version.hpp"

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

int usage_error(const std::string& what) {
  std::fprintf(stderr, "%s\nvelmora-desktop: %s\n", VELMORA_DESKTOP_USAGE, what.c_str());
  return 2;
}

// What the command line asks for.
struct Arguments {
  std::optional<std::string> input;  // absolute
  bool automation = false;
};

// The command line, read as the GNU programs read it ("--" ends the
// options, a lone "-" is a file name). The help, the version and a usage
// error are answered here, before any library is loaded: the exit status;
// otherwise the arguments.
std::variant<int, Arguments> read_arguments(int argc, char** argv) {
  Arguments args;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg.front() == '-') {
      if (arg == "-h" || arg == "--help") {
        std::printf("%s\n\nOpens the Velmora window, with FILE (an .aaf, .xml, .fcpxml, .fcpxmld or .als) as its "
                    "input when given.\n\n  -h, --help  this help\n  --version   the version\n",
                    VELMORA_DESKTOP_USAGE);
        return 0;
      }
      if (arg == "--version") {
        std::printf("velmora-desktop %s\n", velmora::VELMORA_VERSION);
        return 0;
      }
      // WebKitWebDriver starts the program so.
      if (arg != "--automation") return usage_error("unknown option '" + arg + "'");
      args.automation = true;
    } else if (args.input) {
      return usage_error("one FILE at most, not also '" + arg + "'");
    } else {
      // A file manager passes an absolute path; one typed in a terminal is
      // taken from the folder the user stands in, before anything moves.
      std::error_code ec;
      const fs::path absolute = fs::absolute(fs::path(arg), ec);
      args.input = ec ? arg : absolute.string();
    }
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const std::variant<int, Arguments> read = read_arguments(argc, argv);
  if (const int* status = std::get_if<int>(&read)) return *status;
  const Arguments& args = std::get<Arguments>(read);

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
  return run(argc, argv, args.input ? args.input->c_str() : nullptr, args.automation);
}
