// Windows: _wsopen_s with _O_EXCL, _commit, MoveFileExW.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "platform/fs/fs.hpp"

namespace velmora::files {

namespace fs = std::filesystem;

namespace {

std::string reason(int err) { return std::strerror(err); }

int open_exclusive(const fs::path& path, int& err) {
  int fd = -1;
  err = ::_wsopen_s(&fd, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE);
  return err == 0 ? fd : -1;
}

}  // namespace

struct File::Access {
  static File make(fs::path path, int fd) { return File(std::move(path), fd); }
};

File::File(File&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

File::~File() {
  if (fd_ < 0) return;
  ::_close(fd_);
  std::error_code ec;
  fs::remove(path_, ec);
}

void File::write(std::span<const std::uint8_t> bytes) {
  write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned int count = static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int n = ::_write(fd_, bytes.data(), count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(reason(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void File::finish() {
  int err = 0;
  if (::_commit(fd_) != 0) err = errno;
  if (::_close(fd_) != 0 && !err) err = errno;
  fd_ = -1;
  if (err) {
    std::error_code ec;
    fs::remove(path_, ec);
    throw Error(reason(err));
  }
}

std::optional<File> create_new_file(const fs::path& path) {
  int err = 0;
  const int fd = open_exclusive(path, err);
  if (err == EEXIST) return std::nullopt;
  if (fd < 0) throw Error(reason(err));
  return File::Access::make(path, fd);
}

void replace_file(const fs::path& target, const std::function<void(File&)>& write) {
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw Error("it is a folder");
    if (attributes & FILE_ATTRIBUTE_READONLY) throw Error("it is read-only");
    if (attributes & FILE_ATTRIBUTE_DEVICE) throw Error("it is not a regular file");
  }
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  int fd = -1;
  int err = 0;
  fs::path temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    temp = dir / (std::string(".velmora-") + suffix + ".tmp");
    fd = open_exclusive(temp, err);
    if (fd < 0 && err != EEXIST) throw Error(reason(err));
  }
  if (fd < 0) throw Error("no free temporary name beside it");
  File file = File::Access::make(temp, fd);
  write(file);
  file.finish();
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    std::error_code ec;
    fs::remove(temp, ec);
    throw Error("the file could not be put in place (Windows error " + std::to_string(::GetLastError()) + ")");
  }
}

}  // namespace velmora::files
