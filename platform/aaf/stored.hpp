// The byte layouts of the streams that hold AAF objects inside a compound
// file: the "properties" stream of every object, the index streams of
// vectors and sets, weak-reference values and the "referenced properties"
// table. Pure functions over bytes; they throw Corrupt on malformed input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "platform/aaf/model.hpp"

namespace velmora::aaf::internal {

// Little-endian reading with bounds checks (Corrupt past the end).
class ByteReader {
 public:
  ByteReader(std::span<const std::uint8_t> data, std::string_view what) : data_(data), what_(what) {}
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  std::span<const std::uint8_t> take(std::size_t n);
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t pos() const { return pos_; }

 private:
  [[noreturn]] void overrun(std::size_t need) const;
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::string_view what_;
};

void put_u8(Bytes& out, std::uint8_t v);
void put_u16(Bytes& out, std::uint16_t v);
void put_u32(Bytes& out, std::uint32_t v);
void put_u64(Bytes& out, std::uint64_t v);

// UTF-16LE text (up to a NUL code unit, or the end) to UTF-8; unpaired
// surrogates become U+FFFD.
std::string utf16_to_utf8(std::span<const std::uint8_t> data);
// The same into `out`, whose room is reused.
void utf16_to_utf8(std::span<const std::uint8_t> data, std::string& out);
// UTF-8 to UTF-16LE code units with a terminating NUL; each maximal invalid
// sequence becomes one U+FFFD.
Bytes utf8_to_utf16(std::string_view text);

// One entry of a properties stream.
struct StoredProperty {
  std::uint16_t pid = 0;
  Form form = Form::data;
  Bytes value;
};

std::vector<StoredProperty> parse_properties(std::span<const std::uint8_t> stream);
// Checks a properties stream as parse_properties does; returns the count.
std::uint16_t check_properties(std::span<const std::uint8_t> stream);
// Calls visit(pid, form, value) for each property of a stream that
// check_properties accepted, without copying.
template <class Visit>
void visit_checked_properties(std::span<const std::uint8_t> stream, Visit&& visit) {
  const std::size_t count = stream[2] | (stream[3] << 8);
  std::size_t value = 4 + 6 * count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = stream.data() + 4 + 6 * i;
    const auto pid = static_cast<std::uint16_t>(entry[0] | (entry[1] << 8));
    const auto form = static_cast<Form>(entry[2] | (entry[3] << 8));
    const std::size_t length = entry[4] | (entry[5] << 8);
    visit(pid, form, stream.subspan(value, length));
    value += length;
  }
}
Bytes encode_properties(const std::vector<StoredProperty>& properties);

// Strong-reference vector index: the local keys in element order.
struct VectorIndex {
  std::uint32_t next_free = 0;
  std::vector<std::uint32_t> keys;
};
VectorIndex parse_vector_index(std::span<const std::uint8_t> stream);

// The local keys of a vector or set index, read in place from a stream that
// was checked as the parse functions check it.
class LocalKeys {
 public:
  LocalKeys(const std::uint8_t* first, std::size_t stride, std::uint32_t count)
      : first_(first), stride_(stride), count_(count) {}
  std::uint32_t size() const { return count_; }
  std::uint32_t operator[](std::uint32_t i) const {
    const std::uint8_t* k = first_ + stride_ * i;
    return static_cast<std::uint32_t>(k[0] | (k[1] << 8) | (k[2] << 16)) | (static_cast<std::uint32_t>(k[3]) << 24);
  }

 private:
  const std::uint8_t* first_;
  std::size_t stride_;
  std::uint32_t count_;
};
LocalKeys vector_index_keys(std::span<const std::uint8_t> stream);
LocalKeys set_index_local_keys(std::span<const std::uint8_t> stream);
Bytes encode_vector_index(std::uint32_t count);

// Strong-reference set index: local keys and each element's identifying key.
struct SetIndex {
  std::uint16_t key_pid = 0;
  std::uint8_t key_size = 0;
  std::vector<std::uint32_t> local_keys;
  std::vector<Bytes> keys;
};
SetIndex parse_set_index(std::span<const std::uint8_t> stream);
Bytes encode_set_index(std::uint16_t key_pid, std::uint8_t key_size, const std::vector<Bytes>& keys);

// A weak reference (form 0x02) and the index of a weak vector or set.
struct WeakReference {
  std::uint16_t tag = 0;
  std::uint16_t key_pid = 0;
  Bytes key;
};
WeakReference parse_weak_reference(std::span<const std::uint8_t> value);
// The same with the key left where it is stored.
struct WeakReferenceView {
  std::uint16_t tag = 0;
  std::uint16_t key_pid = 0;
  std::span<const std::uint8_t> key;
};
WeakReferenceView view_weak_reference(std::span<const std::uint8_t> value);
Bytes encode_weak_reference(const WeakReference& ref);

struct WeakIndex {
  std::uint16_t tag = 0;
  std::uint16_t key_pid = 0;
  std::vector<Bytes> keys;
};
WeakIndex parse_weak_index(std::span<const std::uint8_t> stream);
Bytes encode_weak_index(const WeakIndex& index, std::uint8_t key_size);

// The "referenced properties" table: paths of pids from the root to the
// target sets of weak references; a weak reference's tag indexes it.
std::vector<std::vector<std::uint16_t>> parse_referenced_properties(std::span<const std::uint8_t> stream);
Bytes encode_referenced_properties(const std::vector<std::vector<std::uint16_t>>& paths);

// Stored names. A child object, collection or stream is named after its
// property: "<Name>-<pid hex>", squeezed like the reference implementation
// when longer than the limit (31 for references and streams, 21 for vector
// and set bases, which leaves room for "{key}" and " index").
std::string stored_name(std::string_view property_name, std::uint16_t pid, std::size_t limit);
std::string element_name(std::string_view base, std::uint32_t local_key);  // "<base>{<hex>}"
std::string index_name(std::string_view base);                            // "<base> index"

}  // namespace velmora::aaf::internal
