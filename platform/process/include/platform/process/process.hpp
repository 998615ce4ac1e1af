// Child processes: start a program from an argument vector (never through a
// shell), standard input from the null device, standard output and standard
// error captured or discarded, a time limit, and termination on request from
// another thread. Also where the running program lives, the search-path
// lookup and the environment's variables, which differ per platform.
#pragma once

#include "velmora_process_export.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::process {

// The program could not be started, or waiting for it failed.
class VELMORA_PROCESS_EXPORT Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What becomes of one output stream of the child.
enum class Output {
  discard,  // connected to the null device
  capture,  // read through a pipe while the child runs and kept in the result
};

// Windows process-creation flag: the child gets no console window.
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;

// How a child is started. Standard input is always the null device: no child
// may wait for input that never comes, nor take the user's terminal.
struct VELMORA_PROCESS_EXPORT Options {
  Output out = Output::discard;
  Output err = Output::discard;
  // After this long the child is killed; it is then still waited for.
  std::optional<std::chrono::milliseconds> time_limit;
  // Passed to process creation on Windows; ignored elsewhere.
  std::uint32_t windows_creation_flags = 0;
};

// Captured output beyond this many bytes per stream is read and dropped, so
// a child that never stops writing cannot exhaust memory.
inline constexpr std::size_t CAPTURE_LIMIT = 16 * 1024 * 1024;

struct VELMORA_PROCESS_EXPORT Result {
  // The exit status when the child exited; minus the signal number when a
  // signal ended it (POSIX).
  int exit_code = 0;
  bool timed_out = false;  // the time limit passed and the child was killed
  std::string out;         // captured bytes, exactly as written (empty when discarded)
  std::string err;
};

// One started child. Shared between the thread that waits for it and any
// thread that may ask it to terminate: the process id is only signalled while
// the child has not been reaped, so a later process that happens to receive
// the same id is never hit.
class VELMORA_PROCESS_EXPORT Process {
 public:
  // Starts argv[0] (a path to the program; there is no search-path lookup)
  // with the arguments argv[1...]. Throws Error when it cannot be started
  // (missing, not executable, argv empty).
  static std::shared_ptr<Process> start(const std::vector<std::string>& argv, const Options& options);

  ~Process();  // a child still running is killed and reaped
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits for the child to end, draining both captured outputs meanwhile
  // (neither can fill up and stall the child). When the time limit passes the
  // child is killed and waited for without a limit. Call from one thread;
  // later calls return the same result. Throws Error when waiting fails.
  Result wait();

  // Asks the child to terminate (SIGTERM; TerminateProcess on Windows). Safe
  // from any thread at any time; returns false when the child has already
  // ended or the request failed.
  bool terminate() noexcept;

  // Ends the child at once (SIGKILL; TerminateProcess on Windows), for a
  // child that takes no notice of terminate(): ffmpeg only notes SIGTERM and
  // goes on waiting while its input blocks. Same guarantees as terminate().
  bool kill() noexcept;

  // True until the child has been reaped by wait().
  bool running() const;

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Starts the program and waits for it.
VELMORA_PROCESS_EXPORT Result run(const std::vector<std::string>& argv, const Options& options);

// The program's command-line arguments as UTF-8, argv[0] first. Windows
// hands main() its arguments in the narrow code page, which cannot hold
// every file name, so there they are read again from the UTF-16 command
// line; elsewhere they are argv as given.
VELMORA_PROCESS_EXPORT std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes the console the program prints to show its UTF-8 lines as text. A
// Windows console reads the bytes written to it in its own code page (an
// old OEM one unless told otherwise), which turns every name beyond ASCII
// into other letters; there it is switched to UTF-8 for the program's run
// and given its code page back when the program ends. Does nothing when the
// output is no console, nor on other systems, whose terminals take UTF-8.
VELMORA_PROCESS_EXPORT void use_utf8_console();

// The running program's own file, as the operating system knows it (never
// derived from the current folder or from how the program was started), or
// nullopt when the platform cannot tell.
VELMORA_PROCESS_EXPORT std::optional<std::filesystem::path> executable_path();

// True when `path` is an existing regular file that this process may execute.
VELMORA_PROCESS_EXPORT bool is_executable_file(const std::filesystem::path& path);

// The first executable file named `name` in the folders of the executable
// search path (PATH), or nullopt. On Windows the extensions of PATHEXT are
// tried as well. Folders given relative to the current folder (an empty
// entry, ".") are passed over: which program runs must not depend on where the
// user stands.
VELMORA_PROCESS_EXPORT std::optional<std::filesystem::path> find_in_search_path(const std::string& name);

// The value of the environment variable `name` in UTF-8 (empty when it is
// set to nothing), or nullopt when it is not set.
VELMORA_PROCESS_EXPORT std::optional<std::string> environment_variable(const std::string& name);

// True when the environment variable `name` is set to anything but "" or
// "0". For switches that benchmarks set to compare two ways of working.
VELMORA_PROCESS_EXPORT bool environment_flag(const char* name);

}  // namespace velmora::process
