#include "core/base/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

namespace tarvo::json_text {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes a JSON string takes as they are: printable ASCII but the quote
// and the backslash.
constexpr std::array<bool, 256> kAsIs = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// Well-formed UTF-8 with nothing a JSON string escapes: such text is
// written as it is. Anything else goes through nlohmann's own escaping.
bool plain(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (kAsIs[p[i]]) {
      ++i;
      continue;
    }
    const unsigned char c = p[i];
    if (c < 0xC2 || c > 0xF4) return false;  // escaped ASCII, a stray or an overlong lead
    if (c < 0xE0) {
      if (i + 1 >= n || !continuation(p[i + 1])) return false;
      i += 2;
      continue;
    }
    if (c < 0xF0) {
      if (i + 2 >= n) return false;
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (p[i + 1] < lo || p[i + 1] > hi || !continuation(p[i + 2])) return false;
      i += 3;
      continue;
    }
    if (i + 3 >= n) return false;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (p[i + 1] < lo || p[i + 1] > hi || !continuation(p[i + 2]) || !continuation(p[i + 3]))
      return false;
    i += 4;
  }
  return true;
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  if (plain(s)) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  out += nlohmann::ordered_json(std::string(s))
             .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Writer::before_value() {
  if (open_.empty() || open_.back().object) return;
  if (!open_.back().empty) out_ += ',';
  open_.back().empty = false;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  open_.push_back({true, true, members_.size(), out_.size()});
}

void Writer::end_object() {
  const Open o = open_.back();
  if (staff_ && members_.size() - o.first_member > 1) sort_members(o);
  members_.resize(o.first_member);
  open_.pop_back();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  open_.push_back({false, true, members_.size(), out_.size()});
}

void Writer::end_array() {
  open_.pop_back();
  out_ += ']';
}

void Writer::key(const Key& k) {
  Open& o = open_.back();
  if (!o.empty) out_ += ',';
  o.empty = false;
  const std::size_t start = out_.size();
  if (k.plain()) {
    const std::string_view t = k.text();
    const std::size_t n = t.size() + 3;
    if (out_.capacity() < start + n) out_.reserve(std::max(start + n, 2 * out_.capacity()));
    out_.resize_and_overwrite(start + n, [&](char* p, std::size_t size) {
      char* w = p + start;
      *w++ = '"';
      std::memcpy(w, t.data(), t.size());
      w += t.size();
      *w++ = '"';
      *w = ':';
      return size;
    });
  } else {
    append_string(out_, k.text());
    out_ += ':';
  }
  if (staff_) members_.push_back({start, out_.size() - start - 1, k.head(), k.literal_id()});
}

// Puts the object's members (each already written whole, its own objects
// sorted) in the byte order of their keys, compared as written: the keys
// of our records need no escapes. A record has a few dozen keys at most,
// so an insertion sort does; its comparisons look at the keys' first eight
// bytes as one number and at the rest only when those are the same. An
// object whose literal keys came before in the same order takes the order
// found then.
void Writer::sort_members(const Open& o) {
  const std::size_t first = o.first_member, n = members_.size() - first;
  const auto same_keys = [&](const Shape& s) {
    if (s.ids.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (s.ids[i] != members_[first + i].id) return false;
    }
    return true;
  };
  const std::vector<std::uint32_t>* order = nullptr;
  for (const Shape& s : shapes_) {
    if (same_keys(s)) {
      order = &s.order;
      break;
    }
  }
  if (!order) {
    order_.clear();
    bool literal = true;
    for (std::size_t i = 0; i < n; ++i) {
      const Member& m = members_[first + i];
      literal = literal && m.id;
      order_.push_back(
          {std::string_view(out_).substr(m.start + 1, m.key_len - 2), m.head, i});
    }
    const auto before = [](const Sorted& a, const Sorted& b) {
      if (a.head != b.head) return a.head < b.head;
      return a.key < b.key;
    };
    for (std::size_t i = 1; i < n; ++i) {
      const Sorted x = order_[i];
      std::size_t j = i;
      while (j > 0 && before(x, order_[j - 1])) {
        order_[j] = order_[j - 1];
        --j;
      }
      if (j != i) order_[j] = x;
    }
    found_.clear();
    for (const Sorted& s : order_) found_.push_back(static_cast<std::uint32_t>(s.index));
    order = &found_;
    if (literal && shapes_.size() < 8) {
      Shape s;
      for (std::size_t i = 0; i < n; ++i) s.ids.push_back(members_[first + i].id);
      s.order = found_;
      shapes_.push_back(std::move(s));
      order = &shapes_.back().order;
    }
  }
  bool moved = false;
  for (std::size_t k = 0; k < n; ++k) moved = moved || (*order)[k] != k;
  if (!moved) return;
  auto end_of = [&](std::size_t i) {
    return i + 1 < n ? members_[first + i + 1].start - 1 : out_.size();  // before the comma
  };
  scratch_.clear();
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0) scratch_ += ',';
    const std::size_t i = (*order)[k], start = members_[first + i].start;
    scratch_.append(out_, start, end_of(i) - start);
  }
  out_.replace(o.body, out_.size() - o.body, scratch_);
}

void Writer::value(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::value(std::string_view v) {
  before_value();
  append_string(out_, v);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

}  // namespace tarvo::json_text
