#include "tests/support/support.hpp"

#include <stdlib.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>

#include <csignal>
#endif

#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xmlIO.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velmora::test_support {

TempDir::TempDir() {
#ifdef _WIN32
  // A folder that is new: create_directory says false for one that exists.
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("velmora-test-" + std::to_string(random() % 1000000000));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no free name for a temporary folder");
#else
  std::string pattern = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
#endif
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
#ifdef _WIN32
  // Through the \\?\ form, which also reaches what lies past MAX_PATH.
  fs::remove_all(fs::path(LR"(\\?\)" + fs::absolute(path_).lexically_normal().make_preferred().native()), ignored);
#endif
  fs::remove_all(path_, ignored);
}

#ifdef _WIN32
std::optional<std::string> FileSizeLimit::unavailable() {
  return "Windows has no limit on the size of the files a process writes";
}

FileSizeLimit::FileSizeLimit(std::uint64_t) { throw std::runtime_error(*unavailable()); }

FileSizeLimit::~FileSizeLimit() = default;
#else
std::optional<std::string> FileSizeLimit::unavailable() { return std::nullopt; }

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
#endif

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
  if (!args.empty() && args[0].find_first_of("/\\") == std::string::npos) {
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

namespace {

// Collects libxml2's validity complaints.
__attribute__((format(printf, 2, 3))) void add_problem(void* problems, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *static_cast<std::string*>(problems) += line;
}

}  // namespace

std::string dtd_problems(const fs::path& doc, const std::string& version) {
  std::string name = version;
  std::replace(name.begin(), name.end(), '.', '_');
  const fs::path dtd = corpus_path("fcpxml/dtd") / ("FCPXMLv" + name + ".dtd");
  // Both files are read here and handed over as bytes, so that libxml2 never
  // opens a path itself.
  const std::string dtd_text = read_file(dtd);
  const std::string doc_text = read_file(doc);
  xmlParserInputBufferPtr input =
      xmlParserInputBufferCreateMem(dtd_text.data(), static_cast<int>(dtd_text.size()), XML_CHAR_ENCODING_NONE);
  xmlDtdPtr parsed_dtd = input ? xmlIOParseDTD(nullptr, input, XML_CHAR_ENCODING_NONE) : nullptr;
  if (!parsed_dtd) return "the DTD " + dtd.filename().string() + " cannot be read";
  xmlDocPtr parsed = xmlReadMemory(doc_text.data(), static_cast<int>(doc_text.size()), nullptr, nullptr, XML_PARSE_NONET);
  std::string problems;
  if (!parsed) {
    problems = "the document is not well-formed XML";
  } else {
    xmlValidCtxtPtr context = xmlNewValidCtxt();
    context->userData = &problems;
    context->error = add_problem;
    context->warning = nullptr;
    if (xmlValidateDtd(context, parsed, parsed_dtd) != 1 && problems.empty()) problems = "the document is not valid";
    xmlFreeValidCtxt(context);
    xmlFreeDoc(parsed);
  }
  xmlFreeDtd(parsed_dtd);
  return problems.substr(0, 2000);
}

std::string xml_problems(std::string_view text) {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) return "libxml2 has no parser context to give";
  xmlDocPtr parsed = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::string problems;
  if (!parsed || !context->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(context);
    problems = e && e->message ? e->message : "the document is not well-formed XML";
    while (!problems.empty() && problems.back() == '\n') problems.pop_back();
  }
  if (parsed) xmlFreeDoc(parsed);
  xmlFreeParserCtxt(context);
  return problems;
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

std::uint64_t peak_memory() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
#endif
}

fs::path program_path(std::string_view name) {
  return fs::path(VELMORA_BIN_DIR) / (std::string(name) + VELMORA_EXE_SUFFIX);
}

std::string absolute_generic(const fs::path& path) {
  const std::u8string text = fs::absolute(path).generic_u8string();
  return std::string(text.begin(), text.end());
}

std::string url_path_here(std::string_view url_path) {
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (url_path.size() >= 3 && url_path[0] == '/' && is_letter(url_path[1]) && url_path[2] == ':') {
    url_path.remove_prefix(1);
  }
  return std::string(url_path);
}

std::string printed_lines(std::string text) {
#ifdef _WIN32
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
#else
  return text;
#endif
}

std::optional<std::string> host_tools_missing() {
#ifdef _WIN32
  return "the independent readers and writers compared with (python3, gsf, gzip) are Linux programs, which a "
         "Windows program cannot wait for";
#else
  return std::nullopt;
#endif
}

std::optional<std::string> make_symlink(const fs::path& target, const fs::path& link, bool folder) {
  std::error_code error;
  if (folder) {
    fs::create_directory_symlink(target, link, error);
  } else {
    fs::create_symlink(target, link, error);
  }
  if (!error) return std::nullopt;
#ifdef _WIN32
  return "this system makes no symbolic link here (" + error.message() + ")";
#else
  // A POSIX system always can: anything else is a fault of the test.
  throw fs::filesystem_error("cannot make the symbolic link", target, link, error);
#endif
}

std::string rooted_here([[maybe_unused]] const fs::path& beside, std::string_view rooted) {
#ifdef _WIN32
  fs::path path = beside.root_name() / fs::path(std::u8string(rooted.begin(), rooted.end()));
  const std::u8string text = path.make_preferred().u8string();
  return std::string(text.begin(), text.end());
#else
  return std::string(rooted);
#endif
}

CurrentFolder::CurrentFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }

CurrentFolder::~CurrentFolder() {
  std::error_code ignored;
  fs::current_path(before_, ignored);
}

}  // namespace velmora::test_support
