// The text writer against nlohmann's own dump of the same values.
#include "core/base/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarvo::json_text {
namespace {

using ojson = nlohmann::ordered_json;

std::string dump(const ojson& v) { return v.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// The staff's form as the pipeline made it: parsed, the owner's keys
// dropped at every depth, written again in byte order.
void strip(nlohmann::json& v) {
  if (v.is_array()) {
    for (auto& e : v) strip(e);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end();) {
      if (owner_only_key(it.key())) {
        it = v.erase(it);
      } else {
        strip(it.value());
        ++it;
      }
    }
  }
}
std::string staff_form(const std::string& owners) {
  auto v = nlohmann::json::parse(owners);
  strip(v);
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonText, StringsAreWrittenAsTheDumpWritesThem) {
  const std::string cases[] = {
      "",
      "plain ascii ~!@#$%^&*()",
      "صابون «ليمون» ٢٥٠ جم",
      "😀 four bytes",
      "quote \" and backslash \\ and slash /",
      std::string("controls \x01\x08\t\n\x0b\x0c\r\x1f end"),
      std::string("nul \0 inside", 12),
      "delete \x7f kept",
      "lone continuation \x80",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80",
      "cut short \xe2\x82",
      "beyond the range \xf4\x90\x80\x80 and \xf5\x80",
      "last byte cut \xf0\x9f\x98",
      "\xef\xbf\xbd already a replacement",
  };
  for (const auto& s : cases) {
    std::string out;
    append_string(out, s);
    EXPECT_EQ(out, dump(ojson(s))) << s;
  }
}

// A record with owner-only keys at several depths, keys out of byte order,
// arrays of objects and of values, empty ones and nulls.
void write_record(Writer& w) {
  Fields top(w);
  top.add("zeta", std::int64_t{-9223372036854775807 - 1});
  top.add("cost", std::int64_t{5});
  top.add("a!", std::string("bang"));
  top.add("a", true);
  top.add("ab", std::optional<std::int64_t>{});
  w.key("lines");
  w.begin_array();
  for (int i = 0; i < 3; ++i) {
    Fields line(w);
    line.add("qty", std::int64_t{i});
    line.add("cost_total", std::int64_t{100 * i});
    line.add("description", std::string("بند \"") + std::to_string(i));
    w.key("stock");
    {
      Fields stock(w);
      stock.add("value", std::int64_t{7});
      stock.add("on_hand", std::int64_t{3});
      stock.add("batches", std::vector<std::int64_t>{3, 1, 2});
    }
  }
  w.end_array();
  top.add("empty", std::vector<std::int64_t>{});
  w.key("nothing");
  { Fields none(w); }
  top.add("gross_profit", std::optional<std::int64_t>{12});
  top.add("B", false);
}

TEST(JsonText, TheOwnersFormKeepsTheWrittenOrderAndTheStaffsIsTheStrippedOne) {
  Writer owner(false);
  write_record(owner);
  const std::string owners = owner.take();
  EXPECT_EQ(owners, dump(ojson::parse(owners)));
  EXPECT_TRUE(owners.starts_with(R"({"zeta":-9223372036854775808,"cost":5,"a!":"bang",)")) << owners;

  Writer staff(true);
  write_record(staff);
  const std::string staffs = staff.take();
  EXPECT_EQ(staffs, staff_form(owners));
  EXPECT_EQ(staffs.find("cost"), std::string::npos);
  EXPECT_EQ(staffs.find("gross_profit"), std::string::npos);
  EXPECT_EQ(staffs.find("\"value\""), std::string::npos);
}

// The staff's sort keeps the order it found for an object's literal keys:
// objects of the same keys in another order, of fewer keys, or with keys
// made at run time must each be sorted for themselves.
TEST(JsonText, EveryObjectIsSortedForItsOwnKeys) {
  const std::string made = "b";
  const auto write = [&](Writer& w) {
    w.begin_array();
    for (int round = 0; round < 2; ++round) {
      { Fields f(w); f.add("c", std::int64_t{1}); f.add("a", std::int64_t{2}); f.add("b", std::int64_t{3}); }
      { Fields f(w); f.add("b", std::int64_t{4}); f.add("c", std::int64_t{5}); f.add("a", std::int64_t{6}); }
      { Fields f(w); f.add("c", std::int64_t{7}); f.add("a", std::int64_t{8}); }
      { Fields f(w); f.add("c", std::int64_t{9}); f.add("a", std::int64_t{10}); f.add(Key(made), std::int64_t{11}); }
      { Fields f(w); f.add("c", std::int64_t{12}); f.add("a", std::int64_t{13}); f.add(Key(std::string_view("a0")), std::int64_t{14}); }
    }
    w.end_array();
  };
  Writer owner(false), staff(true);
  write(owner);
  write(staff);
  const std::string staffs = staff.take();
  EXPECT_EQ(staffs, staff_form(owner.take()));
  EXPECT_TRUE(staffs.starts_with(R"([{"a":2,"b":3,"c":1},{"a":6,"b":4,"c":5},{"a":8,"c":7},)"))
      << staffs;
}

TEST(JsonText, AWholeAnswerCanBeAnArrayOrAValue) {
  Writer arr(true);
  arr.begin_array();
  { Fields f(arr); f.add("y", std::int64_t{1}); f.add("x", std::string("\x01")); }
  arr.null();
  arr.value(std::string_view("نص"));
  arr.end_array();
  EXPECT_EQ(arr.take(), R"([{"x":"\u0001","y":1},null,"نص"])");

  Writer one(false);
  one.value(std::int64_t{42});
  EXPECT_EQ(one.take(), "42");
}

}  // namespace
}  // namespace tarvo::json_text
