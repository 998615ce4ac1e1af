// velmora-validate FILE...: checks Live Sets against Live's invariants.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "platform/process/process.hpp"
#include "velmora/core/core.hpp"
#include "velmora/validate/validate.hpp"

int main(int argc, char** argv) {
  // An unreadable or damaged file ends the command with its sentence on the
  // error output and status 1; nothing may escape as an abort.
  velmora::process::use_utf8_console();
  try {
    std::vector<std::string> paths = velmora::process::utf8_arguments(argc, argv);
    if (!paths.empty()) paths.erase(paths.begin());
    // A help request is answered, not read as the name of a set.
    if (std::any_of(paths.begin(), paths.end(), [](const std::string& a) { return a == "-h" || a == "--help"; })) {
      velmora::emit("Aufruf: velmora-validate datei.als [...]");
      velmora::emit("Prueft Live-Sets auf die Regeln, auf die Live beim Oeffnen baut. Status 0: alle Dateien "
                    "bestehen; 1: eine Datei hat Probleme oder ist nicht lesbar; 2: keine Datei angegeben.");
      return 0;
    }
    return velmora::validate_main(paths);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "velmora-validate: there is not enough memory to go on.\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "velmora-validate: unknown error\n");
  }
  return 1;
}
