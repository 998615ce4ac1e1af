// Helpers of the XML export tests: hand-written Live Sets and temporary
// folders (shared with the AAF export tests), and one export with its
// printed lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/set_export/support.hpp"
#include "tests/support/frame_rates.hpp"
#include "tests/support/support.hpp"
#include "velmora/xml_export/xml_export.hpp"

namespace velmora::testing {

// A file of the shared corpus, read in place.
inline fs::path corpus(const std::string& name) { return test_support::corpus_path(name); }

using test_support::dtd_problems;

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
  const ExportOptions options{.bpm = bpm,
                              .features = features.value_or(Features{}),
                              .frame_rate = test_support::frame_rate_of(fps.value_or("")),
                              .collect_media = collect};
  result.lines = captured([&] { result.clips = set_export_to_xml(als, out, fmt, options); });
  return result;
}

}  // namespace velmora::testing
