// Helpers of the XML export tests: hand-written Live Sets and temporary
// folders (shared with the AAF export tests), xmllint's verdict through
// platform/process, and one export with its printed lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "tests/set_export/support.hpp"
#include "velmora/xml_export/xml_export.hpp"

namespace velmora::testing {

// A file of the shared corpus, read in place.
inline fs::path corpus(const std::string& name) { return fs::path(VELMORA_CORPUS_DIR) / name; }

// xmllint's complaint about `doc` against the FCPXML DTD of `version`
// ("1.9", "1.10"); empty when the document is valid.
inline std::string dtd_problems(const fs::path& doc, const std::string& version) {
  const auto xmllint = process::find_in_search_path("xmllint");
  if (!xmllint) return "xmllint not found";
  std::string dtd_name = "FCPXMLv" + version + ".dtd";
  for (char& ch : dtd_name) {
    if (ch == '.' && &ch != &dtd_name[dtd_name.size() - 4]) ch = '_';
  }
  const fs::path dtd = corpus("fcpxml/dtd") / dtd_name;
  process::Options options;
  options.out = process::Output::capture;
  options.err = process::Output::capture;
  options.time_limit = std::chrono::milliseconds(120'000);
  const process::Result r =
      process::run({xmllint->string(), "--noout", "--dtdvalid", dtd.string(), doc.string()}, options);
  return r.exit_code == 0 ? std::string() : r.err.substr(0, 2000) + " (exit " + std::to_string(r.exit_code) + ")";
}

// One export's printed lines and result.
struct Exported {
  std::int64_t clips = 0;
  std::vector<std::string> lines;
};

inline Exported export_xml(const fs::path& als, const fs::path& out, std::string_view fmt,
                           std::optional<Features> features = std::nullopt,
                           std::optional<std::string> fps = std::nullopt, bool collect = false,
                           std::optional<double> bpm = std::nullopt) {
  Exported result;
  result.lines = captured([&] { result.clips = set_export_to_xml(als, out, fmt, bpm, features, fps, collect); });
  return result;
}

}  // namespace velmora::testing
