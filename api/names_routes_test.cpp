// Names typed into every form that takes one, over real HTTP on a fresh shop
// database: a name made of one invisible format character shows nothing,
// so it is refused with its field's own message (an optional one is stored
// empty), and U+2028 / U+2029 inside a name are spaces.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/api_server.h"

namespace tarvo::api {
namespace names_routes_test {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

// The invisible characters a name may come with: zero-width space,
// non-joiner and joiner, the two direction marks, the byte order mark, the
// soft hyphen, the word joiner, the Mongolian vowel separator and the Arabic
// letter mark.
const char* const kInvisible[] = {"\u200b", "\u200c", "\u200d", "\u200e", "\u200f",
                                  "\ufeff", "\u00ad", "\u2060", "\u180e", "\u061c"};

// One row of the table the test walks: how to submit a name to one form, and what that form should
// do with it. The rows are filled by position, so a new member belongs at the end or every row
// needs changing.
struct Field {
  std::string label;
  // Both are strings, so a row that swapped them would still compile; the method comes first.
  std::string method, path;
  // The request body carrying `name`; `n` keeps the body's other values
  // apart from one request to the next.
  std::function<json(const std::string& name, int n)> body;
  std::string stored;  // the SELECT of the value the newest row keeps
  // The message is compared whole, field name included. With no message the test expects status
  // 200 and an empty string in the database.
  std::optional<std::string> empty;  // "field: message"; none: stored empty
  bool folds;  // runs of spaces become one, as the field does with spaces
};

// The members are initialised in the order they are declared, so `api` has to stay first: the
// sign-in and both users are made through it.
class NamesRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  std::string owner = api.sign_in(api.add_user("صاحب المحل", true));
  std::int64_t cashier_id = api.add_user("منى", false);

  // Keeps "no value" apart from "empty": an empty optional does not equal "", so a missing value
  // fails the check instead of passing as a name stored empty.
  std::optional<std::string> text(const std::string& query) {
    // Held only while the query runs and released on return, so no request is ever sent with the
    // mutex taken.
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::string>(query).value();
  }
  // Like `text`, but a query without a value gives -1.
  std::int64_t number(const std::string& query) {
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::int64_t>(query).value().value_or(-1);
  }
};

// Each form gets twelve requests, ten with an invisible character and then two with line
// separators. The checks inside the loops are EXPECTs, so one failing form does not hide the
// results of those after it.
TEST_F(NamesRoutes, AnInvisibleNameIsEmptyAndLineSeparatorsAreSpacesInEveryForm) {
  auto made = api.send_as(owner, "POST", "/api/hr/employees",
                          json{{"name", "سعيد"}, {"hire_date", "2025-01-01"}}.dump());
  // Stops here on failure, because the next line reads the id out of a successful answer.
  ASSERT_EQ(made.status, 200) << made.body;
  const std::int64_t employee = json::parse(made.body)["id"];
  // Looked up by code so that the account row below does not depend on a fixed id for its parent.
  const std::int64_t group = number("SELECT id FROM accounts WHERE code = '52'");
  // Wraps one variant in a product body. The variant is taken by value, so the cost and price are
  // added to a copy that can then be moved into the array.
  const auto product = [](json variant, std::string name = "روج") {
    variant["cost"] = "10";
    variant["price"] = "25";
    return json{{"name", std::move(name)}, {"variants", json::array({std::move(variant)})}};
  };
  // Some bodies capture `product`, `employee`, `group` and the fixture by reference; all of them
  // outlive the table. The shade and size rows put `n` in the product's name, so the first shade
  // request, the thirteenth overall, names its product "روج 13".
  const std::vector<Field> fields = {
      {"product", "POST", "/api/products",
       [&](const std::string& s, int) { return product(json::object(), s); },
       "SELECT name FROM products ORDER BY id DESC LIMIT 1", "name: اكتب اسم المنتج، مثلًا: روج مات.", false},
      {"shade", "POST", "/api/products",
       [&](const std::string& s, int n) { return product({{"shade", s}}, "روج " + std::to_string(n)); },
       "SELECT shade FROM variants ORDER BY id DESC LIMIT 1", std::nullopt, false},
      {"size", "POST", "/api/products",
       [&](const std::string& s, int n) { return product({{"size", s}}, "روج " + std::to_string(n)); },
       "SELECT size FROM variants ORDER BY id DESC LIMIT 1", std::nullopt, false},
      {"brand", "POST", "/api/brands", [](const std::string& s, int) { return json{{"name", s}}; },
       "SELECT name FROM brands ORDER BY id DESC LIMIT 1", "name: اكتب اسم الماركة.", false},
      {"category", "POST", "/api/categories", [](const std::string& s, int) { return json{{"name", s}}; },
       "SELECT name FROM categories ORDER BY id DESC LIMIT 1", "name: اكتب اسم الفئة.", false},
      {"customer", "POST", "/api/customers",
       [](const std::string& s, int) { return json{{"name", s}, {"phone", ""}}; },
       "SELECT name FROM customers ORDER BY id DESC LIMIT 1", "name: اكتب اسم العميل.", true},
      {"supplier", "POST", "/api/suppliers", [](const std::string& s, int) { return json{{"name", s}}; },
       "SELECT name FROM suppliers ORDER BY id DESC LIMIT 1", "name: اكتب اسم المورد.", true},
      {"cost centre", "POST", "/api/cost-centers",
       [](const std::string& s, int) { return json{{"name", s}, {"active", true}}; },
       "SELECT name FROM cost_centers ORDER BY id DESC LIMIT 1",
       "name: اكتب اسم المركز (مثلًا: التوصيل، فرع المعادي).", true},
      {"expense category", "POST", "/api/expenses",
       [](const std::string& s, int) { return json{{"amount", "20"}, {"category", s}, {"source", "drawer"}}; },
       "SELECT category FROM expenses ORDER BY id DESC LIMIT 1", "category: اختار نوع المصروف أو اكتبه.", false},
      {"expense note", "POST", "/api/expenses",
       [](const std::string& s, int) {
         // The category is an ordinary word here, so the note is the only text under trial.
         return json{{"amount", "20"}, {"category", "نضافة"}, {"source", "drawer"}, {"note", s}};
       },
       "SELECT note FROM expenses ORDER BY id DESC LIMIT 1", std::nullopt, false},
      {"device", "POST", "/api/devices",
       [&](const std::string& s, int) { return json{{"name", s}, {"user_id", cashier_id}}; },
       "SELECT name FROM devices ORDER BY id DESC LIMIT 1", "name: اكتب اسم للجهاز، زي «تابلت الكاشير».", false},
      {"employee", "POST", "/api/hr/employees",
       [](const std::string& s, int) { return json{{"name", s}, {"hire_date", "2025-01-01"}}; },
       "SELECT name FROM employees ORDER BY id DESC LIMIT 1", "name: اكتب اسم الموظف.", true},
      {"employee's expense category", "POST", "/api/hr/requests",
       [&](const std::string& s, int) {
         return json{{"employee_id", employee}, {"kind", "expense"}, {"amount", "50"},
                     {"category", s}, {"reason", "مواصلات"}};
       },
       "SELECT category FROM employee_requests ORDER BY id DESC LIMIT 1", "category: اختار نوع المصروف.", false},
      {"user", "POST", "/api/users",
       [](const std::string& s, int n) {
         // A different PIN for each request: this is the fourteenth row, so `n` runs from 157 to
         // 168 and the PINs from 4157 to 4168.
         const std::string pin = std::to_string(4000 + n);
         return json{{"name", s}, {"pin", pin}, {"pin_confirm", pin}};
       },
       "SELECT name FROM users ORDER BY id DESC LIMIT 1", "name: اكتب اسم المستخدم.", false},
      {"partner", "POST", "/api/treasury/partners",
       [](const std::string& s, int) { return json{{"name", s}, {"share", "1"}}; },
       "SELECT name FROM partners ORDER BY id DESC LIMIT 1", "name: اكتب اسم الشريك.", false},
      {"fixed asset", "POST", "/api/fixed-assets",
       [](const std::string& s, int) {
         return json{{"name", s},        {"category", "devices"}, {"purchase_date", "2025-01-01"},
                     {"cost", "1200"},   {"life_months", "12"},   {"source", "treasury"}};
       },
       "SELECT name FROM fixed_assets ORDER BY id DESC LIMIT 1",
       "name: اكتب اسم الأصل (مثلًا: تلاجة العرض، كاشير، موتوسيكل التوصيل).", true},
      {"account", "POST", "/api/accounting/accounts",
       [&](const std::string& s, int) { return json{{"parent_id", group}, {"name", s}}; },
       "SELECT name FROM accounts ORDER BY id DESC LIMIT 1", "name: اكتب اسم الحساب.", false},
      {"shop", "PUT", "/api/shop",
       [](const std::string& s, int) {
         // This form updates the profile instead of adding a row, which is why its SELECT has no
         // newest row to pick.
         return json{{"name", s},          {"phone", ""},      {"address", ""},
                     {"receipt_footer", ""}, {"tax_enabled", false}, {"tax_rate_bps", 0},
                     {"tax_registration_number", ""}};
       },
       "SELECT name FROM shop_profile", "name: اكتب اسم المحل. هيظهر على الإيصال.", false},
  };

  // One typed name with both results: `kept` for fields that leave inner runs of spaces alone,
  // `folded` for those that shorten them.
  struct Spaced {
    std::string typed, kept, folded;
  };
  // In the second name each separator counts as a space. The two at either end are trimmed away
  // and the two in the middle stay as two in `kept` and become one in `folded`. The first name has
  // a single separator, so both results agree.
  const Spaced spaced[] = {
      {"روج\u2028مات", "روج مات", "روج مات"},
      {" \u2029روج\u2029\u2029ناعم \u2028", "روج  ناعم", "روج ناعم"},
  };
  // Raised before each request and not reset between forms, so no two requests share a value.
  int n = 0;
  for (const Field& f : fields) {
    for (const char* c : kInvisible) {
      // The ordinary spaces matter: a field that trimmed only those would be left with the
      // invisible character and take it for a name.
      const std::string typed = std::string(" ") + c + " ";
      auto a = api.send_as(owner, f.method, f.path, f.body(typed, ++n).dump());
      const std::string where = f.label + " with " + c;
      if (f.empty) {
        EXPECT_EQ(a.status, 422) << where << ": " << a.body;
        // The error fields are read only from a refusal, since another answer need not have them.
        if (a.status == 422) {
          // Comparing the whole list also catches a second, unexpected field error.
          EXPECT_EQ(testing::error_fields(a), std::vector<std::string>{*f.empty}) << where;
        }
      } else {
        EXPECT_EQ(a.status, 200) << where << ": " << a.body;
        EXPECT_EQ(text(f.stored), "") << where;
      }
    }
    for (const Spaced& s : spaced) {
      auto a = api.send_as(owner, f.method, f.path, f.body(s.typed, ++n).dump());
      EXPECT_EQ(a.status, 200) << f.label << ": " << a.body;
      // The two names stay different after cleaning, so this loop does not send a form the same
      // name twice.
      EXPECT_EQ(text(f.stored), f.folds ? s.folded : s.kept) << f.label;
    }
  }
}

}  // namespace names_routes_test
}  // namespace tarvo::api
