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

// Encodes a value for a type; Error when the value does not fit it.
Bytes encode_value(const TypeDef* type, const Value& value, const FileModel& model, std::string_view what,
                   int depth = 0);
// An Indirect value: the type named, or one chosen by the value's kind.
Bytes encode_indirect(const Value& value, const TypeDef* type, const FileModel& model, std::string_view what);

// A short description of a value's kind for messages ("a text", "a rational").
std::string describe(const Value& value);

}  // namespace velmora::aaf::internal
