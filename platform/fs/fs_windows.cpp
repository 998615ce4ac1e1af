// Windows: CreateFileW (reads and positioned writes), _wsopen_s with _O_EXCL
// (new files), _commit, MoveFileExW (which replaces only when asked to),
// GetFileType to tell a disk file from a pipe or device, SetFileTime. Every
// path reaches the system as UTF-16, a long one with the \\?\ prefix.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/fs/fs_halves.hpp"

namespace velmora::files {

namespace fs = std::filesystem;

namespace {

std::string reason(int err) { return std::strerror(err); }

// The sentence for a Windows error code: the C library's for the codes it
// has a number for, so that the same failure reads the same on every
// system, else the system's own text.
std::string windows_reason(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return reason(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
      return reason(EACCES);
    case ERROR_SHARING_VIOLATION:
      return "it is open in another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return reason(ENOSPC);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return reason(EEXIST);
    case ERROR_FILENAME_EXCED_RANGE:
      return reason(ENAMETOOLONG);
    case ERROR_WRITE_PROTECT:
      return reason(EROFS);
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.' || wide.back() == L' '))
    wide.pop_back();
  if (wide.empty()) return "Windows error " + std::to_string(code);
  const std::u8string utf8 = fs::path(wide).u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string last_reason() { return windows_reason(::GetLastError()); }

// The name the system is given for `path`. The Windows API refuses paths of
// MAX_PATH (260) characters and more unless they carry the \\?\ prefix, which
// also turns off the API's own clean-up of the name: so the path is made
// absolute and normal, with backslashes, first. Shorter paths go as they are.
std::wstring native(const fs::path& path) {
  const std::wstring& plain = path.native();
  // Folders are refused 12 characters earlier, room for an 8.3 name.
  if (plain.size() < MAX_PATH - 12 || plain.starts_with(LR"(\\?\)")) return plain;
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  if (ec) return plain;
  full = full.lexically_normal();
  full.make_preferred();
  const std::wstring& text = full.native();
  if (text.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + text.substr(2);  // \\server\share\...
  return LR"(\\?\)" + text;
}

int open_exclusive(const fs::path& path, int& err) {
  int fd = -1;
  err = ::_wsopen_s(&fd, native(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE);
  return err == 0 ? fd : -1;
}

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t number_of(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// Positioned I/O: the offset rides in the OVERLAPPED record, on a handle
// opened without FILE_FLAG_OVERLAPPED, so each call is one synchronous
// transfer that leaves no shared position behind.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

constexpr DWORD kMaxTransfer = DWORD{1} << 30;

// A new temporary file in `dir`; its descriptor.
int open_temporary(const fs::path& dir, fs::path& temp) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  int err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    temp = dir / (std::string(".velmora-") + suffix + ".tmp");
    detail::list_temporary(temp);
    const int fd = open_exclusive(temp, err);
    if (fd >= 0) return fd;
    if (err == EEXIST) {
      detail::withdraw_temporary(temp);
      continue;
    }
    // A folder that takes no new file is named with why.
    throw Error(folder_refusal(dir, std::error_code(err, std::generic_category())));
  }
  throw Error("no free temporary name beside it");
}

fs::path folder_of(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

}  // namespace

namespace detail {

void remove_quietly(const fs::path& path) { ::DeleteFileW(native(path).c_str()); }

bool rename_new(const fs::path& temp, const fs::path& target) {
  if (::MoveFileExW(native(temp).c_str(), native(target).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  throw Error("the file could not be put in place (" + windows_reason(code) + ")");
}

// MoveFileExW wrote the rename through already.
void sync_renamed(const fs::path&) {}

namespace {

// The volume and the file's index on it, with its size and the time it
// was last written, which a rename keeps: a file made after one is removed
// may get its index.
std::optional<std::string> identity_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  const auto pair = [](DWORD high, DWORD low) { return std::to_string((std::uint64_t{high} << 32) | low); };
  return std::to_string(info.dwVolumeSerialNumber) + ":" + pair(info.nFileIndexHigh, info.nFileIndexLow) + ":" +
         pair(info.nFileSizeHigh, info.nFileSizeLow) + ":" +
         pair(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
}

// The byte a list is locked at: far beyond what it holds, so that the lock
// (which Windows enforces on reads too) leaves its content free to read.
OVERLAPPED lock_range() { return at(std::uint64_t{1} << 62); }

}  // namespace

std::optional<std::string> identity_of(const fs::path& path) {
  const HANDLE h = ::CreateFileW(native(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> identity = identity_of_handle(h);
  ::CloseHandle(h);
  return identity;
}

// LockFileEx: the lock belongs to the handle, so that a second opening in
// the same process is refused too, and it goes with the process.
std::optional<std::intptr_t> open_locked(const fs::path& path, bool create) {
  const HANDLE h = ::CreateFileW(native(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 create ? CREATE_NEW : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (!create || code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::nullopt;
    throw Error(windows_reason(code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = create || (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
                                  !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)));
  OVERLAPPED range = lock_range();
  // A file system without locks (some network shares): a new list goes
  // unlocked, and one already there, whose process cannot be told to have
  // ended, is left alone.
  if (!regular || (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) &&
                   (!create || ::GetLastError() == ERROR_LOCK_VIOLATION))) {
    ::CloseHandle(h);
    return std::nullopt;
  }
  return number_of(h);
}

bool still_named(std::intptr_t handle, const fs::path& path) {
  const std::optional<std::string> open = identity_of_handle(handle_of(handle));
  return open && identity_of(path) == open;
}

std::string read_locked(std::intptr_t handle) {
  std::string text;
  char block[65536];
  for (std::uint64_t offset = 0;;) {
    OVERLAPPED o = at(offset);
    DWORD n = 0;
    if (!::ReadFile(handle_of(handle), block, sizeof block, &n, &o) || n == 0) return text;
    text.append(block, n);
    offset += n;
  }
}

void append_locked(std::intptr_t handle, std::string_view text) {
  while (!text.empty()) {
    // Both offsets all ones: at the end of the file.
    OVERLAPPED o{};
    o.Offset = o.OffsetHigh = 0xFFFFFFFFu;
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(text.size(), kMaxTransfer));
    if (!::WriteFile(handle_of(handle), text.data(), want, &n, &o)) throw Error(last_reason());
    if (n == 0) throw Error("nothing was written");
    text.remove_prefix(n);
  }
}

void close_locked(std::intptr_t handle, const fs::path&, bool remove) noexcept {
  if (remove) {
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    ::SetFileInformationByHandle(handle_of(handle), FileDispositionInfo, &gone, sizeof gone);
  }
  ::CloseHandle(handle_of(handle));
}

}  // namespace detail

using detail::put_in_place;

struct File::Access {
  static File make(fs::path path, int fd) { return File(std::move(path), fd); }
};

struct InputFile::Access {
  static InputFile make(HANDLE h, std::uint64_t size) { return InputFile(number_of(h), size); }
  static void set_size(InputFile& f, std::uint64_t size) { f.size_ = size; }
  static HANDLE handle(const InputFile& f) { return handle_of(f.handle_); }
};

struct OutputFile::Access {
  static OutputFile make(HANDLE h) { return OutputFile(number_of(h)); }
};

InputFile open_input(const fs::path& path) {
  const std::wstring name = native(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw InputError("it is a folder");
  }
  // Others may go on reading, writing, renaming or deleting it meanwhile,
  // as they may with an open file on other systems.
  const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_ACCESS_DENIED) {
      // Opening a folder by name fails this way.
      const DWORD again = ::GetFileAttributesW(name.c_str());
      if (again != INVALID_FILE_ATTRIBUTES && (again & FILE_ATTRIBUTE_DIRECTORY)) throw InputError("it is a folder");
      ::SetLastError(ERROR_ACCESS_DENIED);
    }
    throw InputError(last_reason());
  }
  InputFile file = InputFile::Access::make(h, 0);
  // A console, a printer port or a pipe reached through a device name.
  if (::GetFileType(h) != FILE_TYPE_DISK) throw InputError("it is not a regular file (a device, FIFO or socket)");
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) throw InputError(last_reason());
  InputFile::Access::set_size(file, static_cast<std::uint64_t>(size.QuadPart));
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
  other.handle_ = number_of(INVALID_HANDLE_VALUE);
}

InputFile::~InputFile() {
  if (handle_of(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(handle_of(handle_));
}

std::size_t InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    OVERLAPPED o = at(offset + done);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, kMaxTransfer));
    if (!::ReadFile(handle_of(handle_), out.data() + done, want, &got, &o)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      throw InputError(last_reason());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

OutputFile OutputFile::create(const fs::path& path) {
  const HANDLE h = ::CreateFileW(native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw Error(last_reason());
  return Access::make(h);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = number_of(INVALID_HANDLE_VALUE);
}

OutputFile::~OutputFile() {
  if (handle_of(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(handle_of(handle_));
}

void OutputFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    OVERLAPPED o = at(offset);
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxTransfer));
    if (!::WriteFile(handle_of(handle_), bytes.data(), want, &put, &o)) throw Error(last_reason());
    if (put == 0) throw Error("nothing was written");
    bytes = bytes.subspan(put);
    offset += put;
  }
}

void OutputFile::start_write_back(std::uint64_t, std::uint64_t) noexcept {}

void OutputFile::finish(std::uint64_t size) {
  const HANDLE h = handle_of(std::exchange(handle_, number_of(INVALID_HANDLE_VALUE)));
  std::string failure;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) || !::FlushFileBuffers(h))
    failure = last_reason();
  if (!::CloseHandle(h) && failure.empty()) failure = last_reason();
  if (!failure.empty()) throw Error(failure);
}

void copy_file_times(const fs::path& from, const fs::path& to) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder's times be read and set too.
  const HANDLE src = ::CreateFileW(native(from).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (src == INVALID_HANDLE_VALUE) throw Error(last_reason());
  FILETIME accessed{}, modified{};
  const bool got = ::GetFileTime(src, nullptr, &accessed, &modified);
  const std::string read_failure = got ? std::string() : last_reason();
  ::CloseHandle(src);
  if (!got) throw Error(read_failure);
  const HANDLE dst = ::CreateFileW(native(to).c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dst == INVALID_HANDLE_VALUE) throw Error(last_reason());
  const bool set = ::SetFileTime(dst, nullptr, &accessed, &modified);
  const std::string write_failure = set ? std::string() : last_reason();
  ::CloseHandle(dst);
  if (!set) throw Error(write_failure);
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

File::~File() {
  if (fd_ < 0) return;
  ::_close(fd_);
  ::DeleteFileW(native(path_).c_str());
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

std::uint64_t File::copy_from(const InputFile& from, std::uint64_t offset, std::uint64_t length) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 20)));
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
    const std::size_t n = from.read_at(offset + done, std::span(buffer).first(want));
    if (n == 0) break;
    write(std::span(buffer).first(n));
    done += n;
  }
  return done;
}

void File::finish() {
  int err = 0;
  if (::_commit(fd_) != 0) err = errno;
  if (::_close(fd_) != 0 && !err) err = errno;
  fd_ = -1;
  if (err) {
    ::DeleteFileW(native(path_).c_str());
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
  const std::wstring target_name = native(target);
  const DWORD attributes = ::GetFileAttributesW(target_name.c_str());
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
  if (!::MoveFileExW(native(temp).c_str(), target_name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string failure = last_reason();
    ::DeleteFileW(native(temp).c_str());
    throw Error("the file could not be put in place (" + failure + ")");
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
  const std::uint64_t copied = file.copy_from(source, 0, source.size());
  std::uint8_t beyond[1];
  if (copied != source.size() || source.read_at(copied, beyond) != 0) {
    throw InputError("it changed while it was copied");
  }
  // The source's times, set on the copy's handle before it is closed.
  FILETIME created{}, accessed{}, written{};
  const HANDLE from = InputFile::Access::handle(source);
  const HANDLE to = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (::GetFileTime(from, &created, &accessed, &written) && !::SetFileTime(to, nullptr, &accessed, &written)) {
    throw Error(windows_reason(::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read_only = ::GetFileInformationByHandle(from, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  file.finish();
  if (!put_in_place(temp, target)) return false;
  // A read-only source gives a read-only copy, as its permission bits would.
  if (read_only) ::SetFileAttributesW(native(target).c_str(), FILE_ATTRIBUTE_READONLY);
  return true;
}

PendingFile PendingFile::create(const fs::path& folder) {
  fs::path temp;
  const int fd = open_temporary(folder.empty() ? fs::path(".") : folder, temp);
  return PendingFile(File::Access::make(temp, fd));
}

// Windows has no file-size limit that ends a process.
void fail_writes_past_size_limit() {}

}  // namespace velmora::files
