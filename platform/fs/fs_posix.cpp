// POSIX: open(2) with O_EXCL and O_NONBLOCK, pread(2), pwrite(2), fsync(2),
// fchown(2), rename(2), renameat2(2) with RENAME_NOREPLACE, link(2),
// utimensat(2).
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/fs/fs_halves.hpp"
#include "platform/workers/workers.hpp"

namespace velmora::files {

namespace fs = std::filesystem;

namespace {

std::string reason(int err) { return std::strerror(err); }

int open_exclusive(const fs::path& path, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string temp_name() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
  // Short and hidden: a target whose name is near the length limit must not
  // make the temporary name too long.
  return std::string(".velmora-") + suffix + ".tmp";
}

const fs::path& folder_of(const fs::path& target, fs::path& storage) {
  storage = target.has_parent_path() ? target.parent_path() : fs::path(".");
  return storage;
}

// A new temporary file beside `target` (in `dir`) with `mode`.
int open_temporary(const fs::path& dir, mode_t mode, fs::path& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = dir / temp_name();
    detail::list_temporary(temp);
    const int fd = open_exclusive(temp, mode);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err == EEXIST) {
      detail::withdraw_temporary(temp);
      continue;
    }
    // A folder that takes no new file is named with why.
    throw Error(folder_refusal(dir, std::error_code(err, std::generic_category())));
  }
  throw Error("no free temporary name beside it");
}

// The rename reaches the disk with the folder's next sync; ask for it now
// so that the file is there after a power cut. Failure here is harmless.
void sync_folder(const fs::path& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

namespace detail {

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

bool rename_new(const fs::path& temp, const fs::path& target) {
  int err = 0;
#ifdef __linux__
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  err = errno;
  // File systems without the flag take a hard link, which fails as well
  // when the name is taken.
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
#endif
    if (::link(temp.c_str(), target.c_str()) == 0) {
      ::unlink(temp.c_str());
      return true;
    }
    err = errno;
#ifdef __linux__
  }
#endif
  if (err == EEXIST) return false;
  throw Error(reason(err));
}

void sync_renamed(const fs::path& target) {
  fs::path storage;
  sync_folder(folder_of(target, storage));
}

std::optional<std::string> identity_of(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // The inode alone is no identity: a file made after one is removed often
  // gets its number. Its size and modification time, which a rename keeps,
  // tell the two apart.
#ifdef __APPLE__
  const struct timespec& modified = st.st_mtimespec;
#else
  const struct timespec& modified = st.st_mtim;
#endif
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(modified.tv_sec) + "." + std::to_string(modified.tv_nsec);
}

// flock: the lock belongs to the open file, so that a second opening in
// the same process is refused too, and it goes with the process.
std::optional<std::intptr_t> open_locked(const fs::path& path, bool create) {
  int fd;
  do {
    fd = create ? ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666)
                : ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (!create || errno == EEXIST) return std::nullopt;
    fs::path storage;
    throw Error(folder_refusal(folder_of(path, storage), std::error_code(errno, std::generic_category())));
  }
  struct stat st{};
  const bool regular = create || (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
  // A file system without locks (some network shares): a new list goes
  // unlocked, and one already there, whose process cannot be told to have
  // ended, is left alone.
  if (!regular || (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (!create || errno == EWOULDBLOCK))) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

bool still_named(std::intptr_t handle, const fs::path& path) {
  struct stat open{}, named{};
  return ::fstat(static_cast<int>(handle), &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::string read_locked(std::intptr_t handle) {
  std::string text;
  char block[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(static_cast<int>(handle), block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(block, static_cast<std::size_t>(n));
    at += n;
  }
}

void append_locked(std::intptr_t handle, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(n < 0 ? reason(errno) : "nothing was written");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void close_locked(std::intptr_t handle, const fs::path& path, bool remove) noexcept {
  if (remove) ::unlink(path.c_str());
  ::close(static_cast<int>(handle));
}

}  // namespace detail

using detail::put_in_place;

struct File::Access {
  static File make(fs::path path, int fd) { return File(std::move(path), fd); }
  static int fd(const File& f) { return f.fd_; }
};

struct InputFile::Access {
  static InputFile make(int fd, std::uint64_t size) { return InputFile(fd, size); }
  static void set_size(InputFile& f, std::uint64_t size) { f.size_ = size; }
  static int fd(const InputFile& f) { return static_cast<int>(f.handle_); }
};

struct OutputFile::Access {
  static OutputFile make(int fd) { return OutputFile(fd); }
};

InputFile open_input(const fs::path& path) {
  const auto refuse_kind = [](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) throw InputError("it is a folder");
    if (!S_ISREG(st.st_mode)) throw InputError("it is not a regular file (a device, FIFO or socket)");
  };
  // Asked before opening, and again of what was opened (without blocking,
  // so that a FIFO put there meanwhile cannot hold the open), in case the
  // name changed in between.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) refuse_kind(st);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw InputError(reason(errno));
  InputFile file = InputFile::Access::make(fd, 0);  // closed on every way out
  if (::fstat(fd, &st) != 0) throw InputError(reason(errno));
  refuse_kind(st);
  // Reads of a regular file never block; the flag only served the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  InputFile::Access::set_size(file, static_cast<std::uint64_t>(st.st_size));
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_), size_(other.size_) { other.handle_ = -1; }

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::size_t InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(static_cast<int>(handle_), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError(reason(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

OutputFile OutputFile::create(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw Error(reason(errno));
  return Access::make(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void OutputFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(n < 0 ? reason(errno) : "nothing was written");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

void OutputFile::start_write_back(std::uint64_t from, std::uint64_t to) noexcept {
#ifdef __linux__
  // A hint only: its failure changes nothing, the flush at the end still runs.
  if (to > from) {
    ::sync_file_range(static_cast<int>(handle_), static_cast<off64_t>(from), static_cast<off64_t>(to - from),
                      SYNC_FILE_RANGE_WRITE);
  }
#else
  (void)from;
  (void)to;
#endif
}

void OutputFile::finish(std::uint64_t size) {
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  int err = 0;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) throw Error(reason(err));
}

void copy_file_times(const fs::path& from, const fs::path& to) {
  struct stat st{};
  if (::stat(from.c_str(), &st) != 0) throw Error(reason(errno));
#ifdef __APPLE__
  const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) throw Error(reason(errno));
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

File::~File() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

void File::write(std::span<const std::uint8_t> bytes) {
  write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(reason(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

#ifdef __linux__
namespace {

// Write-back is started for each whole window of this size as soon as it is
// written, so that the disk works while the rest is copied and the final
// flush has little left. Windows start at multiples of their size, so no page
// is sent to the disk twice.
constexpr std::uint64_t kWriteBackWindow = std::uint64_t{32} << 20;
constexpr std::uint64_t kPage = 4096;
constexpr int kPipeSize = 1 << 20;

// Starts write-back of every window that ends within (from, to].
void start_write_back(int fd, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t end = (from / kWriteBackWindow + 1) * kWriteBackWindow; end <= to; end += kWriteBackWindow) {
    // A hint only: its failure changes nothing.
    ::sync_file_range(fd, static_cast<off64_t>(end - kWriteBackWindow), static_cast<off64_t>(kWriteBackWindow),
                      SYNC_FILE_RANGE_WRITE);
  }
}

// Starts the write-back of a file that grows from `start` as each window is
// complete. For a copy of a window or more a thread of its own does it: the
// file system's work of sending a window out then overlaps the copy of the
// next (1 GiB after a WAV header, flushed: 0.97 s against 1.04 s in line).
class WriteBack {
 public:
  WriteBack(int fd, std::uint64_t start, std::uint64_t length) : fd_(fd), written_(start), sent_(start) {
    if (length < kWriteBackWindow) return;
    // No thread to be had: the copying thread starts the write-back.
    thread_.start([this] { run(); });
  }
  ~WriteBack() {
    if (!thread_.running()) return;
    {
      const std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;

  // The file is written up to `end`.
  void written_to(std::uint64_t end) {
    if (!thread_.running()) {
      start_write_back(fd_, written_, end);
      written_ = end;
      return;
    }
    bool window_complete = false;
    {
      const std::lock_guard lock(mutex_);
      window_complete = end / kWriteBackWindow != written_ / kWriteBackWindow;
      written_ = end;
    }
    if (window_complete) wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return finished_ || written_ / kWriteBackWindow != sent_ / kWriteBackWindow; });
      if (finished_) return;
      const std::uint64_t from = sent_;
      const std::uint64_t to = written_;
      sent_ = to;
      lock.unlock();
      start_write_back(fd_, from, to);
      lock.lock();
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t written_;  // the copying thread's
  std::uint64_t sent_;     // the write-back thread's
  bool finished_ = false;
  workers::Group thread_;  // last: started once the rest is set
};

// Both ends of a pipe, closed on every way out.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    if (::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
  }
  ~Pipe() {
    for (const int fd : ends) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// Appends to `to` (at `start` in it) by moving page-cache pages through a
// pipe of 1 MiB; stops early where the source ends or where splicing is not
// supported (the caller goes on through a buffer). Returns the count copied,
// all of it written.
std::uint64_t splice_copy(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t start,
                          WriteBack& write_back) {
  Pipe pipe;
  if (pipe.ends[0] < 0) return 0;
  // A smaller pipe (its size may be capped) only means more calls.
  const int size = ::fcntl(pipe.ends[1], F_SETPIPE_SZ, kPipeSize);
  const std::uint64_t batch = size > 0 ? static_cast<std::uint64_t>(size) : 65536;
  std::uint64_t done = 0;
  while (done < length) {
    auto at = static_cast<off64_t>(offset + done);
    const auto want = static_cast<std::size_t>(std::min(length - done, batch));
    const ssize_t n = ::splice(from, &at, pipe.ends[1], nullptr, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done;  // the end of the source, or no splicing from it
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      const ssize_t w = ::splice(pipe.ends[0], nullptr, to, nullptr, left, 0);
      if (w < 0 && errno == EINTR) continue;
      // A target that takes no splicing: the bytes in the pipe were only
      // read, so the buffer goes on from here.
      if (w < 0 && errno == EINVAL && left == static_cast<std::size_t>(n)) return done;
      if (w <= 0) throw Error(reason(w < 0 ? errno : EIO));
      left -= static_cast<std::size_t>(w);
    }
    done += static_cast<std::uint64_t>(n);
    write_back.written_to(start + done);
  }
  return done;
}

}  // namespace
#endif

std::uint64_t File::copy_from(const InputFile& source, std::uint64_t offset, std::uint64_t length) {
  const int from = InputFile::Access::fd(source);
  std::uint64_t done = 0;
#ifdef __linux__
  const off64_t here = ::lseek64(fd_, 0, SEEK_CUR);
  const std::uint64_t start = here < 0 ? 0 : static_cast<std::uint64_t>(here);
  // Page-cache pages are moved without passing through this process. Where
  // source and target lie at the same place within a page the kernel's copy
  // does it (and shares extents where the file system can); where a header
  // shifts the samples within the page, that copy goes through a pipe of
  // 64 KiB and is slower than a buffer, while a pipe of 1 MiB is faster
  // (1 GiB behind a WAV header, flushed, ext4: 1.06 s, 0.88 s and 0.78 s;
  // `cp` 0.96 s).
  std::optional<WriteBack> write_back;
  if (here >= 0) write_back.emplace(fd_, start, length);
  // A pipe costs more to set up than a buffer for a run shorter than the
  // pipe: 16 KiB runs took 0.43 to 0.70 s per 256 MiB spliced against
  // 0.25 s through the buffer.
  if (here >= 0 && offset % kPage != start % kPage && length >= kPipeSize) {
    done = splice_copy(from, offset, length, fd_, start, *write_back);
  }
  if (here >= 0 && offset % kPage == start % kPage) {
    while (done < length) {
      auto at = static_cast<off64_t>(offset + done);
      const std::uint64_t pos = start + done;
      // Up to the end of the current write-back window.
      const std::uint64_t want = std::min(length - done, kWriteBackWindow - pos % kWriteBackWindow);
      const ssize_t n = ::copy_file_range(from, &at, fd_, nullptr, static_cast<std::size_t>(want), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) break;
      if (n < 0) throw Error(reason(errno));
      if (n == 0) return done;
      done += static_cast<std::uint64_t>(n);
      write_back->written_to(start + done);
    }
  }
#endif
  // Elsewhere, or where the kernel's copy does not serve: through a buffer.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1u << 20)));
  while (done < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
    const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError(reason(errno));
    if (n == 0) break;
    write(std::span(buffer).first(static_cast<std::size_t>(n)));
    done += static_cast<std::uint64_t>(n);
#ifdef __linux__
    if (write_back) write_back->written_to(start + done);
#endif
  }
  return done;
}

void File::finish() {
  int err = 0;
  if (::fsync(fd_) != 0) err = errno;
  if (::close(fd_) != 0 && !err) err = errno;
  fd_ = -1;
  if (err) {
    ::unlink(path_.c_str());
    throw Error(reason(err));
  }
}

std::optional<File> create_new_file(const fs::path& path) {
  const int fd = open_exclusive(path, 0666);
  if (fd < 0 && errno == EEXIST) return std::nullopt;
  if (fd < 0) throw Error(reason(errno));
  return File::Access::make(path, fd);
}

void replace_file(const fs::path& target_path, const std::function<void(File&)>& write) {
  // Through a symbolic link, as an in-place rewrite would go, instead of
  // replacing the link by a file.
  fs::path target = target_path;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  struct stat old{};
  const bool had_old = ::stat(target.c_str(), &old) == 0;
  if (!had_old && errno != ENOENT) throw Error(reason(errno));
  if (had_old) {
    if (S_ISDIR(old.st_mode)) throw Error("it is a folder");
    // Renaming over a device or a FIFO would replace the node itself.
    if (!S_ISREG(old.st_mode)) throw Error("it is not a regular file");
    // The write bits count even for root, who may write anything: a file
    // marked read-only is one its owner does not want changed.
    if ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) throw Error("it is read-only");
  }
  const mode_t mode = had_old ? (old.st_mode & 07777) : 0666;
  fs::path storage;
  const fs::path& dir = folder_of(target, storage);

  fs::path temp;
  // Created with the final permissions (less what the umask takes away):
  // never more open than the file it becomes.
  const int fd = open_temporary(dir, mode & 0777, temp);
  File file = File::Access::make(temp, fd);

  write(file);

  if (had_old) {
    // Only root may give a file away; a member of the old group may still
    // keep the group. Failing both, the file is ours, as a new file would be.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    // After the owner: changing it clears set-id bits, and the umask may
    // have taken bits the old file had.
    if (::fchmod(fd, mode) != 0) throw Error(reason(errno));
  }
  file.finish();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw Error(reason(err));
  }
  sync_folder(dir);
}

bool create_file(const fs::path& target, const std::function<void(File&)>& write) {
  fs::path storage;
  const fs::path& dir = folder_of(target, storage);
  fs::path temp;
  const int fd = open_temporary(dir, 0666, temp);
  File file = File::Access::make(temp, fd);
  write(file);
  file.finish();
  if (!put_in_place(temp, target)) return false;
  sync_folder(dir);
  return true;
}

bool copy_new_file(const InputFile& source, const fs::path& target) {
  struct stat st{};
  if (::fstat(InputFile::Access::fd(source), &st) != 0) throw InputError(reason(errno));
  fs::path storage;
  const fs::path& dir = folder_of(target, storage);
  fs::path temp;
  const mode_t mode = st.st_mode & 0777;
  // Never more open than the source while it is written.
  const int fd = open_temporary(dir, mode, temp);
  File file = File::Access::make(temp, fd);
  const std::uint64_t copied = file.copy_from(source, 0, source.size());
  std::uint8_t beyond[1];
  if (copied != source.size() || source.read_at(copied, beyond) != 0) {
    throw InputError("it changed while it was copied");
  }
  if (::fchmod(fd, mode) != 0) throw Error(reason(errno));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(fd, times) != 0) throw Error(reason(errno));
  file.finish();
  if (!put_in_place(temp, target)) return false;
  sync_folder(dir);
  return true;
}

PendingFile PendingFile::create(const fs::path& folder) {
  fs::path temp;
  const int fd = open_temporary(folder.empty() ? fs::path(".") : folder, 0666, temp);
  return PendingFile(File::Access::make(temp, fd));
}

void fail_writes_past_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace velmora::files
