// Windows: _wsopen_s with _O_EXCL, _commit, MoveFileExW (which replaces only
// when asked to), GetFileType to tell a disk file from a pipe or device.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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

std::string windows_reason(DWORD code) { return "Windows error " + std::to_string(code); }

// A new temporary file in `dir`; its descriptor.
int open_temporary(const fs::path& dir, fs::path& temp) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  int err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    temp = dir / (std::string(".velmora-") + suffix + ".tmp");
    const int fd = open_exclusive(temp, err);
    if (fd >= 0) return fd;
    if (err != EEXIST) throw Error(reason(err));
  }
  throw Error("no free temporary name beside it");
}

fs::path folder_of(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// Gives the finished file `temp` the name `target` unless something holds
// that name: false then, and `temp` is removed. Never replaces.
bool put_in_place(const fs::path& temp, const fs::path& target) {
  if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD code = ::GetLastError();
  std::error_code ec;
  fs::remove(temp, ec);
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  throw Error("the file could not be put in place (" + windows_reason(code) + ")");
}

}  // namespace

struct InputFile::Access {
  static InputFile make(int fd, std::uint64_t size) { return InputFile(fd, size); }
  static void set_size(InputFile& f, std::uint64_t size) { f.size_ = size; }
};

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

InputFile::~InputFile() {
  if (fd_ >= 0) ::_close(fd_);
}

std::size_t InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  std::size_t done = 0;
  while (done < out.size()) {
    OVERLAPPED at{};
    const std::uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle, out.data() + done, want, &got, &at)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      throw InputError(windows_reason(code));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

InputFile open_input(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw InputError("it is a folder");
  }
  int fd = -1;
  const int err = ::_wsopen_s(&fd, path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0);
  if (err != 0) throw InputError(reason(err));
  InputFile file = InputFile::Access::make(fd, 0);
  // A named pipe or a device (CON, NUL, COM1) is no file to read.
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (::GetFileType(handle) != FILE_TYPE_DISK) throw InputError("it is not a regular file (a device, FIFO or socket)");
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) throw InputError(windows_reason(::GetLastError()));
  InputFile::Access::set_size(file, static_cast<std::uint64_t>(size.QuadPart));
  return file;
}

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

std::uint64_t File::copy_from(int from, std::uint64_t offset, std::uint64_t length) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 20)));
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
    const int n = ::_lseeki64(from, static_cast<__int64>(offset + done), SEEK_SET) < 0
                      ? -1
                      : ::_read(from, buffer.data(), static_cast<unsigned int>(want));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError(reason(errno));
    if (n == 0) break;
    write(std::span(buffer).first(static_cast<std::size_t>(n)));
    done += static_cast<std::uint64_t>(n);
  }
  return done;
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
  fs::path temp;
  const int fd = open_temporary(folder_of(target), temp);
  File file = File::Access::make(temp, fd);
  write(file);
  file.finish();
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    std::error_code ec;
    fs::remove(temp, ec);
    throw Error("the file could not be put in place (" + windows_reason(code) + ")");
  }
}

bool create_file(const fs::path& target, const std::function<void(File&)>& write) {
  fs::path temp;
  const int fd = open_temporary(folder_of(target), temp);
  File file = File::Access::make(temp, fd);
  write(file);
  file.finish();
  return put_in_place(temp, target);
}

bool copy_new_file(const InputFile& source, const fs::path& target) {
  fs::path temp;
  const int fd = open_temporary(folder_of(target), temp);
  File file = File::Access::make(temp, fd);
  const std::uint64_t copied = file.copy_from(source.fd(), 0, source.size());
  std::uint8_t beyond[1];
  if (copied != source.size() || source.read_at(copied, beyond) != 0) {
    throw InputError("it changed while it was copied");
  }
  // The source's times, set on the copy's handle before it is closed.
  FILETIME created{}, accessed{}, written{};
  const HANDLE from = reinterpret_cast<HANDLE>(::_get_osfhandle(source.fd()));
  const HANDLE to = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (::GetFileTime(from, &created, &accessed, &written) && !::SetFileTime(to, nullptr, &accessed, &written)) {
    throw Error(windows_reason(::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read_only = ::GetFileInformationByHandle(from, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  file.finish();
  if (!put_in_place(temp, target)) return false;
  // A read-only source gives a read-only copy, as its permission bits would.
  if (read_only) ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
  return true;
}

// Windows has no file-size limit that ends a process.
void fail_writes_past_size_limit() {}

}  // namespace velmora::files
