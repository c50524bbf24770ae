#include "api/frame/input.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/base/permissions.h"
#include "core/base/text.h"

namespace tarvo::api::input {

namespace {

constexpr std::string_view kBodyData = "Failed to deserialize the JSON body into the target type: ";
constexpr std::string_view kBodySyntax = "Failed to parse the request body as JSON: ";
constexpr std::string_view kQuery = "Failed to deserialize query string: ";

// ---------------------------------------------------------------------------
// The body as a tree that remembers where each value lies in the text, so a
// refusal can say where reading stopped. Objects keep their members in
// arrival order, repeated keys included: which repeats refuse the body is
// the reading record's business, not the parser's.

struct Member;
struct Node {
  enum class T : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
  T t = T::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<Node> items;
  std::vector<Member> members;
  std::size_t begin = 0;  // offset of the first byte
  std::size_t end = 0;    // offset just past the last byte
};
struct Member {
  std::string key;
  std::size_t key_end = 0;  // just past the key's closing quote
  Node value;
};

// Where a refusal points: line from 1, column counting bytes on that line
// up to and including the byte the position names (0 at the start of a
// line).
std::string position(std::string_view src, std::size_t at) {
  at = std::min(at, src.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t k = 0; k < at; ++k)
    if (src[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  return fmt::format(" at line {} column {}", line, at - line_start);
}

struct SyntaxFault {
  std::string message;
  std::size_t at;  // the position: just past the offending byte
};

// Strict JSON: one value, white space around it, nothing else. Strings must
// be valid UTF-8; depth is bounded so a hostile body cannot exhaust the
// stack.
class Parser {
 public:
  explicit Parser(std::string_view src) : s_(src) {}

  std::expected<Node, SyntaxFault> document() {
    Node n;
    skip_ws();
    if (!value(n, 0)) return std::unexpected(*fault_);
    skip_ws();
    if (p_ < s_.size()) return std::unexpected(at_byte("trailing characters"));
    return n;
  }

 private:
  std::string_view s_;
  std::size_t p_ = 0;
  std::optional<SyntaxFault> fault_;

  static constexpr int kMaxDepth = 128;

  SyntaxFault at_byte(std::string msg) const {
    return {std::move(msg), std::min(p_ + 1, s_.size())};
  }
  bool fail(std::string msg) {
    fault_ = at_byte(std::move(msg));
    return false;
  }
  bool eof() const { return p_ >= s_.size(); }
  void skip_ws() {
    while (p_ < s_.size() &&
           (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }

  bool value(Node& n, int depth) {
    if (eof()) return fail("EOF while parsing a value");
    n.begin = p_;
    char c = s_[p_];
    bool ok = false;
    switch (c) {
      case 'n': ok = ident("null"); n.t = Node::T::Null; break;
      case 't': ok = ident("true"); n.t = Node::T::Bool; n.b = true; break;
      case 'f': ok = ident("false"); n.t = Node::T::Bool; break;
      case '"': ++p_; n.t = Node::T::String; ok = string(n.s); break;
      case '[':
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        ok = array(n, depth + 1);
        break;
      case '{':
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        ok = object(n, depth + 1);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) ok = number(n);
        else return fail("expected value");
    }
    n.end = p_;
    return ok;
  }

  bool ident(std::string_view word) {
    for (char w : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (s_[p_] != w) return fail("expected ident");
      ++p_;
    }
    return true;
  }

  bool number(Node& n) {
    const std::size_t start = p_;
    bool neg = false;
    if (s_[p_] == '-') {
      neg = true;
      ++p_;
    }
    auto digit = [&] { return !eof() && s_[p_] >= '0' && s_[p_] <= '9'; };
    if (!digit()) return eof() ? fail("EOF while parsing a value") : fail("invalid number");
    if (s_[p_] == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    bool is_float = false;
    if (!eof() && s_[p_] == '.') {
      is_float = true;
      ++p_;
      if (!digit()) return eof() ? fail("EOF while parsing a value") : fail("invalid number");
      while (digit()) ++p_;
    }
    if (!eof() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      is_float = true;
      ++p_;
      if (!eof() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (!digit()) return eof() ? fail("EOF while parsing a value") : fail("invalid number");
      while (digit()) ++p_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + p_;
    if (!is_float) {
      if (neg) {
        auto [q, ec] = std::from_chars(b, e, n.i);
        if (ec == std::errc() && q == e) {
          n.t = Node::T::Int;
          return true;
        }
      } else {
        auto [q, ec] = std::from_chars(b, e, n.u);
        if (ec == std::errc() && q == e) {
          n.t = Node::T::Uint;
          return true;
        }
      }
    }
    // A fraction, an exponent or an integer past 64 bits reads as a double
    // (from_chars: the window's locale must not change the decimal point).
    auto [q, ec] = std::from_chars(b, e, n.f);
    if (ec == std::errc::result_out_of_range) {
      // Too small to tell from zero is zero; too large has no value.
      std::string_view digits(b, static_cast<std::size_t>(e - b));
      auto ex = digits.find_first_of("eE");
      bool tiny = ex != std::string_view::npos && ex + 1 < digits.size() && digits[ex + 1] == '-';
      if (tiny) {
        n.f = neg ? -0.0 : 0.0;
        n.t = Node::T::Float;
        return true;
      }
    }
    if (ec != std::errc() || q != e || !std::isfinite(n.f)) {
      p_ = start;
      return fail("number out of range");
    }
    n.t = Node::T::Float;
    return true;
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail("EOF while parsing a string");
      char c = s_[p_];
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail("invalid escape");
      out = out * 16 + d;
      ++p_;
    }
    return true;
  }

  // One well-formed UTF-8 sequence at p_ (its first byte >= 0x80).
  bool utf8(std::string& out) {
    auto b0 = static_cast<unsigned char>(s_[p_]);
    int len = 0;
    std::uint32_t cp = 0, min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return fail("invalid unicode code point");
    if (p_ + static_cast<std::size_t>(len) > s_.size()) {
      p_ = s_.size();
      return fail("EOF while parsing a string");
    }
    for (int k = 1; k < len; ++k) {
      auto bk = static_cast<unsigned char>(s_[p_ + static_cast<std::size_t>(k)]);
      if ((bk & 0xC0) != 0x80) return fail("invalid unicode code point");
      cp = (cp << 6) | (bk & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return fail("invalid unicode code point");
    out.append(s_.substr(p_, static_cast<std::size_t>(len)));
    p_ += static_cast<std::size_t>(len);
    return true;
  }

  // After the opening quote; leaves p_ just past the closing one.
  bool string(std::string& out) {
    for (;;) {
      if (eof()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        if (!utf8(out)) return false;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++p_;
        continue;
      }
      ++p_;
      if (eof()) return fail("EOF while parsing a string");
      char e = s_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            --p_;
            return fail("lone leading surrogate in hex escape");
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (p_ + 1 >= s_.size()) {
              p_ = s_.size();
              return fail("EOF while parsing a string");
            }
            if (s_[p_] != '\\' || s_[p_ + 1] != 'u') return fail("unexpected end of hex escape");
            p_ += 2;
            std::uint32_t lo = 0;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) {
              --p_;
              return fail("lone leading surrogate in hex escape");
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          text::append_utf8(out, cp);
          break;
        }
        default: --p_; return fail("invalid escape");
      }
    }
  }

  bool array(Node& n, int depth) {
    n.t = Node::T::Array;
    ++p_;
    skip_ws();
    if (eof()) return fail("EOF while parsing a list");
    if (s_[p_] == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      n.items.emplace_back();
      if (!value(n.items.back(), depth)) return false;
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      if (s_[p_] == ']') {
        ++p_;
        return true;
      }
      if (s_[p_] != ',') return fail("expected `,` or `]`");
      ++p_;
      skip_ws();
      if (eof()) return fail("EOF while parsing a value");
      if (s_[p_] == ']') return fail("trailing comma");
    }
  }

  bool object(Node& n, int depth) {
    n.t = Node::T::Object;
    ++p_;
    skip_ws();
    if (eof()) return fail("EOF while parsing an object");
    if (s_[p_] == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (s_[p_] != '"') return fail("key must be a string");
      ++p_;
      Member m;
      if (!string(m.key)) return false;
      m.key_end = p_;
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (s_[p_] != ':') return fail("expected `:`");
      ++p_;
      skip_ws();
      if (!value(m.value, depth)) return false;
      n.members.push_back(std::move(m));
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (s_[p_] == '}') {
        ++p_;
        return true;
      }
      if (s_[p_] != ',') return fail("expected `,` or `}`");
      ++p_;
      skip_ws();
      if (eof()) return fail("EOF while parsing a value");
      if (s_[p_] == '}') return fail("trailing comma");
    }
  }
};

// ---------------------------------------------------------------------------
// Reading the tree into a record.

// A refusal found while reading, with the path of the place it happened.
// Status 400 for the values the reader treats as faults of the JSON text,
// 422 for JSON that does not fit.
struct Fault {
  int status = 422;
  std::string path;
  std::string message;
  std::size_t at = 0;
  std::string text(std::string_view src) const {
    return (path.empty() ? message : path + ": " + message) + position(src, at);
  }
};

std::string describe(const Node& v) {
  switch (v.t) {
    case Node::T::Null: return "null";
    case Node::T::Bool: return fmt::format("boolean `{}`", v.b);
    case Node::T::Int: return fmt::format("integer `{}`", v.i);
    case Node::T::Uint: return fmt::format("integer `{}`", v.u);
    case Node::T::Float: return fmt::format("floating point `{}`", nlohmann::json(v.f).dump());
    case Node::T::String:
      return fmt::format("string {}", nlohmann::json(v.s).dump(
                                          -1, ' ', false, nlohmann::json::error_handler_t::replace));
    case Node::T::Array: return "sequence";
    case Node::T::Object: return "map";
  }
  return "value";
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

std::optional<std::size_t> enum_index(const EnumDesc& e, std::string_view text) {
  for (std::size_t i = 0; i < e.texts.size(); ++i)
    if (e.texts[i] == text) return i;
  return std::nullopt;
}

std::string unknown_variant_message(const EnumDesc& e, std::string_view text) {
  if (e.texts.size() == 2)
    return fmt::format("unknown variant `{}`, expected `{}` or `{}`", text, e.texts[0],
                       e.texts[1]);
  return fmt::format("unknown variant `{}`, expected one of {}", text, expected_list(e));
}

std::optional<std::int64_t> as_i64(const Node& v) {
  if (v.t == Node::T::Int) return v.i;
  if (v.t == Node::T::Uint && v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.u);
  return std::nullopt;
}

// Reads in the order the body gives its members, so the first refusal is
// the first fault a reader meets going through the text. Members of a
// flattened part are held aside until the end of the object and read from
// there; a refusal among them points at the end of that object.
class Reader {
 public:
  explicit Reader(std::string_view src) : src_(src) {}

  std::optional<Fault> record(void* obj, const RecordDesc& d, const Node& v,
                              const std::string& path) {
    bool has_flatten = false;
    for (const auto& f : d.fields) has_flatten |= f.kind == Kind::Flatten;
    if (v.t == Node::T::Object) {
      std::vector<const Member*> all;
      all.reserve(v.members.size());
      for (const auto& m : v.members) all.push_back(&m);
      if (!d.buffered || held_end_) return from_members(obj, d, all, v.end, path);
      held_end_ = v.end;
      auto e = from_members(obj, d, all, v.end, path);
      held_end_.reset();
      return e;
    }
    if (v.t == Node::T::Array && !has_flatten) return from_array(obj, d, v, path);
    return data(path, fmt::format("invalid type: {}, expected {}", describe(v), type_text(d)),
                v.end);
  }

  static std::string type_text(const RecordDesc& d) {
    return d.expecting.empty() ? fmt::format("struct {}", d.name) : std::string(d.expecting);
  }

 private:
  std::string_view src_;
  // Set while reading members that were held aside: the end of the object
  // they came from.
  std::optional<std::size_t> held_end_;
  // Set while reading the held-aside members of a record that is an element
  // of a list (a batch row): a fault there names the element, not the key,
  // since the value is only looked at once the element was read.
  bool held_in_element_ = false;

  Fault data(const std::string& path, std::string message, std::size_t after) const {
    return Fault{422, path, std::move(message), held_end_ ? *held_end_ : after};
  }
  // A fault of the text at the byte at offset b.
  Fault syntax(const std::string& path, std::string message, std::size_t b) const {
    return Fault{400, path, std::move(message), std::min(b + 1, src_.size())};
  }

  std::optional<Fault> from_members(void* obj, const RecordDesc& d,
                                    const std::vector<const Member*>& members,
                                    std::size_t object_end, const std::string& path) {
    std::vector<bool> seen(d.fields.size(), false);
    std::vector<const Member*> rest;
    bool has_flatten = false;
    for (const auto& f : d.fields) has_flatten |= f.kind == Kind::Flatten;
    for (const Member* m : members) {
      std::size_t idx = d.fields.size();
      for (std::size_t k = 0; k < d.fields.size(); ++k)
        if (d.fields[k].kind != Kind::Flatten && d.fields[k].key == m->key) {
          idx = k;
          break;
        }
      if (idx == d.fields.size()) {
        // Not this record's key: the flattened part may know it.
        if (has_flatten) rest.push_back(m);
        continue;
      }
      if (seen[idx]) return data(path, fmt::format("duplicate field `{}`", m->key), m->key_end);
      seen[idx] = true;
      const Field& f = d.fields[idx];
      if (auto e = value(f, f.member(obj), m->value, held_in_element_ ? path : join_path(path, f.key)))
        return e;
    }
    for (std::size_t k = 0; k < d.fields.size(); ++k) {
      const Field& f = d.fields[k];
      if (f.kind == Kind::Flatten) {
        auto saved = held_end_;
        const bool saved_element = held_in_element_;
        if (!held_end_) held_end_ = object_end;
        held_in_element_ = path.ends_with(']');
        auto e = from_members(f.member(obj), *f.record, rest, object_end, path);
        held_end_ = saved;
        held_in_element_ = saved_element;
        if (e) return e;
        continue;
      }
      if (!seen[k] && f.presence == Presence::Required)
        return data(path, fmt::format("missing field `{}`", f.key), object_end);
    }
    return std::nullopt;
  }

  std::optional<Fault> from_array(void* obj, const RecordDesc& d, const Node& v,
                                  const std::string& path) {
    const std::size_t n = d.fields.size();
    auto length_fault = [&] {
      if (!d.expecting.empty())
        return data(path, fmt::format("invalid length {}, expected {}", v.items.size(), d.expecting),
                    v.end);
      return data(path,
                  fmt::format("invalid length {}, expected struct {} with {} element{}",
                              v.items.size(), d.name, n, n == 1 ? "" : "s"),
                  v.end);
    };
    for (std::size_t i = 0; i < n; ++i) {
      const Field& f = d.fields[i];
      if (i >= v.items.size()) {
        if (f.presence != Presence::Defaulted) return length_fault();
        continue;
      }
      if (auto e = value(f, f.member(obj), v.items[i], fmt::format("{}[{}]", path, i))) return e;
    }
    if (v.items.size() > n) {
      // Reading stops at the first value the record has no place for; held
      // aside, the values are all there to be counted.
      if (held_end_) return length_fault();
      return syntax(path, "trailing characters", v.items[n].begin);
    }
    return std::nullopt;
  }

  std::optional<Fault> text(std::string& out, const Node& v, const std::string& path) {
    if (v.t != Node::T::String)
      return data(path, fmt::format("invalid type: {}, expected a string", describe(v)), v.end);
    out = v.s;
    return std::nullopt;
  }
  std::optional<Fault> integer(std::int64_t& out, const Node& v, const std::string& path) {
    auto i = as_i64(v);
    if (!i) {
      if (v.t == Node::T::Uint)
        return data(path, fmt::format("invalid value: {}, expected i64", describe(v)), v.end);
      return data(path, fmt::format("invalid type: {}, expected i64", describe(v)), v.end);
    }
    out = *i;
    return std::nullopt;
  }
  std::optional<Fault> signed32(std::int32_t& out, const Node& v, const std::string& path) {
    if (v.t == Node::T::Uint || v.t == Node::T::Int) {
      auto i = as_i64(v);
      if (!i || *i < std::numeric_limits<std::int32_t>::min() ||
          *i > std::numeric_limits<std::int32_t>::max())
        return data(path, fmt::format("invalid value: {}, expected i32", describe(v)), v.end);
      out = static_cast<std::int32_t>(*i);
      return std::nullopt;
    }
    return data(path, fmt::format("invalid type: {}, expected i32", describe(v)), v.end);
  }
  std::optional<Fault> unsigned32(std::uint32_t& out, const Node& v, const std::string& path) {
    if (v.t == Node::T::Uint || v.t == Node::T::Int) {
      bool fits = v.t == Node::T::Uint && v.u <= std::numeric_limits<std::uint32_t>::max();
      if (!fits) return data(path, fmt::format("invalid value: {}, expected u32", describe(v)), v.end);
      out = static_cast<std::uint32_t>(v.u);
      return std::nullopt;
    }
    return data(path, fmt::format("invalid type: {}, expected u32", describe(v)), v.end);
  }
  std::optional<Fault> boolean(bool& out, const Node& v, const std::string& path) {
    if (v.t != Node::T::Bool)
      return data(path, fmt::format("invalid type: {}, expected a boolean", describe(v)), v.end);
    out = v.b;
    return std::nullopt;
  }

  // A text, or an object whose only key is the text and whose value is
  // null. Read straight from the body, any other value is taken as a fault
  // of the JSON text (400); among held-aside members, whose shape is only
  // looked at after the object was read, it is a value of the wrong type
  // (422).
  std::optional<Fault> enumeration(std::size_t& out, const EnumDesc& e, const Node& v,
                                   const std::string& path) {
    if (v.t == Node::T::String) {
      auto i = enum_index(e, v.s);
      if (!i) return data(path, unknown_variant_message(e, v.s), v.end);
      out = *i;
      return std::nullopt;
    }
    if (v.t == Node::T::Object && v.members.size() == 1) {
      const Member& m = v.members.front();
      auto i = enum_index(e, m.key);
      if (!i) return data(path, unknown_variant_message(e, m.key), m.key_end);
      // Held aside, an empty object reads as the unit value too.
      const bool unit = m.value.t == Node::T::Null ||
                        (held_end_ && m.value.t == Node::T::Object && m.value.members.empty());
      if (!unit)
        return data(path, fmt::format("invalid type: {}, expected unit", describe(m.value)),
                    m.value.end);
      out = *i;
      return std::nullopt;
    }
    if (held_end_) {
      if (v.t == Node::T::Object)
        return data(path, "invalid value: map, expected map with a single key", v.end);
      return data(path, fmt::format("invalid type: {}, expected string or map", describe(v)),
                  v.end);
    }
    if (v.t == Node::T::Object) {
      if (v.members.empty()) return syntax(path, "expected value", v.end - 1);  // the "}"
      // Still check the first member the way a reader meets it: its
      // spelling, then its value, then the "," where "}" should stand.
      const Member& m = v.members.front();
      auto i = enum_index(e, m.key);
      if (!i) return data(path, unknown_variant_message(e, m.key), m.key_end);
      if (m.value.t != Node::T::Null)
        return data(path, fmt::format("invalid type: {}, expected unit", describe(m.value)),
                    m.value.end);
      std::size_t comma = m.value.end;
      while (comma < src_.size() && src_[comma] != ',') ++comma;
      return syntax(path, "expected value", comma);
    }
    return syntax(path, "expected value", v.begin);
  }

  std::optional<Fault> value(const Field& f, void* m, const Node& v, const std::string& path) {
    switch (f.kind) {
      case Kind::Text: return text(*static_cast<std::string*>(m), v, path);
      case Kind::OptText: {
        auto& o = *static_cast<std::optional<std::string>*>(m);
        if (v.t == Node::T::Null) { o.reset(); return std::nullopt; }
        std::string s;
        if (auto e = text(s, v, path)) return e;
        o = std::move(s);
        return std::nullopt;
      }
      case Kind::Int: return integer(*static_cast<std::int64_t*>(m), v, path);
      case Kind::OptInt: {
        auto& o = *static_cast<std::optional<std::int64_t>*>(m);
        if (v.t == Node::T::Null) { o.reset(); return std::nullopt; }
        std::int64_t i = 0;
        if (auto e = integer(i, v, path)) return e;
        o = i;
        return std::nullopt;
      }
      case Kind::I32: return signed32(*static_cast<std::int32_t*>(m), v, path);
      case Kind::OptI32: {
        auto& o = *static_cast<std::optional<std::int32_t>*>(m);
        if (v.t == Node::T::Null) { o.reset(); return std::nullopt; }
        std::int32_t n = 0;
        if (auto e = signed32(n, v, path)) return e;
        o = n;
        return std::nullopt;
      }
      case Kind::U32: return unsigned32(*static_cast<std::uint32_t*>(m), v, path);
      case Kind::OptU32: {
        auto& o = *static_cast<std::optional<std::uint32_t>*>(m);
        if (v.t == Node::T::Null) { o.reset(); return std::nullopt; }
        std::uint32_t n = 0;
        if (auto e = unsigned32(n, v, path)) return e;
        o = n;
        return std::nullopt;
      }
      case Kind::Bool: return boolean(*static_cast<bool*>(m), v, path);
      case Kind::OptBool: {
        auto& o = *static_cast<std::optional<bool>*>(m);
        if (v.t == Node::T::Null) { o.reset(); return std::nullopt; }
        bool b = false;
        if (auto e = boolean(b, v, path)) return e;
        o = b;
        return std::nullopt;
      }
      case Kind::Enum:
      case Kind::OptEnum: {
        if (f.kind == Kind::OptEnum && v.t == Node::T::Null) return std::nullopt;
        std::size_t i = 0;
        if (auto e = enumeration(i, *f.enums, v, path)) return e;
        f.set_enum(m, i);
        return std::nullopt;
      }
      case Kind::Record: return record(m, *f.record, v, path);
      case Kind::OptRecord:
        if (v.t == Node::T::Null) return std::nullopt;
        return record(f.emplace(m), *f.record, v, path);
      case Kind::Texts:
      case Kind::Ints:
      case Kind::Enums:
      case Kind::Records: {
        if (v.t != Node::T::Array)
          return data(path, fmt::format("invalid type: {}, expected a sequence", describe(v)),
                      v.end);
        for (std::size_t i = 0; i < v.items.size(); ++i) {
          std::string p = fmt::format("{}[{}]", path, i);
          const Node& el = v.items[i];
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
            if (auto e = enumeration(idx, *f.enums, el, p)) return e;
            f.set_enum(m, idx);
          } else {
            if (auto e = record(f.emplace(m), *f.record, el, p)) return e;
          }
        }
        return std::nullopt;
      }
      case Kind::Json: {
        // The text is known to be well formed; written again compactly.
        auto j = nlohmann::json::parse(src_.substr(v.begin, v.end - v.begin));
        static_cast<RawJson*>(m)->text =
            j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return std::nullopt;
      }
      case Kind::Flatten: return std::nullopt;
    }
    return std::nullopt;
  }
};

// A refusal of a query parameter, named by its key.
struct QueryFault {
  std::string path;
  std::string message;
  std::string text() const { return path.empty() ? message : path + ": " + message; }
};

bool is_json_type(std::string_view ct) {
  auto semi = ct.find(';');
  std::string_view mime = ct.substr(0, semi);
  while (!mime.empty() && (mime.front() == ' ' || mime.front() == '\t')) mime.remove_prefix(1);
  while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.remove_suffix(1);
  std::string low;
  for (char c : mime) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (low == "application/json") return true;
  // "application/problem+json" and other +json types are JSON too.
  return low.starts_with("application/") && low.ends_with("+json") && low.find('/') == 11;
}

std::optional<QueryFault> query_value(const Field& f, void* m, const std::string& s) {
  const std::string path(f.key);
  auto parse_int = [&](std::int64_t& out) -> std::optional<QueryFault> {
    std::string_view t = s;
    if (t.empty()) return QueryFault{path, "cannot parse integer from empty string"};
    if (t.front() == '+') t.remove_prefix(1);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec == std::errc::result_out_of_range && p == t.data() + t.size())
      return QueryFault{path, t.front() == '-' ? "number too small to fit in target type"
                                          : "number too large to fit in target type"};
    if (ec != std::errc() || p != t.data() + t.size() || t.empty())
      return QueryFault{path, "invalid digit found in string"};
    return std::nullopt;
  };
  auto parse_i32 = [&](std::int32_t& out) -> std::optional<QueryFault> {
    std::int64_t wide = 0;
    if (auto e = parse_int(wide)) return e;
    if (wide < std::numeric_limits<std::int32_t>::min())
      return QueryFault{path, "number too small to fit in target type"};
    if (wide > std::numeric_limits<std::int32_t>::max())
      return QueryFault{path, "number too large to fit in target type"};
    out = static_cast<std::int32_t>(wide);
    return std::nullopt;
  };
  // No sign but an optional "+": "-1" has a digit that is not one.
  auto parse_u32 = [&](std::uint32_t& out) -> std::optional<QueryFault> {
    std::string_view t = s;
    if (t.empty()) return QueryFault{path, "cannot parse integer from empty string"};
    if (t.front() == '+') t.remove_prefix(1);
    bool digits = !t.empty();
    for (char ch : t) digits &= ch >= '0' && ch <= '9';
    if (!digits) return QueryFault{path, "invalid digit found in string"};
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec != std::errc()) return QueryFault{path, "number too large to fit in target type"};
    return std::nullopt;
  };
  auto parse_bool = [&](bool& out) -> std::optional<QueryFault> {
    if (s == "true") out = true;
    else if (s == "false") out = false;
    else return QueryFault{path, "provided string was not `true` or `false`"};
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
    case Kind::I32: return parse_i32(*static_cast<std::int32_t*>(m));
    case Kind::OptI32: {
      std::int32_t n = 0;
      if (auto e = parse_i32(n)) return e;
      *static_cast<std::optional<std::int32_t>*>(m) = n;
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
      if (!i) return QueryFault{path, unknown_variant_message(*f.enums, s)};
      f.set_enum(m, *i);
      return std::nullopt;
    }
    default: return QueryFault{path, "unsupported query field"};
  }
}

}  // namespace

namespace detail {

std::optional<Rejection> read_json_into(void* obj, const RecordDesc& d, std::string_view body) {
  Parser p(body);
  auto doc = p.document();
  if (!doc) return Rejection{400, std::string(kBodySyntax) + doc.error().message + position(body, doc.error().at)};
  Reader r(body);
  if (auto f = r.record(obj, d, *doc, ""))
    return Rejection{f->status,
                     std::string(f->status == 400 ? kBodySyntax : kBodyData) + f->text(body)};
  return std::nullopt;
}

std::optional<Rejection> read_body_into(void* obj, const RecordDesc& d,
                                        std::string_view content_type, std::string_view body) {
  if (!is_json_type(content_type))
    return Rejection{415, "Expected request with `Content-Type: application/json`"};
  return read_json_into(obj, d, body);
}

std::optional<Rejection> read_query_into(void* obj, const RecordDesc& d,
                                         const std::multimap<std::string, std::string>& params) {
  for (const auto& f : d.fields) {
    auto [lo, hi] = params.equal_range(std::string(f.key));
    if (lo == hi) {
      if (f.presence == Presence::Required)
        return Rejection{400, fmt::format("{}missing field `{}`", kQuery, f.key)};
      continue;
    }
    if (std::next(lo) != hi)
      return Rejection{400, fmt::format("{}duplicate field `{}`", kQuery, f.key)};
    if (auto e = query_value(f, f.member(obj), lo->second))
      return Rejection{400, std::string(kQuery) + e->text()};
  }
  return std::nullopt;
}

}  // namespace detail

const EnumDesc& permission_enum() {
  static const EnumDesc d = [] {
    EnumDesc e{"Permission", {}};
    for (auto p : permissions::all()) e.texts.push_back(permissions::key(p));
    return e;
  }();
  return d;
}

}  // namespace tarvo::api::input
