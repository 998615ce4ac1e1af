// Windows child processes: CreateProcessW with the caller's creation flags
// (CREATE_NO_WINDOW for the media converter), standard handles from pipes or
// the NUL device, and the pipes drained by peeking while the process runs.
#include "platform/process/process.hpp"

#include "platform/loader/loader.hpp"

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace velmora::process {
namespace {

using Clock = std::chrono::steady_clock;

// Two passes: the first call, given no buffer, returns how many UTF-16 units the text needs; the
// second fills a string of exactly that size.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument quoted the way the C runtime splits a command line again.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // Arguments are joined with one space. An empty argument falls through to the quoted form, so it
  // reaches the child as "" and still counts as an argument.
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++slashes;
    }
    if (i == arg.size()) {
      line.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(slashes * 2 + 1, L'\\');
    } else {
      line.append(slashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// INVALID_HANDLE_VALUE, which CreateFileW returns on failure, is stored as null. An empty Handle
// therefore means "none" whichever API produced it.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h = std::exchange(o.h, nullptr);
    }
    return *this;
  }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

Handle open_nul(DWORD access) {
  // Inheritable, so the child can receive it as a standard handle. If opening fails, the child's
  // handle is null.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}

void make_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) throw Error("Could not create a pipe.");
  read_end = Handle(r);
  write_end = Handle(w);
  // Only the write end is handed to the child. The read end stays ours alone.
  SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
}

// Reads what the pipe holds now; false at its end.
bool read_available(HANDLE pipe, std::string& sink) {
  std::array<char, 65536> buffer;
  for (;;) {
    DWORD avail = 0;
    // Peeking keeps ReadFile from blocking on an empty pipe. A failed peek, which happens once
    // every write end is closed and the pipe is empty, counts as the end.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return false;
    if (avail == 0) return true;
    DWORD got = 0;
    if (!ReadFile(pipe, buffer.data(), std::min<DWORD>(avail, static_cast<DWORD>(buffer.size())), &got, nullptr))
      return false;
    // Bytes past CAPTURE_LIMIT are read but dropped. For example, with 100 bytes of room left and
    // 4096 bytes read, 100 are kept.
    const std::size_t room = CAPTURE_LIMIT - std::min(CAPTURE_LIMIT, sink.size());
    sink.append(buffer.data(), std::min<std::size_t>(room, got));
  }
}

}  // namespace

// The mutex guards `ended`, which only wait() sets once the process has ended. `result` caches
// wait()'s answer for later calls.
struct Process::Impl {
  Handle process;
  Handle out;
  Handle err;
  std::optional<std::chrono::milliseconds> time_limit;
  Clock::time_point started;
  mutable std::mutex mutex;
  bool ended = false;
  std::optional<Result> result;
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  // A child still running is ended and waited for. The handles are then closed by the members'
  // destructors.
  if (impl_ && impl_->process && !impl_->ended) {
    TerminateProcess(impl_->process.h, 1);
    WaitForSingleObject(impl_->process.h, INFINITE);
  }
}

std::shared_ptr<Process> Process::start(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty() || argv[0].empty()) throw Error("No program to start.");
  auto impl = std::make_unique<Impl>();
  impl->time_limit = options.time_limit;

  // If the NUL device cannot be opened, the child gets a null standard input.
  Handle in = open_nul(GENERIC_READ);
  Handle out_write, err_write;
  if (options.out == Output::capture) {
    make_pipe(impl->out, out_write);
  } else {
    out_write = open_nul(GENERIC_WRITE);
  }
  if (options.err == Output::capture) {
    make_pipe(impl->err, err_write);
  } else {
    err_write = open_nul(GENERIC_WRITE);
  }

  // The command line begins with argv[0] as well. The program itself is passed separately as the
  // application name, so Windows does no search-path lookup.
  std::wstring line;
  for (const std::string& a : argv) append_quoted(line, widen(a));
  const std::wstring program = widen(argv[0]);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.h;
  si.hStdOutput = out_write.h;
  si.hStdError = err_write.h;
  PROCESS_INFORMATION pi{};
  // Handle inheritance must be on for the standard handles in STARTUPINFOW to reach the child.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, options.windows_creation_flags, nullptr,
                      nullptr, &si, &pi)) {
    // The system's code tells a program that is not there from one the
    // system could not start (out of memory or handles, a busy machine).
    throw Error("Could not start " + argv[0] + " (Windows error " + std::to_string(GetLastError()) + ").");
  }
  CloseHandle(pi.hThread);
  impl->process = Handle(pi.hProcess);
  impl->started = Clock::now();
  // `in`, `out_write` and `err_write` close when start returns. Only the child's copies of the
  // write ends remain, so the read ends can see their end.
  return std::shared_ptr<Process>(new Process(std::move(impl)));
}

Result Process::wait() {
  Impl& p = *impl_;
  if (p.result) return *p.result;
  Result result;
  // No limit is a deadline that never comes (a plain time point: GCC's -O1
  // takes an optional one for uninitialised).
  Clock::time_point deadline = Clock::time_point::max();
  if (p.time_limit) deadline = p.started + *p.time_limit;
  for (;;) {
    // Both pipes are drained before each 10 ms wait, so a full pipe cannot stall the child.
    if (p.out && !read_available(p.out.h, result.out)) p.out.reset();
    if (p.err && !read_available(p.err.h, result.err)) p.err.reset();
    const DWORD w = WaitForSingleObject(p.process.h, 10);
    if (w == WAIT_OBJECT_0) break;
    if (w == WAIT_FAILED) throw Error("Could not wait for a child process.");
    if (Clock::now() >= deadline) {
      // `ended` is still false here, so the request goes through. Clearing the deadline means the
      // loop then waits without a limit for the killed process to end.
      terminate();
      result.timed_out = true;
      deadline = Clock::time_point::max();
    }
  }
  // These reads return as soon as the pipe is empty. A grandchild that still holds a write end
  // therefore cannot hold up the result.
  if (p.out) read_available(p.out.h, result.out);
  if (p.err) read_available(p.err.h, result.err);
  p.out.reset();
  p.err.reset();
  DWORD code = 0;
  // A child ended by terminate() or by the time limit reports exit code 1.
  GetExitCodeProcess(p.process.h, &code);
  result.exit_code = static_cast<int>(code);
  {
    std::lock_guard lock(p.mutex);
    p.ended = true;
  }
  p.result = result;
  return result;
}

// The process handle stays open until this object goes, so the process
// object cannot be replaced by another one under the same handle.
bool Process::terminate() noexcept {
  std::lock_guard lock(impl_->mutex);
  if (impl_->ended) return false;
  return TerminateProcess(impl_->process.h, 1) != 0;
}

// Windows has only one way to end a process, so kill() is terminate().
bool Process::kill() noexcept { return terminate(); }

bool Process::running() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->ended;
}

Result run(const std::vector<std::string>& argv, const Options& options) {
  return Process::start(argv, options)->wait();
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // If the UTF-16 command line cannot be split, the narrow arguments are returned as given.
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    // The count comes from the command line, not from argc.
    const std::u8string text = std::filesystem::path(wide[i]).u8string();
    args.emplace_back(text.begin(), text.end());
  }
  LocalFree(wide);
  return args;
}

void use_utf8_console() {
  // No console (output to a file or a pipe, a program without one): 0.
  static const UINT previous = GetConsoleOutputCP();
  if (previous == 0 || previous == CP_UTF8) return;
  if (SetConsoleOutputCP(CP_UTF8)) std::atexit([] { SetConsoleOutputCP(previous); });
}

std::optional<std::filesystem::path> executable_path() { return loader::executable_path(); }

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Any existing regular file counts. The error_code overload keeps a bad path from throwing.
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::optional<std::string> environment_variable(const std::string& name) {
  const wchar_t* value = _wgetenv(widen(name).c_str());
  if (!value) return std::nullopt;
  // Converted from the UTF-16 value to UTF-8 through path's u8string.
  const std::u8string text = std::filesystem::path(value).u8string();
  return std::string(text.begin(), text.end());
}

bool environment_flag(const char* name) {
  const wchar_t* value = _wgetenv(widen(name).c_str());
  return value && *value && std::wstring_view(value) != L"0";
}

std::optional<std::filesystem::path> find_in_search_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const wchar_t* path_env = _wgetenv(L"PATH");
  const wchar_t* ext_env = _wgetenv(L"PATHEXT");
  const std::wstring search = path_env ? path_env : L"";
  // When PATHEXT is unset, these four extensions are used.
  const std::wstring exts = ext_env ? ext_env : L".COM;.EXE;.BAT;.CMD";
  const std::wstring wide_name = widen(name);
  std::vector<std::wstring> names;
  std::wstring_view rest = exts;
  for (;;) {
    const std::size_t semi = rest.find(L';');
    if (const std::wstring_view ext = rest.substr(0, semi); !ext.empty()) {
      // PATHEXT lists ".EXE"; programs are named "ffmpeg.exe", and the path
      // found is shown to the user. The file system ignores the case.
      std::wstring lower(ext);
      for (wchar_t& c : lower) {
        // ASCII letters only. Each PATHEXT entry is appended to the name in its listed order, and
        // the bare name is tried last. With the defaults, "ffmpeg" yields ffmpeg.com, ffmpeg.exe,
        // ffmpeg.bat, ffmpeg.cmd, then ffmpeg.
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
      }
      names.push_back(wide_name + lower);
    }
    if (semi == std::wstring_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  names.push_back(wide_name);
  rest = search;
  for (;;) {
    const std::size_t semi = rest.find(L';');
    const std::filesystem::path dir(rest.substr(0, semi));
    // Empty and relative entries are passed over. An unset PATH is a single empty entry, so the
    // result is nullopt. Within one folder, every name is tried before the next folder.
    if (dir.is_absolute()) {
      for (const std::wstring& n : names) {
        const std::filesystem::path candidate = dir / n;
        if (is_executable_file(candidate)) return candidate;
      }
    }
    if (semi == std::wstring_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

}  // namespace velmora::process

#endif  // _WIN32
