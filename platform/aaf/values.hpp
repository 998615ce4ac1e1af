// Value encodings: the bytes a data property holds, by its type.
#pragma once

#include <span>
#include <string_view>

#include "platform/aaf/aaf.hpp"
#include "platform/aaf/model.hpp"

namespace velmora::aaf::internal {

// The types that decode to a dedicated C++ type.
struct WellKnownTypes {
  const TypeDef* rational;
  const TypeDef* timestamp;
  const TypeDef* auid;
  const TypeDef* mob_id;
  const TypeDef* boolean;
  const TypeDef* string;
  const TypeDef* int32;
  const TypeDef* int64;
  static const WellKnownTypes& get();
};

// Decodes a stored value; Corrupt when the bytes do not fit the type.
// `what` names the property in messages.
Value decode_value(const TypeDef* type, std::span<const std::uint8_t> bytes, const FileModel& model,
                   std::string_view what, int depth = 0);

// The type and payload of an Indirect (or opaque) value.
struct IndirectParts {
  Auid type_id;
  std::span<const std::uint8_t> payload;
};
IndirectParts split_indirect(std::span<const std::uint8_t> bytes, std::string_view what);

// The property a value is encoded for, as messages name it: "Class.Property",
// or a name given whole. The text is made only when a message is.
class What {
 public:
  What(std::string_view name) : property_(name) {}  // NOLINT: a name is one
  What(const char* name) : property_(name) {}       // NOLINT
  What(const std::string& name) : property_(name) {}  // NOLINT
  What(std::string_view owner, std::string_view property) : owner_(owner), property_(property) {}
  std::string str() const {
    return owner_.empty() ? std::string(property_) : std::string(owner_) + "." + std::string(property_);
  }

 private:
  std::string_view owner_, property_;
};

// Appends a value's encoding for a type to `out`; Error when the value does
// not fit it.
void encode_value(Bytes& out, const TypeDef* type, const Value& value, const FileModel& model, const What& what,
                  int depth = 0);
// The same, in a buffer of its own.
Bytes encode_value(const TypeDef* type, const Value& value, const FileModel& model, const What& what, int depth = 0);
// An Indirect value: the type named, or one chosen by the value's kind.
void encode_indirect(Bytes& out, const Value& value, const TypeDef* type, const FileModel& model, const What& what);
Bytes encode_indirect(const Value& value, const TypeDef* type, const FileModel& model, const What& what);

// A short description of a value's kind for messages ("a text", "a rational").
std::string describe(const Value& value);

}  // namespace velmora::aaf::internal
