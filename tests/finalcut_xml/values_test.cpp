#include <gtest/gtest.h>

#include <cmath>

#include "platform/utf8/utf8.hpp"
#include "tests/support/support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {
namespace {

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

TEST(FcpxmlValues, TimeText) {
  const std::pair<Rational, const char*> cases[] = {
      {R(1001, 24000), "1001/24000s"}, {R(3600), "3600s"}, {R(48000, 48000), "1s"}, {R(0), "0s"},
      {R(-1, 2), "-1/2s"},             {R(2, 4), "1/2s"},  {R(172800001, 48000), "172800001/48000s"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(_rt(value), text) << text;
}

TEST(FcpxmlValues, ParseTime) {
  const Rational dflt = R(-7);
  const std::pair<const char*, Rational> cases[] = {
      {"1001/24000s", R(1001, 24000)}, {"3600s", R(3600)}, {"1.5s", R(3, 2)}, {" 7s ", R(7)}, {"0s", R(0)},
      {"-1/2s", R(-1, 2)}, {"10ss", R(10)}, {"1e3s", R(1000)}, {"2.5E-1s", R(1, 4)}, {".5s", R(1, 2)},
      {"5", R(5)}, {" 3 / 4 s", R(3, 4)},
      // unreadable: the default
      {"", dflt}, {"abc", dflt}, {"1/0s", dflt}, {"2/3/4s", dflt}, {"1.5/2s", dflt}, {"inf", dflt},
      {"1e99999999999s", dflt}, {"s", dflt}, {"-s", dflt}, {"1e", dflt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(_parse_rt(text, dflt), value) << '"' << text << '"';
  EXPECT_EQ(_parse_rt(std::nullopt, dflt), dflt);
  EXPECT_EQ(_parse_rt("x"), R(0));
  // Big numerators are exact.
  EXPECT_EQ(_parse_rt("123456789012345678901234567890/7s"),
            Rational(mpz_class("123456789012345678901234567890"), mpz_class(7)));
}

TEST(FcpxmlValues, LevelToGain) {
  const std::pair<const char*, double> cases[] = {
      {"-6dB", 0.501187233627}, {"0dB", 1.0},       {" +3.5 db", 1.496235656094}, {"-6dB (note)", 0.501187233627},
      {"+12dB", 3.981071705535}, {"-96dB", 1.584893192461e-5}, {"6DB", 1.995262314969}, {"-1e1dB", 0.316227766017},
  };
  for (const auto& [text, gain] : cases) {
    const auto g = _db_to_gain(text);
    ASSERT_TRUE(g) << text;
    EXPECT_NEAR(*g, gain, gain * 1e-10) << text;
  }
  // No number with "dB", numbers that do not read, levels beyond any double.
  for (const char* text : {"-6", "", "abc", "-inf dB", "1.2.3dB", ".dB", "dB", "1e999dB", "7000dB", "nan dB"}) {
    EXPECT_FALSE(_db_to_gain(text)) << text;
  }
  EXPECT_FALSE(_db_to_gain(std::nullopt));
}

TEST(FcpxmlValues, GainToLevel) {
  const std::pair<std::optional<double>, const char*> cases[] = {
      {1.0, "0dB"},       {0.5, "-6.021dB"},   {2.0, "6.021dB"},  {10.0, "20dB"},           {0.7, "-3.098dB"},
      {0.0, "-96dB"},     {-1.0, "-96dB"},     {std::nullopt, "-96dB"}, {1e-6, "-120dB"},
      {1.0 + 1e-12, "0dB"}, {1.0 - 5e-10, "0dB"}, {0.25, "-12.04dB"}, {1e-30, "-600dB"},
      {std::nan(""), "-96dB"}, {HUGE_VAL, "-96dB"},
  };
  for (const auto& [gain, text] : cases) EXPECT_EQ(_gain_to_db(gain), text) << (gain ? *gain : -999.0);
  // A level survives a round trip to four significant digits.
  EXPECT_NEAR(*_db_to_gain(_gain_to_db(0.5)), 0.499977, 1e-6);
}

TEST(FcpxmlValues, RateToken) {
  EXPECT_EQ(_rate_token(44100.0), "44.1k");
  EXPECT_EQ(_rate_token(48000.0), "48k");
  EXPECT_EQ(_rate_token(44100.9), "44.1k");
  EXPECT_EQ(_rate_token(std::string_view("96000")), "96k");
  EXPECT_EQ(_rate_token(22050.0), "22050");
  EXPECT_EQ(_rate_token(std::nullopt), "48k");
  EXPECT_EQ(_rate_token(std::string_view("abc")), "48k");
  EXPECT_EQ(_rate_token(std::string_view("48000.0")), "48k");
  EXPECT_EQ(_rate_token(std::nan("")), "48k");
}

TEST(FcpxmlValues, AssetPath) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<r>
    <asset id="a" src="file:///Users/me/My%20Audio/a.wav"/>
    <asset id="b" src="file://localhost/Volumes/X/a.wav"/>
    <asset id="c"><media-rep src="Media/a.wav"/></asset>
    <asset id="d"><media-rep src="../a.wav"/></asset>
    <asset id="e" src="file:///own.wav"><media-rep src="file:///rep.wav"/></asset>
    <asset id="f" src="file://"/>
    <asset id="g"/>
    <asset id="h" src="file:////server/share/a.wav"/>
    <asset id="i" src="file:///Users/me/M%C3%BCsik/%FF.wav"/>
    <asset id="j" src="file:///C:/Users/ana/a%20b.wav"/>
    <asset id="k" src="file://Productions/Productions/a.wav"/>
  </r>)"));
  const auto asset = [&](const char* id) { return doc.child("r").find_child_by_attribute("asset", "id", id); };
  const std::filesystem::path base("/p/Doc.fcpxmld");
  EXPECT_EQ(_asset_path(asset("a")), "/Users/me/My Audio/a.wav");
  EXPECT_EQ(_asset_path(asset("b")), "/Volumes/X/a.wav");
  // On Windows these are paths without a drive, made with "\\".
  EXPECT_EQ(_asset_path(asset("c"), base), test_support::rooted_here(base, "/p/Doc.fcpxmld/Media/a.wav"));
  EXPECT_EQ(_asset_path(asset("d"), base), test_support::rooted_here(base, "/p/a.wav"));
  EXPECT_EQ(_asset_path(asset("c")), "Media/a.wav");
  EXPECT_EQ(_asset_path(asset("e"), base), "/rep.wav");
  EXPECT_EQ(_asset_path(asset("f")), std::nullopt);
  EXPECT_EQ(_asset_path(asset("g")), std::nullopt);
  // Four slashes write a network share with an empty host: on Windows a
  // share path; elsewhere there are none, and the path is kept from the root.
#ifdef _WIN32
  EXPECT_EQ(_asset_path(asset("h")), "//server/share/a.wav");
#else
  EXPECT_EQ(_asset_path(asset("h")), "/server/share/a.wav");
#endif
  EXPECT_EQ(_asset_path(asset("i")), "/Users/me/M\xC3\xBCsik/\xEF\xBF\xBD.wav");
  // A drive path from Windows stays on its drive on every system, never
  // below the document's folder; a host is a server's share.
  EXPECT_EQ(_asset_path(asset("j"), base), "C:/Users/ana/a b.wav");
  EXPECT_EQ(_asset_path(asset("k"), base), "//Productions/Productions/a.wav");
}

TEST(FcpxmlValues, MediaSource) {
  const std::filesystem::path bundle("/p/X.fcpxmld");
  EXPECT_EQ(_media_src("/p/X.fcpxmld/Media/a b.wav", true, bundle), "Media/a%20b.wav");
  EXPECT_EQ(_media_src("/Users/me/a b.wav", true, bundle), "file:///Users/me/a%20b.wav");
  EXPECT_EQ(_media_src("/p/X.fcpxmld/Media/a b.wav", false, bundle), "file:///p/X.fcpxmld/Media/a%20b.wav");
  EXPECT_EQ(_media_src("/p/X.fcpxmld/../a.wav", true, bundle), "file:///p/X.fcpxmld/../a.wav");
  EXPECT_EQ(_media_src(utf8::to_path("/Users/me/M\xC3\xBCsik/a.wav"), false), "file:///Users/me/M%C3%BCsik/a.wav");
  EXPECT_EQ(_media_src("/a/x#1?&%.wav", false), "file:///a/x%231%3F%26%25.wav");
  EXPECT_EQ(_media_src("C:/Media/a b.wav", false), "file:///C%3A/Media/a%20b.wav");
  // RFC 8089, appendix E.3: a network path's server is the host.
  EXPECT_EQ(_media_src("//fileserver/share/a.wav", false), "file://fileserver/share/a.wav");
  EXPECT_EQ(_media_src("//fileserver/share/a.wav", true, bundle), "file://fileserver/share/a.wav");
}

TEST(FcpxmlValues, Role) {
  const std::pair<const char*, const char*> cases[] = {
      {"Dialogue 1", "dialogue-1"},  {"  Music & FX  ", "music-fx"}, {"VO_take--2", "vo-take-2"},
      {"2nd Unit", "FB"},            {"\xD0\x94\xD0\xB8\xD0\xB0", "FB"}, {"", "FB"}, {"---", "FB"},
      {"\xC3\x84ther", "ther"},      {"Take\xE2\x84\xAA", "takek"}, {"\xC4\xB0stanbul", "i-stanbul"},
  };
  for (const auto& [name, role] : cases) EXPECT_EQ(fcpxml_role(name, "FB"), role) << name;
  EXPECT_EQ(fcpxml_role("2nd", ""), "");
}

TEST(FcpxmlValues, FormatTable) {
  // Drop-frame counting is no format of its own: 29.97 drop-frame takes the
  // 29.97 format, as 29.97 counted without drops does.
  for (const bool drop : {true, false}) {
    const FcpFormat* format = fcp_format(TimecodeRate{30, true, drop});
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->frame_duration, "1001/30000s");
    EXPECT_EQ(format->name, "FFVideoFormat1080p2997");
  }
  EXPECT_EQ(fcp_format(TimecodeRate{24, false, false})->frame_duration, "100/2400s");
  EXPECT_EQ(fcp_format(TimecodeRate{24, true, false})->frame_duration, "1001/24000s");
  EXPECT_EQ(fcp_format(TimecodeRate{120, false, false}), nullptr);
  EXPECT_EQ(fcp_format(TimecodeRate{48, false, false}), nullptr);
}

}  // namespace
}  // namespace velmora
