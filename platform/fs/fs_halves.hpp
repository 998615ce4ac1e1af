// What each system's half of the library gives the code both halves share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::files::detail {

// Removes the file at `path`, one of ours that is being given up; a file
// that cannot be removed is left.
void remove_quietly(const std::filesystem::path& path);

// Gives the finished file `temp` the name `target` unless something holds
// that name: false then, `temp` left as it is. Never replaces. Throws Error
// for any other failure, `temp` left as well.
bool rename_new(const std::filesystem::path& temp, const std::filesystem::path& target);

// Makes the rename that put `target` in place reach the disk now, where the
// system does not do so by itself. Failure here is harmless.
void sync_renamed(const std::filesystem::path& target);

// rename_new, with `temp` removed when it stays unplaced.
bool put_in_place(const std::filesystem::path& temp, const std::filesystem::path& target);

// A Journal's list of the temporary file `temp` before it is made, and its
// withdrawal when the name turned out to be taken; nothing outside a
// journal's folder. Throws Error when the list cannot be written.
void list_temporary(const std::filesystem::path& temp);
void withdraw_temporary(const std::filesystem::path& temp);
// A Journal's list of the finished file `temp` before it takes the name
// `target`.
void list_placed(const std::filesystem::path& temp, const std::filesystem::path& target);

// The identity of the file at `path` itself (a link is not followed), the
// same under every name it takes and through a rename; nullopt when
// nothing is there.
std::optional<std::string> identity_of(const std::filesystem::path& path);

// A journal's file, open and locked by this process until it is closed (a
// process that ends loses its locks). `create`: made new, nullopt when
// anything holds the name; else opened as it is, nullopt when it is no
// regular file. Either way nullopt when another holder has the lock, and
// for one already there where the file system keeps no locks. Throws Error
// when a new one cannot be made.
std::optional<std::intptr_t> open_locked(const std::filesystem::path& path, bool create);
// The open file still has the name `path` (no other process took it back
// between its making and its locking).
bool still_named(std::intptr_t handle, const std::filesystem::path& path);
std::string read_locked(std::intptr_t handle);                   // all it holds
void append_locked(std::intptr_t handle, std::string_view text);  // throws Error
// Removes the file (`remove`) and closes it, the lock going last.
void close_locked(std::intptr_t handle, const std::filesystem::path& path, bool remove) noexcept;

}  // namespace velmora::files::detail
