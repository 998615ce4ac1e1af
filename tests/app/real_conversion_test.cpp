// Real conversions through the page interface: the captured lines against
// what the command line prints, and a cancel while the media converter runs.

#include <unistd.h>

#include <sstream>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/process/process.hpp"
#include "tests/app/support.hpp"

namespace velmora::desktop {
namespace {

using test_support::FakeWindow;
using test_support::TempDir;
using test_support::write_file;

const fs::path BIN = VELMORA_BIN_DIR;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// The example AAF written into `tmp`/example.
fs::path write_example(const TempDir& tmp) {
  const fs::path example = tmp.path() / "example" / "Example.aaf";
  EXPECT_EQ(process::run({(BIN / "velmora-example").string(), example.parent_path().string()}, {}).exit_code, 0);
  return example;
}

// The example imported by the command line into `tmp`/Example Project.
fs::path imported_example(const TempDir& tmp) {
  const fs::path example = write_example(tmp);
  const fs::path set = tmp.path() / "Example Project" / "Example.als";
  EXPECT_EQ(process::run({(BIN / "velmora").string(), "--bpm", "120", "import", example.string(), set.string()}, {})
                .exit_code,
            0);
  return set;
}

// The progress records the page was sent, in order.
std::vector<Json> progress_steps(FakeWindow& window) {
  std::vector<Json> steps;
  for (const std::string& script : window.pushed()) {
    if (script.starts_with("appProgress(")) steps.push_back(Json::parse(script.substr(12, script.size() - 13)));
  }
  return steps;
}

TEST(RealConversion, CapturedLinesEqualTheCommandLine) {
  TempDir tmp;
  const fs::path example = write_example(tmp);
  ASSERT_FALSE(testing::Test::HasFailure());

  // The command line with every switch the page has on by default.
  const fs::path cli_dir = tmp.path() / "cli" / "Example Project";
  fs::create_directories(cli_dir);
  const auto cli = process::run({(BIN / "velmora").string(), "--bpm", "120", "--time-sig", "4/4", "--markers", "--clip-gain", "--fades",
                                 "--crossfades", "--pan", "--volume-automation", "--colors", "--video", "import",
                                 example.string(), (cli_dir / "Example.als").string()},
                                {.out = process::Output::capture, .err = process::Output::capture, .time_limit = {}});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;

  FakeWindow window;
  PageApi api;
  api.set_window(&window);
  fs::create_directories(tmp.path() / "page");
  const Json r = api.convert({{"mode", "import"}, {"in_path", example.string()},
                              {"dest_path", (tmp.path() / "page" / "Example.als").string()}, {"bpm", 120},
                              {"time_sig", "4/4"}, {"collect", false}, {"features", Json::object()}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  const fs::path page_dir = tmp.path() / "page" / "Example Project";
  EXPECT_EQ(r["out_path"], (page_dir / "Example.als").string());

  std::vector<std::string> cli_lines;
  std::size_t start = 0;
  const std::string out = replace_all(cli.out, cli_dir.string(), page_dir.string());
  while (start < out.size()) {
    const auto end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    if (line.find_first_not_of(" \t") != std::string::npos) cli_lines.push_back(line);
  }
  std::vector<std::string> expected_lines;
  for (const auto& line : cli_lines) {
    const auto first = line.find_first_not_of(' ');
    const auto last = line.find_last_not_of(' ');
    expected_lines.push_back("appBusy(" + js_string(line.substr(first, last - first + 1)) + ")");
  }
  std::vector<std::string> lines, steps;
  for (const std::string& script : window.pushed()) {
    if (script.starts_with("appBusy(")) lines.push_back(script);
  }
  for (const Json& step : progress_steps(window)) {
    std::string text = step["stage"].get<std::string>();
    if (!step["item"].get<std::string>().empty()) {
      text += ": " + step["item"].get<std::string>() + " " + std::to_string(step["index"].get<int>()) + " of " +
              std::to_string(step["count"].get<int>());
    }
    steps.push_back(text);
  }
  EXPECT_EQ(lines, expected_lines);
  // The example: one embedded essence, three sound tracks.
  EXPECT_EQ(steps, (std::vector<std::string>{"Reading the timeline", "Extracting embedded audio: media file 1 of 1",
                                             "Building tracks: track 1 of 3", "Building tracks: track 2 of 3",
                                             "Building tracks: track 3 of 3", "Saving the Live Set",
                                             "Checking the Live Set", "Writing the report"}));
  ASSERT_EQ(r["lines"].size(), cli_lines.size());
  EXPECT_EQ(r["lines"].back()["t"], cli_lines.back());
  EXPECT_EQ(r["report_path"], (page_dir / "Example Report.txt").string());
}

// A file where the output's folder belongs: the window and the command line
// refuse it in the same words, naming the file, and write nothing.
TEST(RealConversion, AFileWhereTheOutputFolderBelongsIsNamedAlike) {
  TempDir tmp;
  const fs::path set = imported_example(tmp);
  const fs::path example = tmp.path() / "example" / "Example.aaf";
  ASSERT_FALSE(testing::Test::HasFailure());
  const fs::path file = tmp.path() / "Cut";
  write_file(file, "not a folder");
  struct Case {
    std::string mode, deliver;
    fs::path dest;
    std::vector<std::string> command;
  };
  const std::vector<Case> cases = {
      {"import", "", file / "Cut.als", {"import", example.string(), (file / "Cut.als").string()}},
      {"export", "aaf", file / "Cut.aaf", {"export", set.string(), (file / "Cut.aaf").string()}},
      {"export", "premiere", file / "Cut.xml", {"export", set.string(), (file / "Cut.xml").string()}},
      {"export", "fcpxd", file / "Cut.fcpxmld", {"export", set.string(), (file / "Cut.fcpxmld").string()}},
  };
  PageApi api;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest.string());
    const std::string sentence = "Cannot write '" + c.dest.string() + "': '" + file.string() +
                                 "' is a file, not a folder. Choose another folder.";
    std::vector<std::string> argv = {(BIN / "velmora").string()};
    argv.insert(argv.end(), c.command.begin(), c.command.end());
    const auto cli = process::run(argv, {.out = process::Output::capture, .err = process::Output::capture,
                                         .time_limit = {}});
    EXPECT_EQ(cli.exit_code, 1);
    EXPECT_EQ(velmora::test_support::printed_lines(cli.err), sentence + "\n");
    const Json r = api.convert({{"mode", c.mode}, {"in_path", c.mode == "import" ? example.string() : set.string()},
                                {"dest_path", c.dest.string()}, {"deliver", c.deliver}, {"fps", ""},
                                {"collect", false}, {"features", Json::object()}});
    EXPECT_EQ(r, Json({{"ok", false}, {"error", sentence}}));
    EXPECT_EQ(velmora::test_support::read_file(file), "not a folder");
  }
}

// Exports next to their set, whose folder holds the import's "Example
// Report.txt": each output takes the first name free for itself, per
// format, and its report goes beside it under the first free report name;
// and the steps of an export are reported.
TEST(RealConversion, RepeatedExportsAndTheirReports) {
  TempDir tmp;
  const fs::path set = imported_example(tmp);
  ASSERT_FALSE(testing::Test::HasFailure());
  FakeWindow window;
  PageApi api;
  api.set_window(&window);
  const Json opts = {{"mode", "export"}, {"in_path", set.string()}, {"dest_path", ""}, {"fps", ""},
                     {"deliver", "aaf"}, {"collect", false}, {"features", Json::object()}};
  const fs::path dir = set.parent_path();
  struct Export {
    std::string deliver;
    std::string output;
    std::string report;
  };
  for (const Export& e : {Export{"aaf", "Example.aaf", "Example Report 2.txt"},
                          Export{"aaf", "Example 2.aaf", "Example 2 Report.txt"},
                          Export{"premiere", "Example.xml", "Example Report 3.txt"},
                          Export{"fcpx", "Example.fcpxml", "Example Report 4.txt"},
                          Export{"fcpxd", "Example.fcpxmld", "Example Report 5.txt"}}) {
    SCOPED_TRACE(e.output);
    Json these = opts;
    these["deliver"] = e.deliver;
    const Json r = api.convert(these);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["out_path"], (dir / e.output).string());
    EXPECT_EQ(r["report_path"], (dir / e.report).string());
    EXPECT_TRUE(fs::is_regular_file(dir / e.report));
  }
  std::vector<std::string> stages;
  for (const Json& step : progress_steps(window)) {
    const std::string stage = step["stage"];
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    if (stage == "Writing the report") break;
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"Reading the Live Set", "Planning tracks", "Probing media",
                                              "Writing the AAF", "Saving the AAF", "Writing the report"}));
}

// The page's XML deliveries run the real XML export.
TEST(RealConversion, PremiereXmlAndFcpxmlBundleDeliveries) {
  TempDir tmp;
  const fs::path set = imported_example(tmp);
  ASSERT_FALSE(testing::Test::HasFailure());
  struct Delivery {
    std::string deliver;
    std::string title;
    std::string document;
  };
  for (const Delivery& d : {Delivery{"premiere", "Premiere XML created", "Example.xml"},
                            // Beside the set, whose folder holds the import's
                            // "Example Report.txt": the bundle's own name is
                            // free.
                            Delivery{"fcpxd", "FCPXML bundle created", "Example.fcpxmld/Info.fcpxml"}}) {
    SCOPED_TRACE(d.deliver);
    PageApi api;
    const Json r = api.convert({{"mode", "export"}, {"in_path", set.string()}, {"dest_path", ""}, {"fps", ""},
                                {"deliver", d.deliver}, {"collect", true}, {"features", Json::object()}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_NE(r.dump().find(d.title), std::string::npos) << r.dump();
    const fs::path out = r["out_path"].get<std::string>();
    EXPECT_EQ(out.filename(), fs::path(d.document).begin()->string());
    EXPECT_TRUE(fs::is_regular_file(out.parent_path() / d.document));
    bool summary = false;
    for (const Json& line : r["lines"]) summary = summary || line["t"].get<std::string>().starts_with("Export: ");
    EXPECT_TRUE(summary) << r.dump();
    // The media are collected beside the XML, or inside the bundle.
    const fs::path media = d.deliver == "fcpxd" ? out / "Media" : out.parent_path() / "Example Media";
    EXPECT_TRUE(fs::is_directory(media)) << media;
  }
}

// The ids of the running ffmpeg processes whose parent is this process,
// from /proc.
std::vector<std::string> ffmpeg_child_ids() {
  std::vector<std::string> ids;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (comm == "ffmpeg" && ppid == me && state != "Z") ids.push_back(e.path().filename().string());
  }
  return ids;
}

int ffmpeg_children() { return static_cast<int>(ffmpeg_child_ids().size()); }

// Whether the ffmpeg child sits in the system call that opens a file (open
// or openat on x86-64, as /proc reports it): a named pipe holds it there
// until a writer comes or it is killed.
bool ffmpeg_child_waits_in_open() {
  for (const std::string& id : ffmpeg_child_ids()) {
    std::ifstream syscall(fs::path("/proc") / id / "syscall");
    std::string number;
    if (syscall >> number && (number == "257" || number == "2")) return true;
  }
  return false;
}

// A clip whose MXF file is a named pipe: the media converter waits on it
// until it is stopped, so the cancel surely lands while it runs.
TEST(RealConversion, CancelWhileTheMediaConverterRuns) {
  if (!process::find_in_search_path("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir tmp;
  // The window test's fixture: Cut.aaf with one clip of the named pipe
  // "Take 1.mxf".
  ASSERT_EQ(process::run({(BIN / "velmora-test-fixture").string(), tmp.path().string()}, {}).exit_code, 0);
  const fs::path aaf_path = tmp.path() / "Cut.aaf";

  PageApi api;
  auto running = std::async(std::launch::async, [&] {
    return api.convert({{"mode", "import"}, {"in_path", aaf_path.string()}, {"dest_path", ""}, {"bpm", 120},
                        {"time_sig", ""}, {"collect", false}, {"features", Json::object()}});
  });
  // Wait until the converter waits on the pipe (a child of this process,
  // held in its open), where it takes no notice of SIGTERM; the conversion
  // cannot end before without failing.
  const auto project = tmp.path() / "Cut Project";
  while (!ffmpeg_child_waits_in_open()) {
    if (running.wait_for(std::chrono::milliseconds(25)) == std::future_status::ready) break;
  }
  ASSERT_NE(running.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << running.get().dump();
  ASSERT_EQ(ffmpeg_children(), 1);
  EXPECT_TRUE(fs::exists(project));
  api.cancel();
  EXPECT_EQ(running.get(), Json({{"ok", false}, {"cancelled", true}}));
  EXPECT_FALSE(fs::exists(project));
  EXPECT_EQ(ffmpeg_children(), 0);
}

}  // namespace
}  // namespace velmora::desktop
