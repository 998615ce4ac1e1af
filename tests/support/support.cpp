#include "tests/support/support.hpp"

#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velmora::test_support {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // Tests that make folders read-only would otherwise leave them behind
  // (when not run as root).
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ignored) && it->is_directory(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  previous_cur_ = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::system_error(errno, std::generic_category(), "setrlimit");
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(previous_cur_);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous_handler_);
}

fs::path TempDir::write(const fs::path& name, std::string_view bytes) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
  return file;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream bytes;
  if (in.peek() != std::ifstream::traits_type::eof()) bytes << in.rdbuf();
  if (in.bad() || !bytes) throw std::runtime_error("cannot read " + path.string());
  return std::move(bytes).str();
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  const std::string bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line_starting(const std::vector<std::string>& lines, std::string_view start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

fs::path corpus_dir() { return fs::path(VELMORA_CORPUS_DIR); }

fs::path corpus_path(const fs::path& relative) { return corpus_dir() / relative; }

std::vector<fs::path> corpus_files(const fs::path& relative, std::string_view extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus_path(relative))) {
    if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

process::Result run_program(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
  std::vector<std::string> args = argv;
  if (!args.empty() && args[0].find('/') == std::string::npos) {
    const auto found = process::find_in_search_path(args[0]);
    if (!found) throw process::Error(args[0] + " is not on the search path");
    args[0] = found->string();
  }
  process::Options options;
  options.out = process::Output::capture;
  options.err = process::Output::capture;
  options.time_limit = time_limit;
  return process::run(args, options);
}

std::string dtd_problems(const fs::path& doc, const std::string& version) {
  std::string name = version;
  std::replace(name.begin(), name.end(), '.', '_');
  const fs::path dtd = corpus_path("fcpxml/dtd") / ("FCPXMLv" + name + ".dtd");
  if (!process::find_in_search_path("xmllint")) return "xmllint not found";
  const process::Result r =
      run_program({"xmllint", "--noout", "--dtdvalid", dtd.string(), doc.string()}, std::chrono::minutes(2));
  if (r.exit_code == 0) return {};
  return (r.err + r.out).substr(0, 2000) + " (exit " + std::to_string(r.exit_code) + ")";
}

CurrentFolder::CurrentFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }

CurrentFolder::~CurrentFolder() {
  std::error_code ignored;
  fs::current_path(before_, ignored);
}

}  // namespace velmora::test_support
