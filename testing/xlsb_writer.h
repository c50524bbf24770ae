// testing/xlsb_writer.h
//
// A small Excel Binary (.xlsb) writer for the readers' tests: no program
// we can run writes .xlsb (LibreOffice reads it but cannot write it), so
// the tests write their own from the format's description, and write the
// same cells again as an xlsx twin (plain XML parts) to compare against.
// Test code only; it writes what the tests ask for and checks nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::testing::xlsb {

struct Value {
  enum class Kind : std::uint8_t {
    Real,         // an 8-byte number
    Rk,           // an RK number (the value must fit one)
    Date,         // a number under the built-in date format 14
    CustomDate,   // a number under the book's own format "dd/mm/yyyy"
    Inline,       // a text kept in the cell
    Shared,       // a text of the shared strings
    Bool,
    Error,        // `error` is the code, `text` the shown text ("#N/A")
    FormulaSum,   // =a+b with its stored result a+b (a, b in number, extra)
    FormulaText,  // ="text" with its stored result
  };
  Kind kind = Kind::Real;
  double number = 0;
  double extra = 0;
  std::string text;
  bool boolean = false;
  std::uint8_t error = 0;
};

Value real(double d);
Value rk(double d);
Value date(double serial);
Value custom_date(double serial);
Value inline_text(std::string s);
Value shared(std::string s);
Value boolean(bool b);
Value error(std::uint8_t code, std::string shown);
Value formula_sum(int a, int b);
Value formula_text(std::string s);

struct SheetContent {
  std::string name;
  bool hidden = false;
  // Rows from the first; none is an empty cell, an empty row is left out.
  std::vector<std::vector<std::optional<Value>>> rows;
};
struct BookContent {
  std::vector<SheetContent> sheets;
  bool date1904 = false;
};

// The book as an .xlsb zip, and the same cells as an .xlsx zip.
std::vector<std::uint8_t> xlsb_book(const BookContent& book);
// The parts of that .xlsb, (name, bytes) in zip order, for tests that
// change one before zipping them (testing::make_zip).
std::vector<std::pair<std::string, std::string>> xlsb_entries(const BookContent& book);
std::vector<std::uint8_t> xlsx_twin(const BookContent& book);
std::vector<std::pair<std::string, std::string>> xlsx_twin_entries(const BookContent& book);

// The records of one part, for tests that break a part on purpose: one
// record of `type` holding `body`.
std::string record(std::uint32_t type, const std::string& body);

}  // namespace tarvo::testing::xlsb
