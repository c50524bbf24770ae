// core/base/json_text.h
//
// JSON written straight into one string, for the answers the till sends on
// every scan: byte for byte what nlohmann's compact dump (UTF-8 kept,
// ill-formed bytes replaced) writes for the same record. Two forms:
//  - the owner's: keys in the order they are written, as an ordered_json
//    record dumps;
//  - the staff's: the keys that only the owner may see dropped at every
//    depth and each object's keys in byte order, as redacting the parsed
//    owner's text writes it.
// A writer is one answer's; it is not shared between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::json_text {

// Cost, profit and stock-value figures: the owner's alone. The margins of a
// price review give the cost back from the price, so they are hidden with it.
inline constexpr std::array<std::string_view, 16> kOwnerOnly = {
    "cost",         "value",          "old_cost",       "new_cost",
    "unit_cost",    "cost_total",     "margin_bps",     "diff_value",
    "gross_profit", "retail_value",   "expired_value",  "surplus_value",
    "expiring_value", "shortage_value", "margin_old_bps", "margin_new_bps",
};
constexpr bool owner_only_key(std::string_view key) {
  for (std::string_view k : kOwnerOnly) {
    if (k == key) return true;
  }
  return false;
}

// `s` as a JSON string, appended.
void append_string(std::string& out, std::string_view s);

// A member's key. A literal's checks (owner-only, written as it is) and its
// first eight bytes, which the staff's sort compares, are worked out when
// the program is compiled: an answer writes a few hundred keys.
class Key {
 public:
  template <std::size_t N>
  consteval Key(const char (&s)[N])  // NOLINT: a literal converts implicitly
      : text_(s, N - 1), literal_(true) {
    describe();
  }
  explicit constexpr Key(std::string_view s) : text_(s) { describe(); }

  std::string_view text() const { return text_; }
  bool owner_only() const { return owner_only_; }
  // Printable ASCII without a quote or a backslash: written without escapes.
  bool plain() const { return plain_; }
  std::uint64_t head() const { return head_; }
  // The same for every use of one literal, so the staff's sort can reuse the
  // order it found for an object of the same keys; null for other keys.
  const char* literal_id() const { return literal_ ? text_.data() : nullptr; }

 private:
  constexpr void describe() {
    owner_only_ = owner_only_key(text_);
    plain_ = true;
    for (char c : text_) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') plain_ = false;
    }
    head_ = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      head_ = head_ << 8 | (b < text_.size() ? static_cast<unsigned char>(text_[b]) : 0u);
    }
  }

  std::string_view text_;
  bool literal_ = false;
  bool owner_only_ = false;
  bool plain_ = false;
  std::uint64_t head_ = 0;
};

class Writer {
 public:
  explicit Writer(bool staff) : staff_(staff) { out_.reserve(4096); }

  // False for a key the staff's form drops: its value is not written.
  bool wants(const Key& key) const { return !staff_ || !key.owner_only(); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key, within an object.
  void key(const Key& k);

  void value(std::int64_t v);
  void value(bool v);
  void value(std::string_view v);
  void null();

  std::string take() { return std::move(out_); }

 private:
  struct Member {
    std::size_t start;    // where its key's opening quote is
    std::size_t key_len;  // of the key as written, quotes included
    std::uint64_t head;   // the key's first eight bytes, big-endian, zero-padded
    const char* id;       // Key::literal_id
  };
  struct Open {
    bool object;
    bool empty = true;
    std::size_t first_member = 0;  // into members_
    std::size_t body = 0;          // just past the opening brace
  };

  void before_value();
  void sort_members(const Open& o);

  bool staff_;
  std::string out_;
  std::vector<Open> open_;
  std::vector<Member> members_;  // of every open object, innermost last
  struct Sorted {
    std::string_view key;
    std::uint64_t head;
    std::size_t index;
  };
  std::vector<Sorted> order_;
  // The orders found for objects of literal keys: an answer's lines share
  // one, and so do their stock records.
  struct Shape {
    std::vector<const char*> ids;
    std::vector<std::uint32_t> order;
  };
  std::vector<Shape> shapes_;
  std::vector<std::uint32_t> found_;
  std::string scratch_;
};

// The values of a record's fields; a record type gives its own `put` beside
// it, found by argument-dependent lookup.
inline void put(Writer& w, std::int64_t v) { w.value(v); }
inline void put(Writer& w, bool v) { w.value(v); }
inline void put(Writer& w, std::string_view v) { w.value(v); }
inline void put(Writer& w, const std::string& v) { w.value(std::string_view(v)); }

template <class T>
void put(Writer& w, const std::optional<T>& v) {
  if (v) put(w, *v);
  else w.null();
}

template <class T>
void put(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v) put(w, e);
  w.end_array();
}

// Writes a record's fields into an object of the writer, leaving out what
// the staff's form drops; `add` has the shape of an ordered_json builder's,
// so one field list serves both.
class Fields {
 public:
  explicit Fields(Writer& w) : w_(w) { w_.begin_object(); }
  ~Fields() { w_.end_object(); }
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  template <class V>
  Fields& add(const Key& key, const V& v) {
    if (w_.wants(key)) {
      w_.key(key);
      put(w_, v);
    }
    return *this;
  }

 private:
  Writer& w_;
};

}  // namespace tarvo::json_text
