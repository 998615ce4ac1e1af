// File names of extracted essences: safe base names, Unicode case folding and
// case-insensitive uniqueness.
#include <gtest/gtest.h>

#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {
namespace {

using essences_internal::case_fold;
using essences_internal::NameRegister;
using essences_internal::safe_name;

struct SafeNameCase {
  std::optional<std::string> name;
  std::string expected;
};

void PrintTo(const SafeNameCase& c, std::ostream* os) { *os << (c.name ? "\"" + *c.name + "\"" : "(absent)"); }

class SafeName : public testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeName, GivesAFileNameSafeBase) {
  const SafeNameCase& c = GetParam();
  EXPECT_EQ(safe_name(c.name, "essence_003"), c.expected) << (c.name ? *c.name : "(absent)");
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeName,
    testing::Values(
        SafeNameCase{"Dialog 01.wav.PHYS", "Dialog 01.wav"}, SafeNameCase{"Mix: L/R", "Mix_ L_R"},
        SafeNameCase{"   ", "essence_003"}, SafeNameCase{std::nullopt, "essence_003"}, SafeNameCase{"", "essence_003"},
        // A run of refused characters becomes one "_"; control characters too.
        SafeNameCase{"a\\/:*?\"<>|b", "a_b"}, SafeNameCase{"tab\tand\r\nbreak", "tab_and_break"},
        SafeNameCase{std::string("nul\0byte", 8), "nul_byte"},
        // ".PHYS" in any letter case, once, only at the very end; trimming first.
        SafeNameCase{"take.phys", "take"}, SafeNameCase{"take.PHYS.PHYS", "take.PHYS"},
        SafeNameCase{"take.PHYS  ", "take"}, SafeNameCase{"take.PHYSx", "take.PHYSx"},
        // Nothing left after ".PHYS": the fallback, never a bare extension.
        SafeNameCase{".PHYS", "essence_003"},
        // Unicode white space is trimmed, inner blanks stay.
        SafeNameCase{"\u00a0\u3000Take 2\u2003\t", "Take 2"}, SafeNameCase{"Ton – Szene 1", "Ton – Szene 1"},
        // Windows device names, whatever follows the first dot.
        SafeNameCase{"CON", "CON_"}, SafeNameCase{"con", "con_"}, SafeNameCase{"NUL.wav", "NUL_.wav"},
        SafeNameCase{"aux.take.1", "aux_.take.1"}, SafeNameCase{"Com1", "Com1_"}, SafeNameCase{"LPT9", "LPT9_"},
        SafeNameCase{"COM0", "COM0_"}, SafeNameCase{"COM\u00b9", "COM\u00b9_"}, SafeNameCase{"PRN  .x", "PRN_  .x"},
        SafeNameCase{"CONSOLE", "CONSOLE"}, SafeNameCase{"COM10", "COM10"}, SafeNameCase{"my CON", "my CON"},
        SafeNameCase{"AUX:", "AUX_"},
        // Bytes that are not UTF-8 are kept as they are.
        SafeNameCase{"take\xff\xfe", "take\xff\xfe"}),
    [](const testing::TestParamInfo<SafeNameCase>& param) { return "name" + std::to_string(param.index); });

TEST(SafeName, CutsLongNamesToTheirFirst120Characters) {
  const std::string name130 = std::string(100, 'a') + std::string(30, 'b');
  EXPECT_EQ(safe_name(name130, "x"), std::string(100, 'a') + std::string(20, 'b'));
}

TEST(SafeName, StaysWithin240BytesAndNeverSplitsACharacter) {
  std::string accented;
  for (int i = 0; i < 130; ++i) accented += "é";  // 2 bytes each: 120 characters are 240 bytes
  EXPECT_EQ(safe_name(accented, "x").size(), 240u);

  std::string clefs;
  for (int i = 0; i < 100; ++i) clefs += "\U0001D11E";  // 4 bytes each
  const std::string cut = safe_name(clefs, "x");
  EXPECT_EQ(cut.size(), 240u);
  EXPECT_EQ(cut, clefs.substr(0, 240));

  std::string cjk = "a";
  for (int i = 0; i < 119; ++i) cjk += "音";  // 3 bytes each: 79 fit after the "a"
  EXPECT_EQ(safe_name(cjk, "x"), cjk.substr(0, 1 + 79 * 3));
}

TEST(CaseFold, FoldsLettersOfEveryScript) {
  EXPECT_EQ(case_fold("TAKE Take take"), "take take take");
  EXPECT_EQ(case_fold("ÄRGER ÉTÉ"), "ärger été");
  EXPECT_EQ(case_fold("ΣΊΣΥΦΟΣ"), "σίσυφοσ");
  EXPECT_EQ(case_fold("ς"), "σ");  // final sigma
  EXPECT_EQ(case_fold("ДУБЛЬ Ёж"), "дубль ёж");
  EXPECT_EQ(case_fold("ǄǅǆĲ"), "ǆǆǆĳ");
  EXPECT_EQ(case_fold("ẞ"), "ß");  // simple folding: capital sharp s to sharp s, not "ss"
  EXPECT_EQ(case_fold("ß"), "ß");
  EXPECT_EQ(case_fold("İ"), "İ");  // no simple folding
  EXPECT_EQ(case_fold("K"), "k");  // Kelvin sign
  EXPECT_EQ(case_fold("Ꭰꭰ"), "ᎠᎠ");  // Cherokee folds to its capitals
  EXPECT_EQ(case_fold("\U00010400"), "\U00010428");  // Deseret, beyond the BMP
  EXPECT_EQ(case_fold("音楽 123 _-"), "音楽 123 _-");
  EXPECT_EQ(case_fold("A\xff" "B\xc3"), "a\xff" "b\xc3");  // stray bytes kept
}

TEST(CaseFold, IsStableOnEveryCodePoint) {
  // Folding a folded code point changes nothing, and no code point folds to a
  // surrogate or beyond the last plane.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    const char32_t folded = case_fold(cp);
    ASSERT_EQ(case_fold(folded), folded) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_FALSE(folded >= 0xD800 && folded < 0xE000);
    ASSERT_LE(folded, 0x10FFFFu);
  }
}

TEST(NameRegister, GivesCaseInsensitivelyUniqueNames) {
  NameRegister names;
  std::vector<std::string> given;
  for (const char* base : {"Take", "take", "TAKE", "Été", "ÉTÉ", "Straße", "STRASSE"}) {
    given.push_back(names.first_free(base, ".wav"));
    names.take(given.back());
  }
  // Simple folding keeps "ß" apart from "ss", as the file systems do.
  EXPECT_EQ(given, (std::vector<std::string>{"Take.wav", "take_1.wav", "TAKE_2.wav", "Été.wav", "ÉTÉ_1.wav",
                                             "Straße.wav", "STRASSE.wav"}));
}

TEST(NameRegister, SkipsSuffixedNamesAlreadyTaken) {
  NameRegister names;
  names.take("Dialog.WAV");
  names.take("dialog_1.wav");
  names.take("DIALOG_3.wav");
  EXPECT_EQ(names.first_free("Dialog", ".wav"), "Dialog_2.wav");
  EXPECT_TRUE(names.taken("DIALOG.wav"));
  EXPECT_FALSE(names.taken("Dialog.aif"));
}

}  // namespace
}  // namespace velmora
