/*
 * Fills a caller's untyped object from a JSON body or from query parameters, guided by a
 * RecordDesc that lists its fields. A body goes through the media type check, then parse_strict,
 * then Reader, which recurses through nested records and lists; query parameters go through
 * query_value, one flat field at a time. The first Fault stops the reading and becomes a Rejection
 * with a status and a prefixed message. No result means success. Fields read before a fault keep
 * their new values, so after a rejection the object may be partly filled.
 */
#include "api/input.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "core/permissions.h"

namespace tarvo::api::input {

namespace {

using nlohmann::json;

constexpr std::string_view kBodyData = "Failed to deserialize the JSON body into the target type: ";
constexpr std::string_view kBodySyntax = "Failed to parse the request body as JSON: ";
constexpr std::string_view kQuery = "Failed to deserialize query string: ";

// A failure while reading, with the path of the place it happened.
struct Fault {
  // Empty at the top level, where text() then gives the message alone. Otherwise a nested fault
  // reads like "items[2].name: invalid type: null, expected a string".
  std::string path;
  std::string message;
  std::string text() const { return path.empty() ? message : path + ": " + message; }
};

// Names the value a client sent for use in "invalid type" and "invalid value" messages. Scalars
// show their content, while arrays and objects show only their shape, so a large body is not
// echoed back.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    // Floats and strings go through dump() to appear as JSON: 1.0 keeps its fraction, and a string
    // keeps its quotes and escapes.
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string join_path(const std::string& base, std::string_view key) {
  return base.empty() ? std::string(key) : base + "." + std::string(key);
}

std::string expected_list(const EnumDesc& e) {
  std::string out;
  for (std::size_t i = 0; i < e.texts.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", e.texts[i]);
  }
  return out;
}

// Matches exactly, case included, and returns the position in e.texts. That position is the index
// later handed to a field's set_enum, so the order of texts matters.
std::optional<std::size_t> enum_index(const EnumDesc& e, std::string_view text) {
  for (std::size_t i = 0; i < e.texts.size(); ++i)
    if (e.texts[i] == text) return i;
  return std::nullopt;
}

// With exactly two variants the message reads "expected `a` or `b`"; any other count uses
// "expected one of" and the comma-separated list.
Fault unknown_variant(const std::string& path, const EnumDesc& e, std::string_view text) {
  if (e.texts.size() == 2)
    return {path, fmt::format("unknown variant `{}`, expected `{}` or `{}`", text, e.texts[0],
                              e.texts[1])};
  return {path, fmt::format("unknown variant `{}`, expected one of {}", text, expected_list(e))};
}

// Walks a JSON value and a RecordDesc side by side, writing through void pointers. It has no state
// of its own: the path and the held flag travel as arguments, and held, once true, stays true for
// everything below that point.
class Reader {
 public:
  std::optional<Fault> record(void* obj, const RecordDesc& d, const json& v,
                              const std::string& path, bool held) {
    bool has_flatten = false;
    // A flattened record takes its members by name from the enclosing object, which has no meaning
    // for positions. A record with such a field therefore accepts objects only, and an array gets
    // the "invalid type: sequence" fault.
    for (const auto& f : d.fields) has_flatten |= f.kind == Kind::Flatten;
    if (v.is_object()) return from_object(obj, d, v, path, held);
    if (v.is_array() && !has_flatten) return from_array(obj, d, v, path, held);
    return Fault{path, fmt::format("invalid type: {}, expected struct {}", describe(v), d.name)};
  }

 private:
  std::optional<Fault> from_object(void* obj, const RecordDesc& d, const json& v,
                                   const std::string& path, bool held) {
    // Own fields are read first, in descriptor order, and flattened ones in a second pass. With
    // several faults in the input, the reported one thus follows the descriptor, not the order of
    // keys in the body. Keys that match no field are ignored.
    for (const auto& f : d.fields) {
      if (f.kind == Kind::Flatten) continue;
      auto it = v.find(std::string(f.key));
      if (it == v.end()) {
        // The path is that of the record, not of the absent key, since the message names the key.
        // An absent key that is not required leaves the member as it was.
        if (f.presence == Presence::Required)
          return Fault{path, fmt::format("missing field `{}`", f.key)};
        continue;
      }
      if (auto e = value(f, f.member(obj), *it, join_path(path, f.key), held)) return e;
    }
    for (const auto& f : d.fields) {
      if (f.kind != Kind::Flatten) continue;
      // The inner input sees every member but the ones the outer record
      // reads, and takes positions for its enumerations from here on.
      json rest = json::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        bool outer = false;
        for (const auto& g : d.fields) outer |= g.kind != Kind::Flatten && g.key == it.key();
        if (!outer) rest[it.key()] = it.value();
      }
      // The path is passed on unextended because the client wrote these members at the outer
      // level. Each flattened field gets its own filtered copy, so two of them may both read the
      // same key.
      if (auto e = record(f.member(obj), *f.record, rest, path, true)) return e;
    }
    (void)held;
    return std::nullopt;
  }

  // Reads a record given as an array, matching elements to fields by position. Only Defaulted
  // fields may be left off the end: with three fields of which the last is Defaulted, two elements
  // pass, while four give "invalid length 4". This is stricter than the object form, where only
  // Required fields must be present.
  std::optional<Fault> from_array(void* obj, const RecordDesc& d, const json& v,
                                  const std::string& path, bool held) {
    const std::size_t n = d.fields.size();
    auto length_fault = [&] {
      return Fault{path, fmt::format("invalid length {}, expected struct {} with {} element{}",
                                     v.size(), d.name, n, n == 1 ? "" : "s")};
    };
    if (v.size() > n) return length_fault();
    for (std::size_t i = 0; i < n; ++i) {
      const Field& f = d.fields[i];
      if (i >= v.size()) {
        if (f.presence != Presence::Defaulted) return length_fault();
        continue;
      }
      if (auto e = value(f, f.member(obj), v[i], fmt::format("{}[{}]", path, i), held)) return e;
    }
    return std::nullopt;
  }

  // The library stores non-negative literals as unsigned and negative ones as signed, so both
  // forms are handled. 9223372036854775807 converts; 9223372036854775808 exceeds the signed range
  // and gives nullopt, as do floats, even 1.0.
  static std::optional<std::int64_t> as_i64(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
  }

  std::optional<Fault> text(std::string& out, const json& v, const std::string& path) {
    if (!v.is_string()) return Fault{path, fmt::format("invalid type: {}, expected a string", describe(v))};
    out = v.get<std::string>();
    return std::nullopt;
  }
  std::optional<Fault> integer(std::int64_t& out, const json& v, const std::string& path) {
    auto i = as_i64(v);
    if (!i) {
      // as_i64 fails for two reasons. An unsigned number here is an integer that is too big, hence
      // "invalid value"; whatever else arrives is the wrong type.
      if (v.is_number_unsigned())
        return Fault{path, fmt::format("invalid value: {}, expected i64", describe(v))};
      return Fault{path, fmt::format("invalid type: {}, expected i64", describe(v))};
    }
    out = *i;
    return std::nullopt;
  }
  std::optional<Fault> unsigned32(std::uint32_t& out, const json& v, const std::string& path) {
    if (v.is_number_unsigned() || v.is_number_integer()) {
      // The signed branch tests for a negative value before the upper bound, so by the time of the
      // cast the number lies in 0 to 4294967295. Thus -1 is an "invalid value", while 1.5 is an
      // "invalid type".
      bool fits = v.is_number_unsigned()
                      ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                      : v.get<std::int64_t>() >= 0 &&
                            v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
      if (!fits) return Fault{path, fmt::format("invalid value: {}, expected u32", describe(v))};
      out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
      return std::nullopt;
    }
    return Fault{path, fmt::format("invalid type: {}, expected u32", describe(v))};
  }
  std::optional<Fault> boolean(bool& out, const json& v, const std::string& path) {
    if (!v.is_boolean())
      return Fault{path, fmt::format("invalid type: {}, expected a boolean", describe(v))};
    out = v.get<bool>();
    return std::nullopt;
  }
  // Accepts a variant as its text, as an object with that text as sole key and null as value, such
  // as {"read": null}, or, when held is set, as a position. An object with no keys or several ends
  // in the "invalid type: map" fault.
  std::optional<Fault> enumeration(std::size_t& out, const EnumDesc& e, const json& v,
                                   const std::string& path, bool held) {
    if (v.is_string()) {
      auto i = enum_index(e, v.get_ref<const std::string&>());
      if (!i) return unknown_variant(path, e, v.get_ref<const std::string&>());
      out = *i;
      return std::nullopt;
    }
    if (v.is_object() && v.size() == 1) {
      auto it = v.begin();
      auto i = enum_index(e, it.key());
      if (!i) return unknown_variant(path, e, it.key());
      if (!it.value().is_null())
        return Fault{path, fmt::format("invalid type: {}, expected unit", describe(it.value()))};
      out = *i;
      return std::nullopt;
    }
    // Positions count only inside flattened input. With three variants, 2 is taken and 3 gives
    // "expected variant index 0 <= i < 3"; without held, both are an "invalid type".
    // is_number_integer() is true for unsigned numbers too.
    if (held && v.is_number_integer()) {
      auto i = as_i64(v);
      if (i && *i >= 0 && static_cast<std::size_t>(*i) < e.texts.size()) {
        out = static_cast<std::size_t>(*i);
        return std::nullopt;
      }
      return Fault{path, fmt::format("invalid value: {}, expected variant index 0 <= i < {}",
                                     describe(v), e.texts.size())};
    }
    return Fault{path, fmt::format("invalid type: {}, expected enum {}", describe(v), e.name)};
  }

  // Dispatches on f.kind and casts m to the matching member type. The cast is unchecked, so the
  // descriptor's kind must agree with the real type of the member; a mismatch is undefined
  // behaviour.
  std::optional<Fault> value(const Field& f, void* m, const json& v, const std::string& path,
                             bool held) {
    switch (f.kind) {
      case Kind::Text: return text(*static_cast<std::string*>(m), v, path);
      case Kind::OptText: {
        auto& o = *static_cast<std::optional<std::string>*>(m);
        if (v.is_null()) { o.reset(); return std::nullopt; }
        // Reading into a local first means a fault leaves the optional untouched. The other
        // optional scalars below do the same.
        std::string s;
        if (auto e = text(s, v, path)) return e;
        o = std::move(s);
        return std::nullopt;
      }
      case Kind::Int: return integer(*static_cast<std::int64_t*>(m), v, path);
      case Kind::OptInt: {
        auto& o = *static_cast<std::optional<std::int64_t>*>(m);
        if (v.is_null()) { o.reset(); return std::nullopt; }
        std::int64_t i = 0;
        if (auto e = integer(i, v, path)) return e;
        o = i;
        return std::nullopt;
      }
      case Kind::U32: return unsigned32(*static_cast<std::uint32_t*>(m), v, path);
      case Kind::OptU32: {
        auto& o = *static_cast<std::optional<std::uint32_t>*>(m);
        if (v.is_null()) { o.reset(); return std::nullopt; }
        std::uint32_t n = 0;
        if (auto e = unsigned32(n, v, path)) return e;
        o = n;
        return std::nullopt;
      }
      case Kind::Bool: return boolean(*static_cast<bool*>(m), v, path);
      case Kind::OptBool: {
        auto& o = *static_cast<std::optional<bool>*>(m);
        if (v.is_null()) { o.reset(); return std::nullopt; }
        bool b = false;
        if (auto e = boolean(b, v, path)) return e;
        o = b;
        return std::nullopt;
      }
      case Kind::Enum:
      case Kind::OptEnum: {
        // A null returns before set_enum is called, so the member keeps the value it had, unlike
        // the optionals above, which are reset.
        if (f.kind == Kind::OptEnum && v.is_null()) return std::nullopt;
        std::size_t i = 0;
        if (auto e = enumeration(i, *f.enums, v, path, held)) return e;
        f.set_enum(m, i);
        return std::nullopt;
      }
      case Kind::Record: return record(m, *f.record, v, path, held);
      case Kind::OptRecord:
        // The null test must come before f.emplace, which supplies the address the nested record
        // is read into.
        if (v.is_null()) return std::nullopt;
        return record(f.emplace(m), *f.record, v, path, held);
      case Kind::Texts:
      case Kind::Ints:
      case Kind::Enums:
      case Kind::Records: {
        if (!v.is_array())
          return Fault{path, fmt::format("invalid type: {}, expected a sequence", describe(v))};
        // Elements are added to the list one by one and nothing clears it first, so entries
        // already in the member stay. Each element carries its index in the path, as in "tags[2]",
        // and a fault leaves the earlier elements in place.
        for (std::size_t i = 0; i < v.size(); ++i) {
          std::string p = fmt::format("{}[{}]", path, i);
          const json& el = v[i];
          if (f.kind == Kind::Texts) {
            std::string s;
            if (auto e = text(s, el, p)) return e;
            static_cast<std::vector<std::string>*>(m)->push_back(std::move(s));
          } else if (f.kind == Kind::Ints) {
            std::int64_t n = 0;
            if (auto e = integer(n, el, p)) return e;
            static_cast<std::vector<std::int64_t>*>(m)->push_back(n);
          } else if (f.kind == Kind::Enums) {
            std::size_t idx = 0;
            if (auto e = enumeration(idx, *f.enums, el, p, held)) return e;
            f.set_enum(m, idx);
          } else {
            if (auto e = record(f.emplace(m), *f.record, el, p, held)) return e;
          }
        }
        return std::nullopt;
      }
      case Kind::Json:
        // Stores the value re-serialized without extra white space rather than the client's exact
        // bytes. The replace handler substitutes invalid UTF-8, where the default one would throw.
        // A null is kept as the text "null".
        static_cast<RawJson*>(m)->text = v.dump(-1, ' ', false, json::error_handler_t::replace);
        return std::nullopt;
      // Not reached from the record readers: from_object skips this kind when it calls value(),
      // and from_array is not used for records that have it.
      case Kind::Flatten: return std::nullopt;
    }
    return std::nullopt;
  }
};

// Parses one JSON value, followed by nothing but white space, and notes the
// first key that an object gives twice (the library itself keeps the last).
struct Parsed {
  json value;
  // Covers objects at any depth, including those under keys that no field reads.
  std::optional<std::string> duplicate;
};

std::optional<Parsed> parse_strict(std::string_view body, std::string& error) {
  Parsed out;
  // One set of seen keys for each object still open, innermost last. Equal keys in different
  // objects do not clash: {"a":{"x":1},"b":{"x":2}} passes, while {"a":1,"a":2} records "a".
  std::vector<std::set<std::string>> keys;
  auto cb = [&](int, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start: keys.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
            !out.duplicate)
          out.duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    // Returning true keeps every value. A duplicate does not stop the parse either, so a later
    // syntax error still takes precedence over it.
    return true;
  };
  try {
    // The last two arguments turn exceptions on, which the catch below relies on, and leave
    // comments in the body as syntax errors.
    out.value = json::parse(body.begin(), body.end(), cb, true, false);
  } catch (const json::parse_error& e) {
    error = fmt::format("syntax error at byte {}", e.byte);
    return std::nullopt;
  }
  return out;
}

// Parameters after ";" and surrounding blanks are dropped and case is ignored, so
// "Application/JSON; charset=utf-8" passes. Without a semicolon, find gives npos and substr keeps
// the whole text.
bool is_json_type(std::string_view ct) {
  auto semi = ct.find(';');
  std::string_view mime = ct.substr(0, semi);
  while (!mime.empty() && (mime.front() == ' ' || mime.front() == '\t')) mime.remove_prefix(1);
  while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.remove_suffix(1);
  std::string low;
  // std::tolower is undefined for negative values other than EOF, so a char that may be signed is
  // cast to unsigned first.
  for (char c : mime) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (low == "application/json") return true;
  // "application/problem+json" and other +json types are JSON too.
  return low.starts_with("application/") && low.ends_with("+json") && low.find('/') == 11;
}

// Converts one parameter's text, which has no null form: an empty value sets an optional text to
// "", but is a fault for numbers and booleans. Enumerations are taken by text only, never by
// position.
std::optional<Fault> query_value(const Field& f, void* m, const std::string& s) {
  const std::string path(f.key);
  auto parse_int = [&](std::int64_t& out) -> std::optional<Fault> {
    std::string_view t = s;
    if (t.empty()) return Fault{path, "cannot parse integer from empty string"};
    // std::from_chars does not accept a leading plus sign, so it is removed here.
    if (t.front() == '+') t.remove_prefix(1);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    // On overflow from_chars still moves p past all the digits. Reaching the end shows that the
    // text was a number throughout: "99999999999999999999" is "too large", but with a trailing "x"
    // it falls to "invalid digit".
    if (ec == std::errc::result_out_of_range && p == t.data() + t.size())
      return Fault{path, t.front() == '-' ? "number too small to fit in target type"
                                          : "number too large to fit in target type"};
    if (ec != std::errc() || p != t.data() + t.size() || t.empty())
      return Fault{path, "invalid digit found in string"};
    return std::nullopt;
  };
  // No sign but an optional "+": "-1" has a digit that is not one.
  auto parse_u32 = [&](std::uint32_t& out) -> std::optional<Fault> {
    std::string_view t = s;
    if (t.empty()) return Fault{path, "cannot parse integer from empty string"};
    if (t.front() == '+') t.remove_prefix(1);
    bool digits = !t.empty();
    for (char ch : t) digits &= ch >= '0' && ch <= '9';
    // With non-digits ruled out first, the only failure left for from_chars is overflow, as with
    // "4294967296".
    if (!digits) return Fault{path, "invalid digit found in string"};
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec != std::errc()) return Fault{path, "number too large to fit in target type"};
    return std::nullopt;
  };
  auto parse_bool = [&](bool& out) -> std::optional<Fault> {
    if (s == "true") out = true;
    else if (s == "false") out = false;
    else return Fault{path, "provided string was not `true` or `false`"};
    return std::nullopt;
  };
  switch (f.kind) {
    case Kind::Text: *static_cast<std::string*>(m) = s; return std::nullopt;
    case Kind::OptText: *static_cast<std::optional<std::string>*>(m) = s; return std::nullopt;
    case Kind::Int: return parse_int(*static_cast<std::int64_t*>(m));
    case Kind::OptInt: {
      std::int64_t i = 0;
      if (auto e = parse_int(i)) return e;
      *static_cast<std::optional<std::int64_t>*>(m) = i;
      return std::nullopt;
    }
    case Kind::U32: return parse_u32(*static_cast<std::uint32_t*>(m));
    case Kind::OptU32: {
      std::uint32_t n = 0;
      if (auto e = parse_u32(n)) return e;
      *static_cast<std::optional<std::uint32_t>*>(m) = n;
      return std::nullopt;
    }
    case Kind::Bool: return parse_bool(*static_cast<bool*>(m));
    case Kind::OptBool: {
      bool b = false;
      if (auto e = parse_bool(b)) return e;
      *static_cast<std::optional<bool>*>(m) = b;
      return std::nullopt;
    }
    case Kind::Enum:
    case Kind::OptEnum: {
      auto i = enum_index(*f.enums, s);
      if (!i) return unknown_variant(path, *f.enums, s);
      f.set_enum(m, *i);
      return std::nullopt;
    }
    // Lists, nested records, raw JSON and flattened fields have no query form here.
    default: return Fault{path, "unsupported query field"};
  }
}

}  // namespace

namespace detail {

// Malformed JSON gives 400; well-formed JSON that does not fit the record gives 422. Duplicate
// keys are tested before any field is read, so in that case obj is untouched.
std::optional<Rejection> read_json_into(void* obj, const RecordDesc& d, std::string_view body) {
  std::string syntax;
  auto parsed = parse_strict(body, syntax);
  if (!parsed) return Rejection{400, std::string(kBodySyntax) + syntax};
  if (parsed->duplicate)
    return Rejection{422, fmt::format("{}duplicate field `{}`", kBodyData, *parsed->duplicate)};
  Reader r;
  if (auto f = r.record(obj, d, parsed->value, "", false))
    return Rejection{422, std::string(kBodyData) + f->text()};
  return std::nullopt;
}

std::optional<Rejection> read_body_into(void* obj, const RecordDesc& d,
                                        std::string_view content_type, std::string_view body) {
  // Checked before the body is looked at, so a wrong media type gives 415 even when the body is
  // malformed too.
  if (!is_json_type(content_type))
    return Rejection{415, "Expected request with `Content-Type: application/json`"};
  return read_json_into(obj, d, body);
}

// Goes through the descriptor's fields rather than the parameters, so unknown parameters are
// ignored, even repeated ones. Every failure here is a 400.
std::optional<Rejection> read_query_into(void* obj, const RecordDesc& d,
                                         const std::multimap<std::string, std::string>& params) {
  for (const auto& f : d.fields) {
    auto [lo, hi] = params.equal_range(std::string(f.key));
    if (lo == hi) {
      if (f.presence == Presence::Required)
        return Rejection{400, fmt::format("{}missing field `{}`", kQuery, f.key)};
      continue;
    }
    // The range is known to be non-empty by now, so stepping past lo is valid; not landing on hi
    // means the key was given at least twice.
    if (std::next(lo) != hi)
      return Rejection{400, fmt::format("{}duplicate field `{}`", kQuery, f.key)};
    if (auto e = query_value(f, f.member(obj), lo->second))
      return Rejection{400, std::string(kQuery) + e->text()};
  }
  return std::nullopt;
}

}  // namespace detail

// Built on the first call and kept for the rest of the program, so the reference stays valid.
// Position i in texts is the i-th entry of permissions::all(), which ties the indexes from
// enum_index to that order.
const EnumDesc& permission_enum() {
  static const EnumDesc d = [] {
    EnumDesc e{"Permission", {}};
    for (auto p : permissions::all()) e.texts.push_back(permissions::key(p));
    return e;
  }();
  return d;
}

}  // namespace tarvo::api::input
