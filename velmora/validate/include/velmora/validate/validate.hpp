// The Live Set validator: checks a saved set against the invariants Live
// relies on when it opens a set (framing, the structure of a Live Set, track
// order, pointee ids, clip order, ids and places, switched-off tracks,
// relative file paths) and reports every breach as one German sentence. It
// never changes the file.
#pragma once

#include "velmora_validate_export.h"

#include <pugixml.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "velmora/live_set/live_set.hpp"

namespace velmora {

// The problems of the Live Set at `path`, in the order of the checks; empty
// when every check passes. The declaration line may end in CR LF (Live on Windows).
// `created` marks a set this system's import has just built: only then is a
// switched-off audio track reported, unless its audio-track index is in
// `muted_ok` (the muted picture reference track), and only then must locator
// ids differ from the other pointee ids (Live numbers locators on their
// own). Throws the reading errors of load_als for an unreadable file.
VELMORA_VALIDATE_EXPORT std::vector<std::string> validate_als(const std::filesystem::path& path, bool created = false,
                                      const std::set<int>& muted_ok = {});

// Every check but those of the file framing (declaration line, final line
// feed), over a parsed set, or over a set about to be saved with `copies`
// (as save_als writes them; a parent holding copies holds no elements of its
// own that the checks look at).
VELMORA_VALIDATE_EXPORT std::vector<std::string> validate_tree(pugi::xml_node root, bool created = false,
                                       const std::set<int>& muted_ok = {},
                                       const std::vector<CopiesInside>& copies = {});

// The velmora-validate command over its arguments (without the program's
// name): the files to check, -h or --help, --version, and "--" before file
// names that begin with "-". Prints a report for each file, the help or the
// version through emit() and returns the exit status: 0 when every file
// passed (and after the help or the version), 1 when one had problems, 2
// for a usage error (no file, an unknown option), which goes with the usage
// line to the error output. A file that cannot be read ends the command
// with its reading error, which the caller reports.
VELMORA_VALIDATE_EXPORT int validate_main(const std::vector<std::string>& args);

}  // namespace velmora
