// Output folders, and output files created exclusively: an existing file of
// the user's is never opened over, and a file left incomplete by a failure is
// removed.
#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "velmora/essences/detail.hpp"
#include "velmora/essences/essences.hpp"

namespace velmora::internal {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(std::string_view doing, const fs::path& path, int err) {
  throw Error(fmt::format("Could not {} the file {}: {}", doing, utf8(path), std::strerror(err)));
}

int close_fd(int fd) {
#ifdef _WIN32
  return ::_close(fd);
#else
  return ::close(fd);
#endif
}

}  // namespace

void create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    throw Error(fmt::format("Could not create the folder {}: {}", utf8(dir),
                            ec ? ec.message() : std::string("a file of that name is in the way")));
  }
}

std::optional<NewFile> NewFile::create(const fs::path& path) {
#ifdef _WIN32
  int fd = -1;
  const errno_t err = ::_wsopen_s(&fd, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (err == EEXIST) return std::nullopt;
  if (err != 0) fail("create", path, err);
#else
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) return std::nullopt;
  if (fd < 0) fail("create", path, errno);
#endif
  return NewFile(path, fd);
}

NewFile::NewFile(NewFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

NewFile::~NewFile() {
  if (fd_ < 0) return;
  close_fd(fd_);
  std::error_code ec;
  fs::remove(path_, ec);
}

void NewFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    const unsigned int count = static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int n = ::_write(fd_, bytes.data(), count);
#else
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path_, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

std::uint64_t NewFile::copy_from(int from, std::uint64_t offset, std::uint64_t length) {
  std::uint64_t done = 0;
#ifdef __linux__
  // The kernel copies page-cache pages (or shares extents) without passing
  // them through this process.
  while (done < length) {
    auto at = static_cast<off64_t>(offset + done);
    const ssize_t n = ::copy_file_range(from, &at, fd_, nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1u << 30)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) break;
    if (n < 0) fail("write", path_, errno);
    if (n == 0) return done;
    done += static_cast<std::uint64_t>(n);
  }
#endif
  // Elsewhere, or where the file systems refuse it: through a buffer.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1u << 20)));
  while (done < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
#ifdef _WIN32
    const int n = ::_lseeki64(from, static_cast<__int64>(offset + done), SEEK_SET) < 0
                      ? -1
                      : ::_read(from, buffer.data(), static_cast<unsigned int>(want));
#else
    const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(offset + done));
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read", path_, errno);
    if (n == 0) break;
    write(std::span(buffer).first(static_cast<std::size_t>(n)));
    done += static_cast<std::uint64_t>(n);
  }
  return done;
}

void NewFile::commit() {
  const int fd = fd_;
  fd_ = -1;
  if (close_fd(fd) != 0) {
    const int err = errno;
    std::error_code ec;
    fs::remove(path_, ec);
    fail("write", path_, err);
  }
}

}  // namespace velmora::internal
