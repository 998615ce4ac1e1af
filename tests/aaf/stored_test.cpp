// The byte layouts of properties streams, index streams, weak references,
// the referenced-properties table and values: the forms real files use, and
// what damaged bytes do.
#include <gtest/gtest.h>

#include "platform/aaf/model.hpp"
#include "platform/aaf/stored.hpp"
#include "platform/aaf/values.hpp"

using namespace velmora;
using namespace velmora::aaf::internal;
using aaf::Bytes;

namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(PropertiesStream, ParsesEntriesThenValuesInEntryOrder) {
  // Name (0x4402) stored before MobID (0x4401), as producers do.
  const Bytes stream = hex("4c20 0200 0244 8200 0600 0144 2200 0400 4100 3100 0000 4200 0000");
  const auto props = parse_properties(stream);
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].pid, 0x4402);
  EXPECT_EQ(props[0].form, Form::data);
  EXPECT_EQ(utf16_to_utf8(props[0].value), "A1");
  EXPECT_EQ(props[1].pid, 0x4401);
  EXPECT_EQ(props[1].form, Form::strong_ref);
  EXPECT_EQ(utf16_to_utf8(props[1].value), "B");
  EXPECT_EQ(encode_properties(props), stream);
}

TEST(PropertiesStream, DamageIsCorrupt) {
  const struct {
    const char* why;
    const char* bytes;
  } cases[] = {
      {"empty", ""},
      {"big-endian mark", "4220 0000"},
      {"other version", "4c21 0000"},
      {"more entries than bytes", "4c20 ffff 0100"},
      {"value past the end", "4c20 0100 0144 8200 1000 4142"},
      {"unknown stored form", "4c20 0100 0144 9900 0000"},
  };
  for (const auto& c : cases) EXPECT_THROW(parse_properties(hex(c.bytes)), aaf::Corrupt) << c.why;
}

TEST(IndexStreams, VectorSetAndWeakIndexesRoundTrip) {
  // Keys need not be contiguous; the index gives them.
  const VectorIndex v = parse_vector_index(hex("0300 0000 0900 0000 ffff ffff 0200 0000 0500 0000 0800 0000"));
  EXPECT_EQ(v.keys, (std::vector<std::uint32_t>{2, 5, 8}));
  EXPECT_EQ(parse_vector_index(encode_vector_index(4)).keys, (std::vector<std::uint32_t>{0, 1, 2, 3}));

  const std::vector<Bytes> keys = {Bytes(16, 0xAB), Bytes(16, 0xCD)};
  const SetIndex s = parse_set_index(encode_set_index(0x1B01, 16, keys));
  EXPECT_EQ(s.key_pid, 0x1B01);
  EXPECT_EQ(s.key_size, 16);
  EXPECT_EQ(s.keys, keys);
  EXPECT_EQ(s.local_keys, (std::vector<std::uint32_t>{0, 1}));

  const WeakIndex w = parse_weak_index(encode_weak_index({3, 0x0005, keys}, 16));
  EXPECT_EQ(w.tag, 3);
  EXPECT_EQ(w.key_pid, 0x0005);
  EXPECT_EQ(w.keys, keys);
}

TEST(IndexStreams, LocalKeysReadInPlaceAsTheIndexHoldsThem) {
  // Views of the stream: it must outlive them.
  const Bytes vector3 = hex("0300 0000 0900 0000 ffff ffff 0200 0000 0500 0000 0800 0000");
  const LocalKeys v = vector_index_keys(vector3);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], 2u);
  EXPECT_EQ(v[1], 5u);
  EXPECT_EQ(v[2], 8u);
  // A set's entries are local key, reference count and identifying key: 24
  // or 40 bytes apart for AUID and MobID keys.
  const Bytes set16 = hex("0200 0000 0200 0000 ffff ffff 011b 10 "
                          "0700 0000 0100 0000 abababababababababababababababab "
                          "0301 0000 0100 0000 cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd");
  const LocalKeys s16 = set_index_local_keys(set16);
  ASSERT_EQ(s16.size(), 2u);
  EXPECT_EQ(s16[0], 7u);
  EXPECT_EQ(s16[1], 0x103u);
  const std::vector<Bytes> mob_ids = {Bytes(32, 1), Bytes(32, 2), Bytes(32, 3)};
  const Bytes set32 = encode_set_index(0x4401, 32, mob_ids);
  const LocalKeys s32 = set_index_local_keys(set32);
  ASSERT_EQ(s32.size(), 3u);
  EXPECT_EQ(s32[2], 2u);
  EXPECT_EQ(set_index_local_keys(encode_set_index(0x4401, 32, {})).size(), 0u);

  EXPECT_THROW(vector_index_keys(hex("ffff ffff 0000 0000 ffff ffff 0000 0000")), aaf::Corrupt);
  EXPECT_THROW(vector_index_keys(hex("0100 00")), aaf::Corrupt);
  EXPECT_THROW(set_index_local_keys(hex("ffff ffff 0000 0000 ffff ffff 011b 10")), aaf::Corrupt);
  // One entry short of its key's last byte.
  EXPECT_THROW(set_index_local_keys(hex("0100 0000 0100 0000 ffff ffff 011b 10 0000 0000 0100 0000 abab")),
               aaf::Corrupt);
}

TEST(IndexStreams, AbsurdCountsAreCorruptNotAllocations) {
  // Four billion entries declared in a few bytes.
  EXPECT_THROW(parse_vector_index(hex("ffff ffff 0000 0000 ffff ffff 0000 0000")), aaf::Corrupt);
  EXPECT_THROW(parse_set_index(hex("ffff ffff 0000 0000 ffff ffff 011b 10")), aaf::Corrupt);
  EXPECT_THROW(parse_weak_index(hex("ffff ffff 0000 011b 10")), aaf::Corrupt);
  // Four billion keys of no length: no bytes to hold them, yet no fewer
  // entries to make.
  EXPECT_THROW(parse_weak_index(hex("ffff ffff 0000 011b 00")), aaf::Corrupt);
  EXPECT_THROW(parse_vector_index(hex("0100 00")), aaf::Corrupt);
}

TEST(WeakReference, TagKeyPidAndKey) {
  const Bytes value = hex("0200 011b 10 02010101 00000000 060e2b34 04010101");
  const WeakReference ref = parse_weak_reference(value);
  EXPECT_EQ(ref.tag, 2);
  EXPECT_EQ(ref.key_pid, 0x1B01);
  EXPECT_EQ(ref.key.size(), 16u);
  EXPECT_EQ(encode_weak_reference(ref), value);
  EXPECT_THROW(parse_weak_reference(hex("0200 011b 10 0201")), aaf::Corrupt);

  // In place: the key is the stored bytes after the size.
  const WeakReferenceView view = view_weak_reference(value);
  EXPECT_EQ(view.tag, 2);
  EXPECT_EQ(view.key_pid, 0x1B01);
  EXPECT_EQ(view.key.data(), value.data() + 5);
  EXPECT_EQ(Bytes(view.key.begin(), view.key.end()), ref.key);
  EXPECT_THROW(view_weak_reference(hex("0200 011b 10 0201")), aaf::Corrupt);
  EXPECT_THROW(view_weak_reference(hex("0200 01")), aaf::Corrupt);
}

TEST(ReferencedProperties, PathsEndedByZero) {
  const std::vector<std::vector<std::uint16_t>> paths = {{0x0002, 0x3B04, 0x2605}, {0x0001, 0x0003}};
  const Bytes stream = encode_referenced_properties(paths);
  EXPECT_EQ(stream, hex("4c 0200 0700 0000 0200 043b 0526 0000 0100 0300 0000"));
  EXPECT_EQ(parse_referenced_properties(stream), paths);
  // A path that runs past the declared total.
  EXPECT_THROW(parse_referenced_properties(hex("4c 0100 0100 0000 0200 043b")), aaf::Corrupt);
}

TEST(StoredNames, ShortNamesKeptLongOnesSqueezedLikeProducers) {
  EXPECT_EQ(stored_name("Header", 0x0002, 31), "Header-2");
  EXPECT_EQ(stored_name("Parameters", 0x0b03, 21), "Parameters-b03");
  EXPECT_EQ(stored_name("IdentificationList", 0x3b06, 21), "Identifi-ionList-3b06");
  EXPECT_EQ(stored_name("ContainerDefinitions", 0x2608, 21), "Containe-nitions-2608");
  EXPECT_EQ(stored_name("InterpolationDefinitions", 0x2609, 21), "Interpol-nitions-2609");
  EXPECT_EQ(stored_name("ComponentAttributeList", 0xffc9, 21), "Componen-uteList-ffc9");
  EXPECT_EQ(element_name("Slots-4403", 0x1f), "Slots-4403{1f}");
  EXPECT_EQ(index_name("Slots-4403"), "Slots-4403 index");
}

TEST(Text, Utf16BothWaysWithSurrogatesAndBadInput) {
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16("Média 花 \xF0\x9F\x8E\xB5")), "Média 花 \xF0\x9F\x8E\xB5");
  EXPECT_EQ(utf8_to_utf16("A"), hex("4100 0000"));
  EXPECT_EQ(utf16_to_utf8(hex("00d8 4100")), "\xEF\xBF\xBD" "A");  // unpaired surrogate
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16("\xC3")), "\xEF\xBF\xBD");   // cut UTF-8

  // Into a buffer that held a longer text before: ASCII, then text that
  // leaves ASCII part way, then text cut by a NUL.
  std::string out = "a much longer text than any below";
  utf16_to_utf8(utf8_to_utf16("Slots-4403"), out);
  EXPECT_EQ(out, "Slots-4403");
  utf16_to_utf8(utf8_to_utf16("Pi\xC3\xA8" "ce \xF0\x9F\x8E\xB5"), out);
  EXPECT_EQ(out, "Pi\xC3\xA8" "ce \xF0\x9F\x8E\xB5");
  utf16_to_utf8(hex("4100 0000 4200"), out);
  EXPECT_EQ(out, "A");
  utf16_to_utf8(hex("4100 42"), out);  // an odd last byte is no unit
  EXPECT_EQ(out, "A");
  utf16_to_utf8(hex(""), out);
  EXPECT_EQ(out, "");
}

const TypeDef* type(const char* name) { return Model::get().type_by_name(name); }

TEST(Values, DecodeTheStoredEncodings) {
  FileModel model;
  using aaf::Value;
  EXPECT_EQ(decode_value(type("aafUInt32"), hex("03000000"), model, "x"), Value(3));
  EXPECT_EQ(decode_value(type("aafInt8"), hex("ee"), model, "x"), Value(-18));
  EXPECT_EQ(decode_value(type("aafLengthType"), hex("8700000000000000"), model, "x"), Value(135));
  EXPECT_EQ(decode_value(type("Rational"), hex("80bb0000 01000000"), model, "x"), Value(aaf::StoredRational{48000, 1}));
  EXPECT_EQ(decode_value(type("Boolean"), hex("01"), model, "x"), Value(true));
  EXPECT_EQ(decode_value(type("FadeType"), hex("02"), model, "x"), Value(aaf::Enumerated{2, "FadeLinearPower"}));
  EXPECT_EQ(decode_value(type("aafString"), hex("4100 3100 0000"), model, "x"), Value("A1"));
  EXPECT_EQ(decode_value(type("TimeStamp"), hex("e807 01 02 03 04 05 00"), model, "x"),
            Value(aaf::TimeStamp{2024, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(decode_value(type("UInt32Set"), hex("03000000 04000000"), model, "x"), Value(Value::List{3, 4}));
  EXPECT_EQ(decode_value(type("UsageType"), hex("0201010d 01010007 060e2b34 04010101"), model, "x"),
            Value(aaf::Auid::parse("0d010102-0101-0700-060e-2b3404010101")));
  // Indirect: the Rational 100/1.
  EXPECT_EQ(decode_value(type("aafIndirect"), hex("4c 00010103 00000000 060e2b34 01040101 64000000 01000000"), model, "x"),
            Value(aaf::StoredRational{100, 1}));
}

TEST(Values, WrongSizesAreCorrupt) {
  FileModel model;
  EXPECT_THROW(decode_value(type("aafUInt32"), hex("0300"), model, "x"), aaf::Corrupt);
  EXPECT_THROW(decode_value(type("Rational"), hex("0100000001"), model, "x"), aaf::Corrupt);
  EXPECT_THROW(decode_value(type("aafInt32Array"), hex("010000"), model, "x"), aaf::Corrupt);
  EXPECT_THROW(decode_value(type("aafIndirect"), hex("4c0001"), model, "x"), aaf::Corrupt);
}

TEST(Values, EncodeChecksRangesAndNames) {
  FileModel model;
  using aaf::Value;
  EXPECT_EQ(encode_value(type("aafUInt16"), Value(65535), model, "x"), hex("ffff"));
  EXPECT_THROW(encode_value(type("aafUInt16"), Value(65536), model, "x"), aaf::Error);
  EXPECT_THROW(encode_value(type("aafUInt32"), Value(-1), model, "x"), aaf::Error);
  EXPECT_EQ(encode_value(type("LayoutType"), Value("FullFrame"), model, "x"), hex("00"));
  EXPECT_THROW(encode_value(type("LayoutType"), Value("NoSuchLayout"), model, "x"), aaf::Error);
  EXPECT_THROW(encode_value(type("aafString"), Value(3), model, "x"), aaf::Error);
  EXPECT_EQ(encode_value(type("aafInt32Array"), Value(Value::List{0, 1}), model, "x"), hex("00000000 01000000"));
  // Indirect values pick their type by kind unless one is named.
  EXPECT_EQ(encode_indirect(Value(2), nullptr, model, "x"),
            hex("4c 00070101 00000000 060e2b34 01040101 02000000"));
  EXPECT_EQ(encode_indirect(Value(aaf::StoredRational{1, 2}), nullptr, model, "x"),
            hex("4c 00010103 00000000 060e2b34 01040101 01000000 02000000"));
}

// Encoding into a caller's buffer appends to what it holds, a record's and
// a list's parts and an Indirect value's header included, and names the
// owner and property in its message only.
TEST(Values, EncodingIntoABufferAppendsAndNamesTheProperty) {
  FileModel model;
  using aaf::Value;
  Bytes out = hex("aa");
  encode_value(out, type("aafUInt16"), Value(258), model, aaf::internal::What("SourceClip", "Length"));
  EXPECT_EQ(out, hex("aa 0201"));
  encode_value(out, type("aafInt32Array"), Value(Value::List{1, -1}), model, "x");
  EXPECT_EQ(out, hex("aa 0201 01000000 ffffffff"));
  encode_indirect(out, Value(2), nullptr, model, "x");
  EXPECT_EQ(out, hex("aa 0201 01000000 ffffffff 4c 00070101 00000000 060e2b34 01040101 02000000"));
  // The same bytes as a value encoded on its own.
  Bytes alone;
  encode_value(alone, type("Rational"), Value(aaf::StoredRational{1, 2}), model, "x");
  EXPECT_EQ(alone, encode_value(type("Rational"), Value(aaf::StoredRational{1, 2}), model, "x"));
  for (const Value& bad : {Value(65536), Value("text")}) {
    try {
      encode_value(out, type("aafUInt16"), bad, model, aaf::internal::What("SourceClip", "Length"));
      ADD_FAILURE() << "accepted";
    } catch (const aaf::Error& e) {
      EXPECT_NE(std::string(e.what()).find("SourceClip.Length (aafUInt16)"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
