// Output folders, and output files created exclusively: an existing file of
// the user's is never opened over, and a file left incomplete by a failure is
// removed.
#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
