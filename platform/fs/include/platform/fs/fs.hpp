// Reading and writing files without harming the user's: what is read is a
// regular file opened without waiting on what it finds; a new file is
// created exclusively (never opened over something that exists) or put in
// place whole under a name nothing holds; an existing file is replaced by
// writing its successor beside it and renaming it over, so that readers see
// the old content or the new, never half of either. Also the plain file
// access the readers and writers need: a file written at any offset, file
// times.
//
// Paths go to the system as it names files: UTF-16 on Windows (long ones
// with the \\?\ prefix that lifts the 260-character limit), bytes elsewhere.
#pragma once

#include "velmora_fs_export.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::files {

// A file could not be created, written or put in place. what() is the
// reason only ("it is read-only", "No space left on device"); the caller
// names the file in its own sentence.
class VELMORA_FS_EXPORT Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file to be read could not be opened or read (it is missing, not a
// regular file, unreadable, or changed while it was read). what() is the
// reason only, as for Error.
class VELMORA_FS_EXPORT InputError : public Error {
 public:
  using Error::Error;
};

// A file opened for reading that is a regular file. Opening it never waits:
// a FIFO at the name would wait for a writer and a device may never end or
// act on being opened, so both are refused, as is a folder. Closed when it
// goes away.
class VELMORA_FS_EXPORT InputFile {
 public:
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to out.size() bytes at `offset`; fewer only at the end of the
  // file. Throws InputError.
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

  struct Access;  // the platform code's own

 private:
  InputFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
  std::uint64_t size_ = 0;
};

// The one way a file of the user's is opened for reading: only a regular
// file (a symbolic link is followed to one). Throws InputError: "it is a
// folder", "it is not a regular file (a device, FIFO or socket)", or the
// system's reason ("No such file or directory").
VELMORA_FS_EXPORT InputFile open_input(const std::filesystem::path& path);

// The whole content of the file, read through open_input. Throws InputError.
VELMORA_FS_EXPORT std::string read_input(const std::filesystem::path& path);

// A file opened by name for writing at any offset, for a writer that lays
// out a file out of order: created, or emptied when it exists (as the
// File::path() of a replace_file writer does). Closed, not removed, when
// destroyed unfinished: the caller decides what becomes of it.
class VELMORA_FS_EXPORT OutputFile {
 public:
  static OutputFile create(const std::filesystem::path& path);  // throws Error

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);  // throws Error
  // Asks the system to start sending [from, to) to the disk now, so that the
  // final flush has less left (Linux); a hint that does nothing elsewhere.
  void start_write_back(std::uint64_t from, std::uint64_t to) noexcept;
  // Cuts or extends the file to `size` bytes, flushes it to the disk and
  // closes it. Throws Error.
  void finish(std::uint64_t size);

  struct Access;  // the platform code's own

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Gives `to` the access and modification times of `from`. Throws Error.
VELMORA_FS_EXPORT void copy_file_times(const std::filesystem::path& from, const std::filesystem::path& to);

// A file open for writing that this process created. Destroyed before it is
// finished, it is closed and removed: a failure never leaves a partial file.
class VELMORA_FS_EXPORT File {
 public:
  File(File&& other) noexcept;
  File& operator=(File&&) = delete;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  const std::filesystem::path& path() const { return path_; }
  void write(std::span<const std::uint8_t> bytes);  // throws Error
  void write(std::string_view bytes);               // throws Error
  // Appends up to `length` bytes of `from` at `offset`, by the kernel's copy
  // where it has one; returns the count (less only at the end of `from`).
  // Throws InputError when `from` cannot be read, Error for the rest. On
  // Linux the write-back of what is appended starts while the copy goes on,
  // for a copy of 32 MiB or more from a thread of its own that has ended
  // when the call returns.
  std::uint64_t copy_from(const InputFile& from, std::uint64_t offset, std::uint64_t length);
  // Flushes the file to the disk and closes it; it is then the caller's.
  // Throws Error (and removes the file) when that fails.
  void finish();

  struct Access;  // the platform code's own

 private:
  File(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// Creates `path` for writing with the default permissions. nullopt when
// anything of that name exists already (a file, a folder, a link, a device);
// throws Error when it cannot be created for another reason.
VELMORA_FS_EXPORT std::optional<File> create_new_file(const std::filesystem::path& path);

// Creates or replaces `target` with what `write` writes into the File it is
// given, a temporary file in the same folder that already carries the
// permissions the result will have (the old file's, else the default), so
// that a private file is never readable by others while it is written. When
// `write` returns, the content is flushed to the disk, the old file's owner
// and group are kept where this process may set them, and the file is
// renamed over `target`. A symbolic link is written through: the file it
// points at is replaced and the link stays. A second hard link to the old
// file keeps the old content (renaming cannot update it).
// Refused before anything is written (Error): a target that exists and is
// not a regular file (folder, FIFO, device, socket) and one that is
// read-only or that this process may not write. When `write` throws, or
// anything fails, the temporary file is removed, the old file is untouched
// and the exception propagates. A writer that opens files by name may open
// File::path() itself (the same file; its permissions stay).
VELMORA_FS_EXPORT void replace_file(const std::filesystem::path& target, const std::function<void(File&)>& write);
// The same for a file whose whole content is at hand.
VELMORA_FS_EXPORT void replace_file(const std::filesystem::path& target, std::string_view content);

// Creates `target` with what `write` writes into the File it is given, a
// temporary file beside it: when `write` returns, the content is flushed and
// the file is put in place under `target` in one step that never replaces
// anything. False, with nothing left behind, when anything of that name
// (a file, a folder, a link) exists by then, however briefly before. When
// `write` throws, or anything fails (Error), the temporary file is removed.
VELMORA_FS_EXPORT bool create_file(const std::filesystem::path& target, const std::function<void(File&)>& write);

// A new file written under a temporary name in its folder and given its
// final name only once it is complete and flushed, for a writer that tries
// the next name when one is taken meanwhile, or whose output another
// program writes by File::path(). A process killed while it writes leaves
// a hidden temporary file (".velmora-….tmp"), never a short file under a
// name of its own. Removed when destroyed before it is placed.
class VELMORA_FS_EXPORT PendingFile {
 public:
  // A temporary file in `folder`. Throws Error.
  static PendingFile create(const std::filesystem::path& folder);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // The temporary file, to write into; not to be finished by the caller.
  File& file() { return file_; }
  const std::filesystem::path& path() const { return file_.path(); }
  // Flushes and closes the file (the first time), then gives it the name
  // `target` in one step that never replaces anything. False, the file
  // still pending, when anything of that name (a file, a folder, a link)
  // exists by then; the caller may try another name. Throws Error, and the
  // file is removed, when it cannot be flushed or renamed.
  bool place(const std::filesystem::path& target);

 private:
  explicit PendingFile(File file) : file_(std::move(file)) {}
  File file_;
  bool finished_ = false;
  bool placed_ = false;
};

// The list an operation keeps, in a hidden file of the folder it writes
// into, of the files it writes there: a process killed meanwhile leaves the
// list, and the next operation in that folder takes back what it names.
// While a Journal lives, each temporary file this layer makes in its folder
// or below is listed before it is made, and each new file put in place
// there (PendingFile::place, create_file, copy_new_file; not a file that
// replace_file replaces) is listed with the identity of the file before it
// takes its name. The list is locked while its process lives: no other
// process takes back what a running one writes.
class VELMORA_FS_EXPORT Journal {
 public:
  // Takes back what the lists in `folder` of processes that ended without
  // removing them name: their temporary files, and the files they put in
  // place unless keep_placed() was called, each only while the file at the
  // name is still the one put there (what another hand put there stays);
  // then starts this process's list there. Creates `folder` with its
  // missing parents. Throws Error with folder_refusal's reason.
  static Journal start(const std::filesystem::path& folder);

  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&&) = delete;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  // Removes the list; the files it names stay as they are.
  ~Journal();

  // What is in place so far is the operation's result: should the process
  // be killed from here on, only its temporary files are taken back.
  void keep_placed();

  struct State;  // the platform code's own

 private:
  explicit Journal(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Copies `source` to the new file `target` as create_file puts a file in
// place: the copy is written under a temporary name beside `target`,
// flushed, given the source's permission bits (less set-id bits) and its
// access and modification times, and appears under `target` only complete.
// False, with nothing left behind, when anything exists at `target` by then.
// Throws InputError when the source cannot be read or changes size while it
// is copied, Error when the copy cannot be written (no space, a file-size
// limit, the folder); the temporary file is removed either way.
VELMORA_FS_EXPORT bool copy_new_file(const InputFile& source, const std::filesystem::path& target);

// Creates `folder` and the folders missing above it; an existing folder is
// accepted. Throws Error with folder_refusal's reason, or "a file of that
// name is in the way".
VELMORA_FS_EXPORT void create_folders(const std::filesystem::path& folder);

// The reason `folder` could not be created, given the system's error. A
// file where the folder or one above it belongs is named: "'/Users/me/Cut'
// is a file, not a folder". Where the system refuses to write (a read-only
// file system, no permission), the folder that refused is the nearest one
// above `folder` that exists, and the reason names it: "the folder
// '/Volumes/Card' is on a read-only file system", "the folder '/srv' may
// not be written (Permission denied)"; otherwise the system's own message
// ("No space left on device").
VELMORA_FS_EXPORT std::string folder_refusal(const std::filesystem::path& folder, std::error_code ec);

// What stands where `folder` belongs, when `folder` itself or the nearest
// path above it that exists is no folder (a file, a device, a link to one):
// "'/Users/me/Cut' is a file, not a folder"; nullopt when `folder` is a
// folder or could be made.
VELMORA_FS_EXPORT std::optional<std::string> file_in_place_of_folder(const std::filesystem::path& folder);

// Why `name`, the last component of a path, cannot name a file that moves
// between the systems Velmora runs on; nullopt when it can. Windows drops a
// space or a dot at the end of a name (so that "cut.xml " is the file
// "cut.xml") and keeps CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in
// any letter case and with any extension, for devices. The reason completes
// a sentence about the name ("Windows drops the space at the end of a file
// name").
VELMORA_FS_EXPORT std::optional<std::string> unportable_name(std::string_view name);

// A write past the process's file-size limit fails with an error (which the
// writers above report and clean up after) instead of ending the process by
// a signal that would leave their temporary files behind.
VELMORA_FS_EXPORT void fail_writes_past_size_limit();

}  // namespace velmora::files
