#include "platform/aaf/stored.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/utf8/utf8.hpp"

namespace velmora::aaf::internal {

namespace {
constexpr std::uint8_t kLittleEndian = 0x4C;  // 'L'
constexpr std::uint8_t kPropertiesVersion = 0x20;
constexpr std::uint32_t kNoFreeKey = 0xFFFFFFFF;
}  // namespace

void ByteReader::overrun(std::size_t need) const {
  throw Corrupt(std::string(what_) + " ends early (" + std::to_string(need) + " more bytes expected at offset " +
                std::to_string(pos_) + " of " + std::to_string(data_.size()) + ").");
}

std::uint8_t ByteReader::u8() {
  if (remaining() < 1) overrun(1);
  return data_[pos_++];
}

std::uint16_t ByteReader::u16() {
  if (remaining() < 2) overrun(2);
  const auto v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

std::uint32_t ByteReader::u32() {
  if (remaining() < 4) overrun(4);
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 4;
  return v;
}

std::uint64_t ByteReader::u64() {
  const std::uint64_t lo = u32();
  const std::uint64_t hi = u32();
  return lo | (hi << 32);
}

std::span<const std::uint8_t> ByteReader::take(std::size_t n) {
  if (remaining() < n) overrun(n);
  auto s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }
void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// ---------------------------------------------------------------------------
// Text

std::string utf16_to_utf8(std::span<const std::uint8_t> data) {
  std::string out;
  utf16_to_utf8(data, out);
  return out;
}

void utf16_to_utf8(std::span<const std::uint8_t> data, std::string& out) {
  const std::size_t n = data.size() / 2;
  // ASCII, as most stored names are, is written straight into place.
  out.resize(n);
  std::size_t i = 0;
  for (; i < n; ++i) {
    const std::uint8_t lo = data[2 * i];
    if (data[2 * i + 1] != 0 || lo >= 0x80 || lo == 0) break;
    out[i] = static_cast<char>(lo);
  }
  out.resize(i);
  for (; i < n; ++i) {
    const std::uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
    if (u == 0) break;
    if (u < 0x80) {  // most stored text
      out.push_back(static_cast<char>(u));
      continue;
    }
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      const std::uint32_t v = data[2 * i + 2] | (data[2 * i + 3] << 8);
      if (v >= 0xDC00 && v < 0xE000) {
        utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    utf8::append(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
}

Bytes utf8_to_utf16(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 2 + 2);
  const auto unit = [&](char16_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  utf8::decode_each(text, utf8::OnInvalid::replace, [&](char32_t cp) { utf8::to_utf16(cp, unit); });
  unit(0);
  return out;
}

// ---------------------------------------------------------------------------
// Properties stream

std::uint16_t check_properties(std::span<const std::uint8_t> stream) {
  ByteReader r(stream, "A properties stream");
  const std::uint8_t order = r.u8();
  const std::uint8_t version = r.u8();
  if (order != kLittleEndian)
    throw Corrupt("A properties stream has the unsupported byte order mark " + std::to_string(order) + ".");
  if (version != kPropertiesVersion)
    throw Corrupt("A properties stream has the unsupported format version " + std::to_string(version) + ".");
  const std::uint16_t count = r.u16();
  if (static_cast<std::size_t>(count) * 6 > r.remaining())
    throw Corrupt("A properties stream declares " + std::to_string(count) + " properties but is only " +
                  std::to_string(stream.size()) + " bytes long.");
  // The entries are in bounds: read in place.
  const std::uint8_t* entry = stream.data() + r.pos();
  std::size_t values = 0;
  for (std::size_t i = 0; i < count; ++i, entry += 6) {
    const auto form = static_cast<Form>(entry[2] | (entry[3] << 8));
    values += entry[4] | (entry[5] << 8);
    switch (form) {
      case Form::data: case Form::strong_ref: case Form::strong_vector: case Form::strong_set:
      case Form::weak_ref: case Form::weak_vector: case Form::weak_set: case Form::stream:
        break;
      default:
        throw Corrupt("A properties stream holds the unknown stored form " +
                      std::to_string(static_cast<unsigned>(form)) + ".");
    }
  }
  r.take(static_cast<std::size_t>(count) * 6);
  r.take(values);
  return count;
}

std::vector<StoredProperty> parse_properties(std::span<const std::uint8_t> stream) {
  std::vector<StoredProperty> out;
  out.reserve(check_properties(stream));
  visit_checked_properties(stream, [&](std::uint16_t pid, Form form, std::span<const std::uint8_t> value) {
    out.push_back({pid, form, Bytes(value.begin(), value.end())});
  });
  return out;
}

Bytes encode_properties(const std::vector<StoredProperty>& properties) {
  if (properties.size() > 0xFFFF) throw Error("An object has more properties than a properties stream can hold.");
  Bytes out;
  put_u8(out, kLittleEndian);
  put_u8(out, kPropertiesVersion);
  put_u16(out, static_cast<std::uint16_t>(properties.size()));
  for (const StoredProperty& p : properties) {
    if (p.value.size() > 0xFFFF)
      throw Error("A property value of " + std::to_string(p.value.size()) +
                  " bytes is larger than the 65535 bytes a properties stream can hold.");
    put_u16(out, p.pid);
    put_u16(out, static_cast<std::uint16_t>(p.form));
    put_u16(out, static_cast<std::uint16_t>(p.value.size()));
  }
  for (const StoredProperty& p : properties) out.insert(out.end(), p.value.begin(), p.value.end());
  return out;
}

// ---------------------------------------------------------------------------
// Index streams

namespace {
void check_count(std::uint64_t count, std::size_t per_entry, const ByteReader& r, std::string_view what) {
  if (count * per_entry > r.remaining())
    throw Corrupt(std::string(what) + " declares " + std::to_string(count) + " entries but holds only " +
                  std::to_string(r.remaining()) + " bytes of them.");
}
}  // namespace

VectorIndex parse_vector_index(std::span<const std::uint8_t> stream) {
  ByteReader r(stream, "A vector index");
  const std::uint32_t count = r.u32();
  VectorIndex out;
  out.next_free = r.u32();
  r.u32();  // last free key
  check_count(count, 4, r, "A vector index");
  // The count is checked against the bytes: the keys are read without a
  // check each.
  const std::span<const std::uint8_t> keys = r.take(std::size_t{count} * 4);
  out.keys.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* k = keys.data() + std::size_t{i} * 4;
    out.keys[i] = static_cast<std::uint32_t>(k[0] | (k[1] << 8) | (k[2] << 16)) | (static_cast<std::uint32_t>(k[3]) << 24);
  }
  return out;
}

LocalKeys vector_index_keys(std::span<const std::uint8_t> stream) {
  ByteReader r(stream, "A vector index");
  const std::uint32_t count = r.u32();
  r.u32();  // next free key
  r.u32();  // last free key
  check_count(count, 4, r, "A vector index");
  return {stream.data() + r.pos(), 4, count};
}

LocalKeys set_index_local_keys(std::span<const std::uint8_t> stream) {
  ByteReader r(stream, "A set index");
  const std::uint32_t count = r.u32();
  r.u32();  // next free key
  r.u32();  // last free key
  r.u16();  // key pid
  const std::uint8_t key_size = r.u8();
  check_count(count, 8 + key_size, r, "A set index");
  return {stream.data() + r.pos(), std::size_t{8} + key_size, count};
}

Bytes encode_vector_index(std::uint32_t count) {
  Bytes out;
  put_u32(out, count);
  put_u32(out, count);
  put_u32(out, kNoFreeKey);
  for (std::uint32_t i = 0; i < count; ++i) put_u32(out, i);
  return out;
}

SetIndex parse_set_index(std::span<const std::uint8_t> stream) {
  ByteReader r(stream, "A set index");
  const std::uint32_t count = r.u32();
  r.u32();  // next free key
  r.u32();  // last free key
  SetIndex out;
  out.key_pid = r.u16();
  out.key_size = r.u8();
  check_count(count, 8 + out.key_size, r, "A set index");
  out.local_keys.reserve(count);
  out.keys.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    out.local_keys.push_back(r.u32());
    r.u32();  // reference count
    auto key = r.take(out.key_size);
    out.keys.emplace_back(key.begin(), key.end());
  }
  return out;
}

Bytes encode_set_index(std::uint16_t key_pid, std::uint8_t key_size, const std::vector<Bytes>& keys) {
  Bytes out;
  const auto count = static_cast<std::uint32_t>(keys.size());
  put_u32(out, count);
  put_u32(out, count);
  put_u32(out, kNoFreeKey);
  put_u16(out, key_pid);
  put_u8(out, key_size);
  for (std::uint32_t i = 0; i < count; ++i) {
    put_u32(out, i);
    put_u32(out, 1);
    out.insert(out.end(), keys[i].begin(), keys[i].end());
  }
  return out;
}

WeakReferenceView view_weak_reference(std::span<const std::uint8_t> value) {
  ByteReader r(value, "A weak reference");
  WeakReferenceView out;
  out.tag = r.u16();
  out.key_pid = r.u16();
  const std::uint8_t size = r.u8();
  out.key = r.take(size);
  return out;
}

WeakReference parse_weak_reference(std::span<const std::uint8_t> value) {
  const WeakReferenceView view = view_weak_reference(value);
  return {view.tag, view.key_pid, Bytes(view.key.begin(), view.key.end())};
}

Bytes encode_weak_reference(const WeakReference& ref) {
  Bytes out;
  put_u16(out, ref.tag);
  put_u16(out, ref.key_pid);
  put_u8(out, static_cast<std::uint8_t>(ref.key.size()));
  out.insert(out.end(), ref.key.begin(), ref.key.end());
  return out;
}

WeakIndex parse_weak_index(std::span<const std::uint8_t> stream) {
  ByteReader r(stream, "A weak-reference index");
  const std::uint32_t count = r.u32();
  WeakIndex out;
  out.tag = r.u16();
  out.key_pid = r.u16();
  const std::uint8_t size = r.u8();
  // Keys of no length take no bytes, so the count alone would decide how
  // much is allocated; no object is identified by an empty key.
  if (count > 0 && size == 0) throw Corrupt("A weak-reference index declares keys of no length.");
  check_count(count, size, r, "A weak-reference index");
  out.keys.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto key = r.take(size);
    out.keys.emplace_back(key.begin(), key.end());
  }
  return out;
}

Bytes encode_weak_index(const WeakIndex& index, std::uint8_t key_size) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(index.keys.size()));
  put_u16(out, index.tag);
  put_u16(out, index.key_pid);
  put_u8(out, key_size);
  for (const Bytes& k : index.keys) out.insert(out.end(), k.begin(), k.end());
  return out;
}

std::vector<std::vector<std::uint16_t>> parse_referenced_properties(std::span<const std::uint8_t> stream) {
  ByteReader r(stream, "The referenced-properties table");
  if (r.u8() != kLittleEndian) throw Corrupt("The referenced-properties table has an unsupported byte order.");
  const std::uint16_t paths = r.u16();
  const std::uint32_t total = r.u32();
  check_count(total, 2, r, "The referenced-properties table");
  std::vector<std::vector<std::uint16_t>> out(paths);
  std::uint32_t read = 0;
  for (std::uint16_t i = 0; i < paths; ++i) {
    for (;;) {
      if (read++ >= total) throw Corrupt("The referenced-properties table ends inside a path.");
      const std::uint16_t pid = r.u16();
      if (pid == 0) break;
      out[i].push_back(pid);
    }
  }
  return out;
}

Bytes encode_referenced_properties(const std::vector<std::vector<std::uint16_t>>& paths) {
  Bytes out;
  put_u8(out, kLittleEndian);
  put_u16(out, static_cast<std::uint16_t>(paths.size()));
  std::uint32_t total = 0;
  for (const auto& p : paths) total += static_cast<std::uint32_t>(p.size() + 1);
  put_u32(out, total);
  for (const auto& p : paths) {
    for (const std::uint16_t pid : p) put_u16(out, pid);
    put_u16(out, 0);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Names

std::string stored_name(std::string_view property_name, std::uint16_t pid, std::size_t limit) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(pid));
  std::string full = std::string(property_name) + "-" + hex;
  if (full.size() <= limit) return full;
  // "IdentificationList-3b06" is stored as "Identifi-ionList-3b06".
  const std::string_view n = property_name;
  std::string squeezed = std::string(n.substr(0, 8)) + "-" + std::string(n.substr(n.size() > 7 ? n.size() - 7 : 0)) +
                         "-" + hex;
  if (squeezed.size() > limit) squeezed.resize(limit);
  return squeezed;
}

std::string element_name(std::string_view base, std::uint32_t local_key) {
  char hex[12];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(local_key));
  return std::string(base) + "{" + hex + "}";
}

std::string index_name(std::string_view base) { return std::string(base) + " index"; }

}  // namespace velmora::aaf::internal
