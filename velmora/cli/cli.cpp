#include "velmora/cli/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/process/process.hpp"
#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
#include "velmora/cli/dispatch.hpp"
#include "velmora/core/core.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* DESCRIPTION =
    "Ableton .als <-> AAF (Resolve, Premiere, Pro Tools, Avid), Premiere XML and FCPXML (Final Cut Pro). Works "
    "with any project frame rate; audio is placed to the sample (Premiere XML: to the frame).";

struct FeatureFlag {
  const char* name;
  const char* help;
  bool Features::*field;
};

// The nine switches in the order the help lists them.
constexpr std::array<FeatureFlag, 9> FEATURE_FLAGS = {{
    {"markers", "transfer markers/locators", &Features::markers},
    {"clip-gain", "transfer clip gain", &Features::clip_gain},
    {"fades", "transfer clip fades", &Features::fades},
    {"crossfades", "transfer crossfades", &Features::crossfades},
    {"pan", "transfer static track pan", &Features::pan},
    {"volume-automation", "transfer volume automation", &Features::volume_automation},
    {"colors", "transfer track/clip colors (round trip)", &Features::colors},
    {"video", "transfer the picture reference track", &Features::video},
    {"muted",
     "include muted tracks and disabled clips (default: deliver only what is audible); on import, bring in tracks "
     "the timeline switches off as muted tracks",
     &Features::muted},
}};

// Each switch has a "--no-" form; when both are given the last one wins.
void add_feature_flags(CLI::App& app, CliArgs& args) {
  for (const FeatureFlag& flag : FEATURE_FLAGS) {
    const std::string names = std::string("--") + flag.name + ",!--no-" + flag.name;
    app.add_flag(names, args.features.*flag.field, flag.help);
  }
}

// A tempo must be one Live plays: anything else would only fail deep inside
// a conversion, or build a set Live cannot play.
std::string check_bpm(const std::string& text) {
  const auto value = parse_real(text);
  if (!value) return "'" + text + "' is not a number";
  if (!std::isfinite(*value) || *value <= 0.0) return "the tempo must be a positive number, not '" + text + "'";
  if (*value < MIN_TEMPO_BPM || *value > MAX_TEMPO_BPM) {
    return "the tempo must lie from 20 to 999 BPM (the tempos Live plays), not '" + text + "'";
  }
  return {};
}

// The extension of the output's last path component, from its last dot on,
// lower-cased; empty when it has none.
std::string output_extension(const std::string& out) {
  // The last component as the system splits paths (on Windows at '\\' too).
  const std::string last = utf8::from_path(utf8::to_path(out).filename());
  const std::string_view name = last;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return ascii_lower(name.substr(dot));
}

// An output is named as typed, and only with a name every system holds as
// typed: a set made on one system may move to another, and a name Windows
// would change or take for a device must not become a file of another name
// or kind there.
std::string check_output_name(const std::string& text) {
  const std::string last = utf8::from_path(utf8::to_path(text).filename());
  if (const std::optional<std::string> reason = files::unportable_name(last)) {
    return "the output cannot be named '" + printable(last) + "': " + *reason;
  }
  return {};
}

// An import writes a Live Set: its output names one.
std::string check_als_output(const std::string& text) {
  if (std::string name_fault = check_output_name(text); !name_fault.empty()) return name_fault;
  if (output_extension(text) == ".als") return {};
  return "the new Live Set must be named with the ending .als, not '" + text + "'";
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

int run_conversion(const CliArgs& args) {
  if (args.mode == "export") {
    const std::string ext = output_extension(args.out);
    if (same_file(utf8::to_path(args.als), utf8::to_path(args.out))) {
      std::cerr << "The output is the Live Set itself: choose another output path.\n";
      return 1;
    }
    if (ext == ".xml") {
      cli_internal::export_xml(args, "premiere-xml");
      return 0;
    }
    if (ext == ".fcpxml" || ext == ".fcpxmld") {
      cli_internal::export_xml(args, "fcpxml");
      return 0;
    }
    cli_internal::export_aaf(args);
    return 0;
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(utf8::to_path(args.out_als), ec))) {
    std::cerr << "'" << printable(args.out_als) << "' already exists: choose a new name for the Live Set.\n";
    return 1;
  }
  cli_internal::import_timeline(args);
  return 0;
}

// Whether `word` ("--bpm", "--bpm=90") names an option of the command or of
// one of its subcommands, wherever it stands.
bool known_option(const CLI::App& app, const std::string& word) {
  const std::string name = word.substr(0, word.find('='));
  if (app.get_option_no_throw(name)) return true;
  const std::vector<const CLI::App*> subcommands = app.get_subcommands([](const CLI::App*) { return true; });
  return std::any_of(subcommands.begin(), subcommands.end(),
                     [&](const CLI::App* sub) { return sub->get_option_no_throw(name) != nullptr; });
}

// The parser's message, except where it would not name the word at fault:
// an option the command does not know, and a word that stands where a
// subcommand belongs.
std::string usage_error(const CLI::App& app, const CLI::ParseError& e) {
  for (const std::string& word : app.remaining(true)) {
    if (word.size() > 1 && word.front() == '-' && word != "--" && !known_option(app, word)) {
      return "unknown option '" + printable(word) + "'";
    }
  }
  if (app.get_subcommands().empty()) {
    const std::vector<std::string> left = app.remaining();
    if (!left.empty() && !left.front().starts_with("-")) {
      return "unknown subcommand '" + printable(left.front()) + "' (choose export or import)";
    }
  }
  return e.what();
}

}  // namespace

int cli_main(const std::vector<std::string>& argv) {
  CliArgs args;
  CLI::App app{DESCRIPTION, "velmora"};
  // Every option is a "--" option. The parser's Windows style (its default
  // there) would read a path that begins with "/" as an option instead.
  // Subcommands take the setting from here.
  app.allow_windows_style_options(false);
  std::string bpm_text;
  std::string fps_text;
  app.add_option("--bpm", bpm_text, "tempo; export: read from .als if omitted. import: defaults to 120 BPM.")
      ->option_text("BPM")
      ->check(CLI::Validator(check_bpm, "BPM"));
  app.add_option("--time-sig", args.time_sig,
                 "import only: time signature for the new session (e.g. 3/4). Timelines do not carry one; default "
                 "4/4.")
      ->option_text("N/D");
  app.add_flag("--collect-media", args.collect_media,
               "copy every referenced media file next to the output (import: Samples/Imported, export: '<name> "
               "Media' folder, or Media inside an .fcpxmld bundle) \u2014 a self-contained, movable package");
  // --fps takes every row of the frame-rate table and "none". The export
  // the output's extension picks then holds the choice to its own rates: the
  // XML exports write 50 and 59.94 fps sequences, the AAF export refuses
  // them with the list of those it offers.
  app.add_option("--fps", fps_text,
                 "export: the timeline's frame rate (the AAF timecode track, the XML sequence); 'none' = no AAF "
                 "timecode track (audio placement is unaffected). Default: the rate of the timeline the set was "
                 "imported from, starting at its timecode; else " +
                     std::string(DEFAULT_FPS))
      ->check(CLI::IsMember(frame_rate_keys()));
  add_feature_flags(app, args);
  app.set_version_flag("--version", std::string("velmora ") + VELMORA_VERSION, "print the version and exit");

  CLI::App* exp = app.add_subcommand("export", ".als -> .aaf / .xml / .fcpxml / .fcpxmld (format follows the extension)");
  exp->add_option("als", args.als)->required();
  exp->add_option("out", args.out, "output: .aaf, .xml (Premiere), .fcpxml or .fcpxmld (Final Cut bundle)")
      ->required()
      ->check(CLI::Validator(check_output_name, "OUT"));
  CLI::App* imp = app.add_subcommand("import", ".aaf/.xml/.fcpxml/.fcpxmld -> NEW .als (no template)");
  imp->add_option("timeline", args.timeline)->required();
  imp->add_option("out_als", args.out_als)->required()->check(CLI::Validator(check_als_output, "ALS"));
  app.require_subcommand(1);

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(argv.rbegin(), argv.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      app.exit(e);  // a help or version request: the help of the command it names
      return 0;
    }
    const CLI::App* where = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
    const CLI::Formatter usage;
    std::cerr << usage.make_usage(where, where == &app ? "velmora" : "velmora " + where->get_name());
    std::cerr << "velmora: error: " << usage_error(app, e) << "\n";
    return 2;
  }
  args.mode = exp->parsed() ? "export" : "import";
  if (!bpm_text.empty()) args.bpm = parse_real(bpm_text);
  // The check above lets through only the texts the choice is read from.
  args.frame_rate = frame_rate_choice(fps_text).value();

  // A file-size limit makes a write fail, and the writers clean up after
  // it, instead of ending the process with their temporary files left.
  files::fail_writes_past_size_limit();
  try {
    return run_conversion(args);
  } catch (const FatalInputError& e) {
    std::cerr << e.what() << "\n";
  } catch (const ConversionCancelled& e) {
    std::cerr << e.what() << "\n";
  } catch (const Error& e) {
    std::cerr << "Error: " << e.what() << "\n";
  }
  return 1;
}

int cli_main(int argc, char** argv) {
  process::use_utf8_console();
  std::vector<std::string> args = process::utf8_arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return cli_main(args);
}

}  // namespace velmora
