// What each system's half of the library gives the code both halves share.
#pragma once

#include <filesystem>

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

}  // namespace velmora::files::detail
