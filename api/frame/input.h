// api/frame/input.h
//
// The strict reader of request bodies and query strings. A route describes
// its input record once, as a table of fields (key, member, presence, and for
// enumerations or nested records their own descriptor); the reader then
// refuses, before the handler runs, everything that does not fit, with the
// plain-text answers the front end expects:
//   415 "Expected request with `Content-Type: application/json`"
//   400 "Failed to parse the request body as JSON: ..."          (not JSON)
//   422 "Failed to deserialize the JSON body into the target type: ..."
//   400 "Failed to deserialize query string: ..."
// Every JSON refusal ends with " at line L column C": the line from 1 and the
// byte column of where reading stopped (just past the offending value, or
// the offending byte of text that is not JSON).
// Rules kept here: keys are exact and case-sensitive, unknown keys are
// skipped (repeated or not), a record key given twice refuses the body, a
// record may come as an array of its values in field order (not when it
// has a flattened part; more values than fields is a fault of the text),
// integers must fit their member (signed 64 or 32 bits, unsigned 32 bits
// for page numbers and sizes), enumerations are exact texts or a one-member
// object {"text": null}. Read straight from the body, any other JSON value
// where an enumeration stands is answered like malformed JSON (400); among
// the members a flattened part holds aside it is a value of the wrong type
// (422), and such refusals point at the end of the flattened object.
//
// Descriptors are built once (static const) and read from any thread.
//
//   struct AddInput { std::int64_t variant_id = 0; std::int64_t qty = 1;
//                     std::optional<std::string> pin; };
//   const input::RecordDesc kAddInput{"AddInput", {
//       input::field<&AddInput::variant_id>("variant_id", input::required),
//       input::field<&AddInput::qty>("qty", input::defaulted),
//       input::field<&AddInput::pin>("pin", input::defaulted)}};
//   TAKE(auto in, c.body<AddInput>(kAddInput));
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarvo::api::input {

// A refusal of the reader: status and plain text.
struct Rejection {
  int status = 400;
  std::string text;
};
template <class T>
using Read = std::expected<T, Rejection>;

// A closed list of texts; the enum value is the position of its text.
struct EnumDesc {
  std::string_view name;
  std::vector<std::string_view> texts;
};

enum class Presence : std::uint8_t {
  Required,  // a missing key refuses the input
  Defaulted, // a missing key keeps the member's initial value; may be left
             // off the end of the array form
  Optional,  // optional members only: missing or null is none, but the
             // array form must still give it (null allowed)
};
inline constexpr Presence required = Presence::Required;
inline constexpr Presence defaulted = Presence::Defaulted;
inline constexpr Presence optional = Presence::Optional;

// Any JSON value, kept as its compact text.
struct RawJson {
  std::string text;
};

enum class Kind : std::uint8_t {
  Text, OptText, Int, OptInt, I32, OptI32, U32, OptU32, Bool, OptBool, Enum, OptEnum, Record,
  OptRecord,
  Texts, Ints, Enums, Records, Json, Flatten,
};

struct RecordDesc;

struct Field {
  std::string_view key;
  Kind kind;
  Presence presence;
  void* (*member)(void* obj);
  const EnumDesc* enums = nullptr;
  const RecordDesc* record = nullptr;
  // Enum / OptEnum: stores a position; Enums: appends one.
  void (*set_enum)(void* member, std::size_t index) = nullptr;
  // Records: appends a default element; OptRecord: engages it. Gives the
  // element.
  void* (*emplace)(void* member) = nullptr;
};

struct RecordDesc {
  std::string_view name;
  std::vector<Field> fields;
  // The type text of refusals when it is not "struct <name>" (an enum
  // carried as a record); such a record's length refusals give no count.
  std::string_view expecting = {};
  // Members read as if held aside (a record whose reader takes the whole
  // object first): every refusal among them is a value that does not fit
  // (422) pointing at the end of the object, never a fault of the text.
  bool buffered = false;
};

namespace detail {

template <class>
struct member_of;
template <class C, class V>
struct member_of<V C::*> {
  using cls = C;
  using type = V;
};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
  using inner = T;
};

template <class T>
inline constexpr bool opt_enum_v = false;
template <class T>
inline constexpr bool opt_enum_v<std::optional<T>> = std::is_enum_v<T>;
template <class T>
inline constexpr bool vec_enum_v = false;
template <class T>
inline constexpr bool vec_enum_v<std::vector<T>> = std::is_enum_v<T>;

template <auto M>
void* member_ptr(void* obj) {
  using C = typename member_of<decltype(M)>::cls;
  return &(static_cast<C*>(obj)->*M);
}

template <class V>
constexpr Kind kind_of() {
  if constexpr (std::is_same_v<V, std::string>) return Kind::Text;
  else if constexpr (std::is_same_v<V, std::optional<std::string>>) return Kind::OptText;
  else if constexpr (std::is_same_v<V, std::int64_t>) return Kind::Int;
  else if constexpr (std::is_same_v<V, std::optional<std::int64_t>>) return Kind::OptInt;
  else if constexpr (std::is_same_v<V, std::int32_t>) return Kind::I32;
  else if constexpr (std::is_same_v<V, std::optional<std::int32_t>>) return Kind::OptI32;
  else if constexpr (std::is_same_v<V, std::uint32_t>) return Kind::U32;
  else if constexpr (std::is_same_v<V, std::optional<std::uint32_t>>) return Kind::OptU32;
  else if constexpr (std::is_same_v<V, bool>) return Kind::Bool;
  else if constexpr (std::is_same_v<V, std::optional<bool>>) return Kind::OptBool;
  else if constexpr (std::is_same_v<V, RawJson>) return Kind::Json;
  else if constexpr (std::is_enum_v<V>) return Kind::Enum;
  else if constexpr (opt_enum_v<V>) return Kind::OptEnum;
  else if constexpr (is_optional<V>::value) return Kind::OptRecord;
  else if constexpr (std::is_same_v<V, std::vector<std::string>>) return Kind::Texts;
  else if constexpr (std::is_same_v<V, std::vector<std::int64_t>>) return Kind::Ints;
  else if constexpr (vec_enum_v<V>) return Kind::Enums;
  else if constexpr (is_vector<V>::value) return Kind::Records;
  else return Kind::Record;
}

template <class V>
void set_enum(void* m, std::size_t i) {
  if constexpr (std::is_enum_v<V>) {
    *static_cast<V*>(m) = static_cast<V>(i);
  } else if constexpr (is_optional<V>::value) {
    *static_cast<V*>(m) = static_cast<typename is_optional<V>::inner>(i);
  } else {
    static_cast<V*>(m)->push_back(static_cast<typename is_vector<V>::inner>(i));
  }
}

template <class V>
void* emplace(void* m) {
  if constexpr (is_optional<V>::value) {
    return &static_cast<V*>(m)->emplace();
  } else {
    return &static_cast<V*>(m)->emplace_back();
  }
}

std::optional<Rejection> read_body_into(void* obj, const RecordDesc& d,
                                        std::string_view content_type, std::string_view body);
std::optional<Rejection> read_json_into(void* obj, const RecordDesc& d, std::string_view body);
std::optional<Rejection> read_query_into(void* obj, const RecordDesc& d,
                                         const std::multimap<std::string, std::string>& params);

}  // namespace detail

// A plain, enumeration or nested-record member.
template <auto M>
Field field(std::string_view key, Presence p) {
  using V = typename detail::member_of<decltype(M)>::type;
  constexpr Kind k = detail::kind_of<V>();
  static_assert(k != Kind::Enum && k != Kind::OptEnum && k != Kind::Enums &&
                    k != Kind::Record && k != Kind::OptRecord && k != Kind::Records,
                "give the enumeration or record descriptor");
  return Field{key, k, p, &detail::member_ptr<M>};
}
template <auto M>
Field field(std::string_view key, Presence p, const EnumDesc& e) {
  using V = typename detail::member_of<decltype(M)>::type;
  constexpr Kind k = detail::kind_of<V>();
  static_assert(k == Kind::Enum || k == Kind::OptEnum || k == Kind::Enums);
  return Field{key, k, p, &detail::member_ptr<M>, &e, nullptr, &detail::set_enum<V>};
}
template <auto M>
Field field(std::string_view key, Presence p, const RecordDesc& r) {
  using V = typename detail::member_of<decltype(M)>::type;
  constexpr Kind k = detail::kind_of<V>();
  static_assert(k == Kind::Record || k == Kind::OptRecord || k == Kind::Records);
  void* (*em)(void*) = nullptr;
  if constexpr (k != Kind::Record) em = &detail::emplace<V>;
  return Field{key, k, p, &detail::member_ptr<M>, nullptr, &r, nullptr, em};
}
// The inner record read from every member the outer record does not list
// (a "pin" beside the input of the sale routes). Such a record must come as
// an object.
template <auto M>
Field flatten(const RecordDesc& r) {
  return Field{"", Kind::Flatten, Presence::Required, &detail::member_ptr<M>, nullptr, &r};
}

// A JSON request body with its Content-Type header value.
template <class T>
Read<T> body(const RecordDesc& d, std::string_view content_type, std::string_view text) {
  T out{};
  if (auto r = detail::read_body_into(&out, d, content_type, text)) return std::unexpected(*r);
  return out;
}
// The same without the Content-Type check (a body already known to be JSON).
template <class T>
Read<T> json(const RecordDesc& d, std::string_view text) {
  T out{};
  if (auto r = detail::read_json_into(&out, d, text)) return std::unexpected(*r);
  return out;
}
// A query string, already split and percent-decoded.
template <class T>
Read<T> query(const RecordDesc& d, const std::multimap<std::string, std::string>& params) {
  T out{};
  if (auto r = detail::read_query_into(&out, d, params)) return std::unexpected(*r);
  return out;
}

// The 28 permission keys in their fixed order.
const EnumDesc& permission_enum();

}  // namespace tarvo::api::input
