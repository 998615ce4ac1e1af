// What the test programs share: a temporary folder, reading and writing whole
// files, the corpus of real files, running a program without a shell, and
// standing in another folder for a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process.hpp"

namespace velmora::test_support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes (also after a test made it read-only).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

  // Writes `bytes` to `name` inside the folder, making the folders on the
  // way, and returns the file's path.
  fs::path write(const fs::path& name, std::string_view bytes) const;

 private:
  fs::path path_;
};

// The whole file; throws std::runtime_error naming it when it cannot be read.
std::string read_file(const fs::path& path);
std::vector<std::uint8_t> read_bytes(const fs::path& path);
// The file's lines without their line feeds.
std::vector<std::string> read_lines(const fs::path& path);

// Some line of `lines` starts with `start`.
bool has_line_starting(const std::vector<std::string>& lines, std::string_view start);

// Replaces the file's content; throws std::runtime_error naming it when it
// cannot be written.
void write_file(const fs::path& path, std::string_view bytes);
void write_file(const fs::path& path, std::span<const std::uint8_t> bytes);

// The shared corpus of real files (read it in place, never write to it).
fs::path corpus_dir();
fs::path corpus_path(const fs::path& relative);
// The files directly in the corpus folder `relative` whose names end in
// `extension` (".aaf"), in name order.
std::vector<fs::path> corpus_files(const fs::path& relative, std::string_view extension);

// Runs a program from an argument vector (no shell) and waits for it, both
// outputs captured. argv[0] is a path, or a bare name looked up on PATH;
// throws process::Error when it cannot be started.
process::Result run_program(const std::vector<std::string>& argv,
                            std::chrono::milliseconds time_limit = std::chrono::minutes(10));

// Sets the environment variable `name` of this process to `value`, or
// removes it for nullopt (Windows cannot hold an empty value: there "" also
// removes it).
void set_environment(const std::string& name, const std::optional<std::string>& value);

// The most memory this process has held at once, in bytes (its peak resident
// set).
std::uint64_t peak_memory();

// The built program `name` ("velmora"), with the file name ending of the
// system's programs.
fs::path program_path(std::string_view name);

// `path` (a file of this machine's) made absolute, as UTF-8 with "/"
// between the names: the form in which the readers give the paths of file
// URLs.
std::string absolute_generic(const fs::path& path);

// The path that the decoded path of a file URL names. A Windows drive path
// is written with a "/" before its drive letter ("file:///C:/Media/a.wav"):
// that "/" is not part of the path ("C:/Media/a.wav"), on every system, so
// that a timeline made on Windows keeps its drive paths elsewhere too.
std::string url_path_here(std::string_view url_path);

// A program's standard output or error with "\n" ending each line: they are
// text streams, which on Windows end lines with CR LF.
std::string printed_lines(std::string text);

// Why this test program cannot use the independent readers and writers that
// tests compare with (python3 with olefile or pyaaf2, gsf, gzip), or nullopt
// where it can. They are Linux programs: Windows has none, and under Wine a
// Windows program starts one but cannot wait for it.
std::optional<std::string> host_tools_missing();

// Makes `link` a symbolic link to `target` (to a folder when `folder`).
// Returns why it could not where the system makes none: Wine does not
// implement them, and Windows grants them only to some accounts. A test
// skips with that reason.
std::optional<std::string> make_symlink(const fs::path& target, const fs::path& link, bool folder = false);

// A relative media path joined to the folder `beside` of its document,
// given here from the root ("/p/Media/a.wav"), as the readers give it: as it
// stands here; on Windows on the drive of `beside` (none when `beside` names
// none), with "\" between the names. (A path the document writes from the
// root stays as written on every system.)
std::string rooted_here(const fs::path& beside, std::string_view rooted);

// libxml2's validity complaints (what xmllint --dtdvalid prints) about the
// FCPXML document `doc` against the DTD of `version` ("1.9", "1.10") from the
// corpus; empty when the document is valid. In process, so that it runs the
// same on Windows.
std::string dtd_problems(const fs::path& doc, const std::string& version);

// libxml2's complaint about `text` as an XML document (what xmllint prints:
// "Input is not proper UTF-8", "xmlParseCharRef: invalid xmlChar value 1");
// empty when it is well-formed. In process, as dtd_problems.
std::string xml_problems(std::string_view text);

// Caps the size of the files this process may write, as a full disk would,
// for the life of the object; a write past it fails (EFBIG) instead of
// ending the process. The cap holds for root too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  // Why this system has no such cap (a test then skips), or nullopt.
  static std::optional<std::string> unavailable();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  std::uint64_t previous_cur_ = 0;
  void (*previous_handler_)(int) = nullptr;
};

// Makes `folder` the current folder for the life of the object and then
// returns to the one before, also when the test fails or throws.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& folder);
  ~CurrentFolder();
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path before_;
};

}  // namespace velmora::test_support
