// The desktop's shell on freedesktop systems: showing a file in the file
// manager and opening a file with its default application, over the session
// bus through GIO. Both are asked of the desktop and return at once when it
// has answered; neither throws.
#pragma once

#include "velmora_shell_export.h"

#include <filesystem>

namespace velmora::shell {

// Shows `path` selected in a window of the desktop's file manager (the
// org.freedesktop.FileManager1 service on the session bus). When no file
// manager answers there, opens the folder that holds `path` with the
// folder's default application instead. False when neither could be done.
VELMORA_SHELL_EXPORT bool show_in_folder(const std::filesystem::path& path);

// Opens `path` with the default application for its type; false when that
// could not be done.
VELMORA_SHELL_EXPORT bool open_with_default(const std::filesystem::path& path);

}  // namespace velmora::shell
