// Helpers shared by the Premiere XML tests: small documents and the corpus.
// The tests check steps of the reader and the writer on their own too.
#pragma once

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <string>

#include "tests/support/support.hpp"
#include "velmora/premiere_xml/internal.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// A small document, which must be well-formed.
inline pugi::xml_document xml(const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_string(text.c_str())) ADD_FAILURE() << "not well-formed: " << text;
  return doc;
}

inline fs::path xmeml_corpus(const std::string& name) { return velmora::test_support::corpus_dir() / "xmeml" / name; }

inline Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

// A document with one sequence at `timebase` whose audio holds `tracks`
// (the inner XML of each <track>).
inline std::string sequence_xml(const std::string& audio_tracks, const std::string& extra = "",
                                const std::string& rate = "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>") {
  return "<?xml version=\"1.0\"?>\n<xmeml version=\"4\"><sequence id=\"s\">" + rate + "<media><audio>" + audio_tracks +
         "</audio></media>" + extra + "</sequence></xmeml>";
}

}  // namespace velmora::testing
