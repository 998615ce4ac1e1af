/*
 * Turns the stored bytes of a property into a Value by following its TypeDef, and turns a Value
 * back into bytes the same way. decode_value and encode_value mirror each other: both first match
 * the well-known types (by object or by id), then switch on the type's kind and recurse into
 * renames, enumeration elements, record members, array elements and indirect payloads, counting
 * depth against kMaxDepth. Indirect values carry a 0x4C byte and a 16-byte type id ahead of the
 * payload; split_indirect takes them apart and encode_indirect writes them. WellKnownTypes is
 * looked up in the built-in Model once, on first use.
 */
#include "platform/aaf/values.hpp"

#include <array>
#include <cstring>
#include <limits>

#include "platform/aaf/stored.hpp"

namespace velmora::aaf::internal {

namespace {

// Decoding throws Corrupt and encoding throws Error once depth passes 24; each recursive step adds
// one.
constexpr int kMaxDepth = 24;  // nesting of types within types (hostile definitions)

// Always throws. Only the decode paths use it, so the message names the type and the byte count
// that was found.
[[noreturn]] void bad_size(std::string_view what, const TypeDef* type, std::size_t have) {
  throw Corrupt("The value of " + std::string(what) + " (" + type->name + ") has an impossible size of " +
                std::to_string(have) + " bytes.");
}

// Reads `size` little-endian bytes, highest byte first, then sign-extends. Example: size 2 with
// bytes FE FF gives v = 0xFFFE, the sign bit 0x8000 is set, the upper bits are filled with ones,
// and the result is -2. Callers must check that b holds at least `size` bytes.
std::int64_t read_int(std::span<const std::uint8_t> b, int size, bool is_signed) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
  if (is_signed && size < 8) {
    const std::uint64_t sign = std::uint64_t{1} << (size * 8 - 1);
    if (v & sign) v |= ~((sign << 1) - 1);
  }
  return static_cast<std::int64_t>(v);
}

// Only an unsigned one-byte integer counts, after resolved(). Arrays of signed bytes therefore go
// through the element-by-element path.
bool is_byte(const TypeDef* t) {
  t = t->resolved();
  return t->kind == Kind::integer && t->size == 1 && !t->is_signed;
}

bool is_character(const TypeDef* t) { return t->resolved()->kind == Kind::character; }

// Whether a type is the well-known one, by identity or by id; the ids are
// compared as two words (every value read asks this several times).
bool is_type(const TypeDef* type, const TypeDef* known) {
  if (type == known) return true;
  // The built-in model holds each type once, under an id of its own: only
  // a file's declaration can be another object for the same type.
  if (type->builtin) return false;
  // memcpy reads the 16 id bytes as two words without alignment or aliasing trouble.
  std::uint64_t a[2];
  std::uint64_t b[2];
  std::memcpy(a, type->id.bytes.data(), sizeof a);
  std::memcpy(b, known->id.bytes.data(), sizeof b);
  return a[0] == b[0] && a[1] == b[1];
}

// One-byte text is copied byte for byte up to the first NUL, without any conversion. Two-byte text
// goes through utf16_to_utf8, which also stops at a NUL.
std::string decode_string(std::span<const std::uint8_t> b, int char_size) {
  if (char_size == 2) return utf16_to_utf8(b);
  std::string s;
  for (const std::uint8_t c : b) {
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

}  // namespace

// The function-local static is built once. The braced list is positional, so the names must follow
// the member order of WellKnownTypes.
const WellKnownTypes& WellKnownTypes::get() {
  static const WellKnownTypes t = [] {
    const Model& m = Model::get();
    return WellKnownTypes{m.type_by_name("Rational"),  m.type_by_name("TimeStamp"), m.type_by_name("AUID"),
                          m.type_by_name("MobIDType"), m.type_by_name("Boolean"),   m.type_by_name("aafString"),
                          m.type_by_name("aafInt32"),  m.type_by_name("aafInt64")};
  }();
  return t;
}

// Byte 0 must be the little-endian marker 0x4C, bytes 1 to 16 are the type id, and the rest is the
// payload, which may be empty. The payload is a view into `bytes` and must not outlive them.
IndirectParts split_indirect(std::span<const std::uint8_t> bytes, std::string_view what) {
  if (bytes.size() < 17) throw Corrupt("The indirect value of " + std::string(what) + " is too short.");
  if (bytes[0] != 0x4C)
    throw Corrupt("The indirect value of " + std::string(what) + " has an unsupported byte order.");
  IndirectParts out;
  std::copy(bytes.begin() + 1, bytes.begin() + 17, out.type_id.bytes.begin());
  out.payload = bytes.subspan(17);
  return out;
}

Value decode_value(const TypeDef* type, std::span<const std::uint8_t> b, const FileModel& model,
                   std::string_view what, int depth) {
  // With no type, the bytes come back unchanged as Bytes.
  if (!type) return Bytes(b.begin(), b.end());
  if (depth > kMaxDepth) throw Corrupt("The type of " + std::string(what) + " nests too deeply.");
  const WellKnownTypes& wk = WellKnownTypes::get();
  const std::string_view name = what;

  // The well-known types are tested before the kind switch, so they decode to their own Value
  // alternatives rather than through the generic case for their kind.
  if (is_type(type, wk.rational)) {
    if (b.size() != 8) bad_size(name, type, b.size());
    // The numerator is in the first four bytes and the denominator in the next four, both signed.
    return StoredRational{static_cast<std::int32_t>(read_int(b, 4, true)),
                    static_cast<std::int32_t>(read_int(b.subspan(4), 4, true))};
  }
  if (is_type(type, wk.timestamp)) {
    if (b.size() != 8) bad_size(name, type, b.size());
    TimeStamp t;
    // Year is a signed 16-bit little-endian number; the six fields after it are single bytes.
    t.year = static_cast<std::int16_t>(read_int(b, 2, true));
    t.month = b[2];
    t.day = b[3];
    t.hour = b[4];
    t.minute = b[5];
    t.second = b[6];
    t.fraction = b[7];
    return t;
  }
  if (is_type(type, wk.auid)) {
    if (b.size() != 16) bad_size(name, type, b.size());
    Auid a;
    std::copy(b.begin(), b.end(), a.bytes.begin());
    return a;
  }
  if (is_type(type, wk.mob_id)) {
    if (b.size() != 32) bad_size(name, type, b.size());
    MobId m;
    std::copy(b.begin(), b.end(), m.bytes.begin());
    return m;
  }
  if (is_type(type, wk.boolean)) {
    if (b.size() != 1) bad_size(name, type, b.size());
    return b[0] != 0;
  }

  switch (type->kind) {
    case Kind::rename:
      return decode_value(type->element, b, model, what, depth + 1);
    case Kind::integer: {
      if (type->size != 1 && type->size != 2 && type->size != 4 && type->size != 8)
        throw Corrupt("The integer type " + type->name + " has the unsupported size " + std::to_string(type->size) +
                      ".");
      if (b.size() != static_cast<std::size_t>(type->size)) bad_size(name, type, b.size());
      return read_int(b, type->size, type->is_signed);
    }
    case Kind::enumeration: {
      // If the element is missing or not an integer, the raw bytes are returned. When several
      // names share a value the last one wins; with no match the name stays empty.
      const TypeDef* element = type->element ? type->element->resolved() : nullptr;
      if (!element || element->kind != Kind::integer) return Bytes(b.begin(), b.end());
      const Value raw = decode_value(element, b, model, what, depth + 1);
      const auto* number = raw.get_if<std::int64_t>();
      if (!number) return Bytes(b.begin(), b.end());
      Enumerated e{*number, {}};
      for (const auto& [n, v] : type->values)
        if (v == e.value) e.name = n;
      return e;
    }
    case Kind::ext_enumeration: {
      if (b.size() != 16) bad_size(name, type, b.size());
      Auid a;
      std::copy(b.begin(), b.end(), a.bytes.begin());
      return a;
    }
    // Every member needs a non-zero fixed size, and the sizes must add up to the whole value.
    // Example: members of 4 and 2 bytes accept a 6-byte value; a 7-byte value passes the loop but
    // fails the check after it.
    case Kind::record: {
      Value::Record fields;
      std::size_t pos = 0;
      for (const auto& [n, member] : type->members) {
        const std::size_t size = member ? member->fixed_size() : 0;
        if (size == 0 || pos + size > b.size()) bad_size(name, type, b.size());
        fields.push_back(Field{n, decode_value(member, b.subspan(pos, size), model, what, depth + 1)});
        pos += size;
      }
      if (pos != b.size()) bad_size(name, type, b.size());
      return fields;
    }
    case Kind::fixed_array:
    case Kind::varying_array:
    case Kind::set: {
      const TypeDef* element = type->element;
      if (!element) return Bytes(b.begin(), b.end());
      // A byte array is returned whole; a fixed array must hold exactly `count` bytes.
      if (is_byte(element)) {
        if (type->kind == Kind::fixed_array && b.size() != type->count) bad_size(name, type, b.size());
        return Bytes(b.begin(), b.end());
      }
      // Splits on NUL code units. Example with cs = 1 and bytes "ab\0c": units = 4, the NUL at i =
      // 2 emits "ab" and sets start = 3, then the tail "c" is emitted after the loop. A trailing
      // NUL adds no extra string, but two NULs in a row yield an empty one.
      if (is_character(element)) {
        // A string array: NUL-terminated strings, concatenated.
        const int cs = element->resolved()->size == 1 ? 1 : 2;
        Value::List strings;
        std::size_t start = 0;
        const std::size_t units = b.size() / static_cast<std::size_t>(cs);
        for (std::size_t i = 0; i < units; ++i) {
          bool nul = true;
          for (int k = 0; k < cs; ++k) nul = nul && b[i * static_cast<std::size_t>(cs) + static_cast<std::size_t>(k)] == 0;
          if (nul) {
            strings.emplace_back(decode_string(b.subspan(start * static_cast<std::size_t>(cs),
                                                         (i - start) * static_cast<std::size_t>(cs)), cs));
            start = i + 1;
          }
        }
        if (start < units)
          strings.emplace_back(decode_string(b.subspan(start * static_cast<std::size_t>(cs)), cs));
        return strings;
      }
      // Elements without a fixed size leave the value as raw bytes. Otherwise the length must
      // divide evenly, and for a fixed array it must give exactly `count` elements.
      const std::size_t size = element->fixed_size();
      if (size == 0) return Bytes(b.begin(), b.end());
      if (b.size() % size != 0) bad_size(name, type, b.size());
      if (type->kind == Kind::fixed_array && b.size() / size != type->count) bad_size(name, type, b.size());
      Value::List items;
      items.reserve(b.size() / size);
      for (std::size_t pos = 0; pos < b.size(); pos += size)
        items.push_back(decode_value(element, b.subspan(pos, size), model, what, depth + 1));
      return items;
    }
    case Kind::string: {
      const TypeDef* element = type->element ? type->element->resolved() : nullptr;
      return decode_string(b, element && element->size == 1 ? 1 : 2);
    }
    case Kind::character:
      return decode_string(b, type->size == 1 ? 1 : 2);
    case Kind::indirect:
    case Kind::opaque: {
      // If the file model does not know the embedded type id, the payload is returned as raw
      // bytes.
      const IndirectParts parts = split_indirect(b, what);
      const TypeDef* inner = model.type_by_id(parts.type_id);
      if (!inner) return Bytes(parts.payload.begin(), parts.payload.end());
      return decode_value(inner, parts.payload, model, what, depth + 1);
    }
    default:
      // Other kinds decode to a default-constructed Value.
      return {};
  }
}

// ---------------------------------------------------------------------------

std::string describe(const Value& value) {
  // Indexed by the variant's alternative index, so this order must follow the order of
  // alternatives in Value.
  static const char* const kNames[] = {"nothing",  "a Boolean", "an integer",    "a rational",
                                       "a text",   "an AUID",   "a MobID",       "a time stamp",
                                       "an enumeration element", "bytes", "a list", "a record"};
  return kNames[value.variant().index()];
}

namespace {

[[noreturn]] void cannot_hold(const What& what, const TypeDef* type, const Value& value) {
  throw Error("The property " + what.str() + " (" + type->name + ") cannot hold " + describe(value) + ".");
}

// Range check before writing. Example: a signed size of 1 allows -128 to 127, and an unsigned size
// of 2 allows 0 to 65535. At size 8 a signed type takes any int64, while an unsigned one takes
// only non-negative values, so nothing above INT64_MAX can be written. The value is then written
// as `size` bytes, low byte first.
void put_int(Bytes& out, std::int64_t v, const TypeDef* type, const What& what) {
  const int size = type->size;
  bool fits = true;
  if (size < 8) {
    const int bits = size * 8;
    if (type->is_signed) {
      const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
      const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
      fits = v >= lo && v <= hi;
    } else {
      fits = v >= 0 && v < (std::int64_t{1} << bits);
    }
  } else if (!type->is_signed) {
    fits = v >= 0;
  }
  if (!fits)
    throw Error("The property " + what.str() + " (" + type->name + ") cannot hold the value " + std::to_string(v) +
                ".");
  const auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// One-byte text is written as its UTF-8 bytes plus a NUL. utf8_to_utf16 already appends the NUL
// for two-byte text.
void put_string(Bytes& out, const std::string& s, int char_size) {
  if (char_size == 2) {
    const Bytes units = utf8_to_utf16(s);
    out.insert(out.end(), units.begin(), units.end());
  } else {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
}

template <std::size_t N>
void put_bytes(Bytes& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Appends to `out`. If it throws partway, for example on a later record member, `out` keeps the
// bytes already written.
void encode_value(Bytes& out, const TypeDef* type, const Value& value, const FileModel& model, const What& what,
                  int depth) {
  if (depth > kMaxDepth) throw Error("The type of " + what.str() + " nests too deeply.");
  const WellKnownTypes& wk = WellKnownTypes::get();
  // Takes a StoredRational, or an integer within int32 range, which is stored as that integer over
  // 1.
  if (is_type(type, wk.rational)) {
    StoredRational r;
    if (const auto* p = value.get_if<StoredRational>()) {
      r = *p;
    } else if (const auto* i = value.get_if<std::int64_t>();
               i && *i >= std::numeric_limits<std::int32_t>::min() && *i <= std::numeric_limits<std::int32_t>::max()) {
      r = StoredRational{static_cast<std::int32_t>(*i), 1};
    } else {
      cannot_hold(what, type, value);
    }
    put_u32(out, static_cast<std::uint32_t>(r.num));
    put_u32(out, static_cast<std::uint32_t>(r.den));
    return;
  }
  if (is_type(type, wk.timestamp)) {
    const auto* t = value.get_if<TimeStamp>();
    if (!t) cannot_hold(what, type, value);
    // The layout mirrors the decoding: a 16-bit year, then six single bytes.
    put_u16(out, static_cast<std::uint16_t>(t->year));
    for (const std::uint8_t b : {t->month, t->day, t->hour, t->minute, t->second, t->fraction}) out.push_back(b);
    return;
  }
  if (is_type(type, wk.auid)) {
    const auto* a = value.get_if<Auid>();
    if (!a) cannot_hold(what, type, value);
    put_bytes(out, a->bytes);
    return;
  }
  if (is_type(type, wk.mob_id)) {
    const auto* m = value.get_if<MobId>();
    if (!m) cannot_hold(what, type, value);
    put_bytes(out, m->bytes);
    return;
  }
  if (is_type(type, wk.boolean)) {
    // A Boolean also takes the integers 0 and 1; any other integer is rejected.
    if (const auto* b = value.get_if<bool>()) {
      out.push_back(*b ? 1 : 0);
      return;
    }
    if (const auto* i = value.get_if<std::int64_t>(); i && (*i == 0 || *i == 1)) {
      out.push_back(static_cast<std::uint8_t>(*i));
      return;
    }
    cannot_hold(what, type, value);
  }

  switch (type->kind) {
    case Kind::rename:
      encode_value(out, type->element, value, model, what, depth + 1);
      return;
    case Kind::integer: {
      std::int64_t v = 0;
      if (const auto* i = value.get_if<std::int64_t>()) {
        v = *i;
      } else if (const auto* e = value.get_if<Enumerated>()) {
        v = e->value;
      } else {
        cannot_hold(what, type, value);
      }
      put_int(out, v, type, what);
      return;
    }
    case Kind::enumeration: {
      // Takes an integer, an Enumerated or an element name. For a name, the last matching element
      // wins and an unknown name throws. The number is written at the size of the element's
      // integer type, with the same range check.
      std::optional<std::int64_t> v;
      if (const auto* i = value.get_if<std::int64_t>()) v = *i;
      if (const auto* e = value.get_if<Enumerated>()) v = e->value;
      if (const auto* s = value.get_if<std::string>()) {
        for (const auto& [n, x] : type->values)
          if (n == *s) v = x;
        if (!v)
          throw Error("The property " + what.str() + " (" + type->name + ") has no element named \"" + *s + "\".");
      }
      if (!v || !type->element) cannot_hold(what, type, value);
      put_int(out, *v, type->element->resolved(), what);
      return;
    }
    case Kind::ext_enumeration: {
      if (const auto* a = value.get_if<Auid>()) {
        put_bytes(out, a->bytes);
        return;
      }
      if (const auto* s = value.get_if<std::string>()) {
        // A name is looked up among the type's auids, and the first match is written.
        for (const auto& [n, a] : type->auids)
          if (n == *s) {
            put_bytes(out, a.bytes);
            return;
          }
        throw Error("The property " + what.str() + " (" + type->name + ") has no element named \"" + *s + "\".");
      }
      // cannot_hold never returns, so control does not fall into the record case.
      cannot_hold(what, type, value);
    }
    case Kind::record: {
      const auto* fields = value.get_if<Value::Record>();
      // Fields must match the type's members in number, order and name; a field in another place
      // is rejected even if the type has that name.
      if (!fields || fields->size() != type->members.size()) cannot_hold(what, type, value);
      for (std::size_t i = 0; i < fields->size(); ++i) {
        if ((*fields)[i].name != type->members[i].first)
          throw Error("The property " + what.str() + " (" + type->name + ") has no field named \"" +
                      (*fields)[i].name + "\" in that place.");
        encode_value(out, type->members[i].second, (*fields)[i].value, model, what, depth + 1);
      }
      return;
    }
    case Kind::fixed_array:
    case Kind::varying_array:
    case Kind::set: {
      const TypeDef* element = type->element;
      if (!element) cannot_hold(what, type, value);
      std::size_t count = 0;
      // Bytes are accepted only for byte elements; anything else must be a list. Character items
      // are written as NUL-terminated strings back to back, the layout the decoder splits again.
      if (const auto* bytes = value.get_if<Bytes>(); bytes && is_byte(element)) {
        out.insert(out.end(), bytes->begin(), bytes->end());
        count = bytes->size();
      } else if (const auto* items = value.get_if<Value::List>()) {
        for (const Value& item : *items) {
          if (is_character(element)) {
            const auto* s = item.get_if<std::string>();
            if (!s) cannot_hold(what, type, value);
            put_string(out, *s, element->resolved()->size == 1 ? 1 : 2);
          } else {
            encode_value(out, element, item, model, what, depth + 1);
          }
        }
        count = items->size();
      } else {
        cannot_hold(what, type, value);
      }
      // The element count of a fixed array is checked only after the elements have been appended.
      if (type->kind == Kind::fixed_array && count != type->count)
        throw Error("The property " + what.str() + " (" + type->name + ") takes exactly " +
                    std::to_string(type->count) + " elements.");
      return;
    }
    case Kind::string:
    case Kind::character: {
      const auto* s = value.get_if<std::string>();
      if (!s) cannot_hold(what, type, value);
      // A string type uses the character size of its element; a character type uses its own size.
      const TypeDef* element = type->kind == Kind::string && type->element ? type->element->resolved() : type;
      put_string(out, *s, element->size == 1 ? 1 : 2);
      return;
    }
    case Kind::indirect:
    case Kind::opaque:
      // No type is passed, so encode_indirect picks the stored type from the value's alternative.
      encode_indirect(out, value, nullptr, model, what);
      return;
    default:
      throw Error("The property " + what.str() + " (" + type->name + ") does not hold a plain value.");
  }
}

Bytes encode_value(const TypeDef* type, const Value& value, const FileModel& model, const What& what, int depth) {
  Bytes out;
  out.reserve(16);  // most values fit: one allocation instead of one per doubling
  encode_value(out, type, value, model, what, depth);
  return out;
}

void encode_indirect(Bytes& out, const Value& value, const TypeDef* type, const FileModel& model, const What& what) {
  const WellKnownTypes& wk = WellKnownTypes::get();
  // Infers a type from the value. An integer within int32 range becomes aafInt32, any other
  // integer aafInt64; for example 5 becomes aafInt32 and 1 << 40 becomes aafInt64. Bytes, lists,
  // records and Enumerated values have no inferred type and throw.
  if (!type) {
    if (value.get_if<std::string>()) {
      type = wk.string;
    } else if (value.get_if<StoredRational>()) {
      type = wk.rational;
    } else if (value.get_if<bool>()) {
      type = wk.boolean;
    } else if (value.get_if<Auid>()) {
      type = wk.auid;
    } else if (const auto* i = value.get_if<std::int64_t>()) {
      type = (*i >= std::numeric_limits<std::int32_t>::min() && *i <= std::numeric_limits<std::int32_t>::max())
                 ? wk.int32
                 : wk.int64;
    } else if (value.get_if<MobId>()) {
      type = wk.mob_id;
    } else if (value.get_if<TimeStamp>()) {
      type = wk.timestamp;
    } else {
      throw Error("The indirect property " + what.str() + " needs a type name for " + describe(value) + ".");
    }
  }
  // The marker, the 16-byte type id and then the encoded value: the layout split_indirect expects.
  put_u8(out, 0x4C);  // little-endian
  put_bytes(out, type->id.bytes);
  encode_value(out, type, value, model, what);
}

// Same as the appending form, into a fresh buffer.
Bytes encode_indirect(const Value& value, const TypeDef* type, const FileModel& model, const What& what) {
  Bytes out;
  encode_indirect(out, value, type, model, what);
  return out;
}

}  // namespace velmora::aaf::internal
