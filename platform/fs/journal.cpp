// The list an operation keeps of the files it writes into a folder, and the
// taking back of what the lists of killed processes name.
//
// The list is text, one entry a line, each written whole by one write:
//   T <path>       a temporary file, listed before it is made
//   W <path>       that temporary name was another's: it is not ours
//   F <id> <path>  a file put in place, listed before it takes the name,
//                  with its identity (identity_of)
//   K              what is in place stays (keep_placed)
// Paths are relative to the list's folder, with "/" between names and "\",
// line feed and carriage return escaped as \\, \n and \r. A line that a
// kill cut short has no line feed and is not read.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/fs/fs_halves.hpp"
#include "platform/utf8/utf8.hpp"

namespace velmora::files {

namespace fs = std::filesystem;

struct Journal::State {
  fs::path folder;  // absolute and normal
  fs::path file;
  std::intptr_t handle = 0;
};

namespace {

constexpr std::string_view kPrefix = ".velmora-";
constexpr std::string_view kListSuffix = ".journal";
constexpr std::string_view kTemporarySuffix = ".tmp";

bool named_like(const fs::path& path, std::string_view suffix) {
  const std::string name = utf8::from_path(path.filename());
  return name.size() > kPrefix.size() + suffix.size() && name.starts_with(kPrefix) && name.ends_with(suffix);
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

// `path` relative to `folder` (both absolute and normal) when it lies below
// it.
std::optional<fs::path> below(const fs::path& folder, const fs::path& path) {
  auto p = path.begin();
  for (const fs::path& part : folder) {
    if (part.empty()) continue;  // after a final separator
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  if (rest.empty()) return std::nullopt;
  return rest;
}

std::string listed_text(const fs::path& rel) {
  const std::u8string generic = rel.generic_u8string();
  return escaped(std::string_view(reinterpret_cast<const char*>(generic.data()), generic.size()));
}

// A listed path read back: relative, and never out of the folder.
std::optional<fs::path> listed_path(std::string_view text) {
  const fs::path rel = utf8::to_path(unescaped(text)).lexically_normal();
  if (rel.empty() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  for (const fs::path& part : rel) {
    if (part == "..") return std::nullopt;
  }
  return rel;
}

// Takes back what the list of an ended process names.
void take_back(const fs::path& folder, std::string_view list) {
  std::vector<fs::path> temporary, withdrawn;
  std::vector<std::pair<std::string, fs::path>> placed;
  bool keep = false;
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) break;  // cut short by the kill
    const std::string_view line = list.substr(start, end - start);
    start = end + 1;
    if (line == "K") keep = true;
    if (line.size() < 3 || line[1] != ' ') continue;
    const std::string_view rest = line.substr(2);
    if (line[0] == 'F') {
      const std::size_t gap = rest.find(' ');
      if (gap == std::string_view::npos) continue;
      if (const auto rel = listed_path(rest.substr(gap + 1))) placed.emplace_back(rest.substr(0, gap), *rel);
      continue;
    }
    // Only this layer's temporary names: a list cannot name another file
    // for removal without its identity.
    const std::optional<fs::path> rel = listed_path(rest);
    if (!rel || !named_like(*rel, kTemporarySuffix)) continue;
    if (line[0] == 'T') temporary.push_back(*rel);
    if (line[0] == 'W') withdrawn.push_back(*rel);
  }
  for (const fs::path& rel : temporary) {
    if (std::find(withdrawn.begin(), withdrawn.end(), rel) != withdrawn.end()) continue;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(folder / rel, ec))) detail::remove_quietly(folder / rel);
  }
  if (keep) return;
  for (const auto& [identity, rel] : placed) {
    if (detail::identity_of(folder / rel) == identity) detail::remove_quietly(folder / rel);
  }
}

std::string list_name() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
  return std::string(kPrefix) + suffix + std::string(kListSuffix);
}

// The living journals of this process, for the file layer to list into.
std::mutex journals_mutex;
std::vector<Journal::State*> journals;

// Lists `path` with `tag` (and the file's `identity`) in the journal whose
// folder holds it, if there is one.
void note(char tag, const fs::path& path, const std::string& identity = {}) {
  const std::lock_guard lock(journals_mutex);
  if (journals.empty()) return;
  const fs::path where = absolute_normal(path);
  for (const Journal::State* j : journals) {
    const std::optional<fs::path> rel = below(j->folder, where);
    if (!rel) continue;
    std::string line(1, tag);
    if (!identity.empty()) {
      line += ' ';
      line += identity;
    }
    line += ' ';
    line += listed_text(*rel);
    line += '\n';
    detail::append_locked(j->handle, line);
    return;
  }
}

bool any_journal() {
  const std::lock_guard lock(journals_mutex);
  return !journals.empty();
}

}  // namespace

namespace detail {

void list_temporary(const fs::path& temp) { note('T', temp); }
void withdraw_temporary(const fs::path& temp) { note('W', temp); }

void list_placed(const fs::path& temp, const fs::path& target) {
  if (!any_journal()) return;
  // A rename keeps the file's identity.
  if (const std::optional<std::string> identity = identity_of(temp)) note('F', target, *identity);
}

}  // namespace detail

Journal::Journal(std::unique_ptr<State> state) : state_(std::move(state)) {}
Journal::Journal(Journal&& other) noexcept = default;

Journal Journal::start(const fs::path& folder) {
  create_folders(folder);
  auto state = std::make_unique<State>();
  state->folder = absolute_normal(folder);
  std::error_code ec;
  for (fs::directory_iterator it(state->folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& list = it->path();
    std::error_code kind;
    if (!named_like(list, kListSuffix) || it->is_symlink(kind) || !it->is_regular_file(kind)) continue;
    // Still locked: its process runs.
    const std::optional<std::intptr_t> handle = detail::open_locked(list, false);
    if (!handle) continue;
    take_back(state->folder, detail::read_locked(*handle));
    detail::close_locked(*handle, list, true);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path file = state->folder / list_name();
    const std::optional<std::intptr_t> handle = detail::open_locked(file, true);
    if (!handle) continue;
    // Another process may have taken the new, empty list for an ended
    // one's between its making and its locking.
    if (!detail::still_named(*handle, file)) {
      detail::close_locked(*handle, file, false);
      continue;
    }
    state->file = file;
    state->handle = *handle;
    const std::lock_guard lock(journals_mutex);
    journals.push_back(state.get());
    return Journal(std::move(state));
  }
  throw Error("no free name for the list of its files");
}

Journal::~Journal() {
  if (!state_) return;
  {
    const std::lock_guard lock(journals_mutex);
    journals.erase(std::remove(journals.begin(), journals.end(), state_.get()), journals.end());
  }
  detail::close_locked(state_->handle, state_->file, true);
}

void Journal::keep_placed() {
  const std::lock_guard lock(journals_mutex);
  detail::append_locked(state_->handle, "K\n");
}

}  // namespace velmora::files
