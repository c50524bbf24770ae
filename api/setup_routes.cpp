/*
 * Serves the setup wizard and the test sales by passing requests to the core setup functions and
 * writing their results as JSON. The session is taken first, so a caller without one is refused
 * before the body or the step is looked at. The two reads check manage_settings here, while the
 * changes hand the user on to core. A wizard handler asks cloud_available once and uses that one
 * answer for both the core call and the view, so the two can't disagree.
 */
#include "api/setup_routes.h"

#include <nlohmann/json.hpp>

#include "api/cloud.h"
#include "api/setup_json.h"
#include "core/base/time.h"
#include "core/setup/setup.h"
#include "core/setup/test_sales.h"
#include "core/shop/rights.h"

namespace tarvo::api::setup_routes {

namespace {

using nlohmann::json;

struct CloudSwitch {
  bool on = false;
};
const input::RecordDesc kCloudSwitch{"CloudSwitch",
                                     {input::field<&CloudSwitch::on>("on", input::required)}};

// Accepts strict UTF-8: the lead byte gives the length n, the following bytes fill in the code
// point, and the range check comes last. An empty string passes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // n is 0 for a byte that can't start a character, such as 0xFF or a lone 0x80. The second test
    // below keeps the inner loop from reading past the end.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The mask drops the length bits of the lead byte. For n = 2 it is 0x1F, so C3 A9 starts as 3
    // and ends as (3 << 6) | 0x29 = 0xE9.
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by n: C0 80 decodes to 0, which is under the 0x80 that two bytes must
    // reach, and fails.
    if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += n;
  }
  return true;
}

// The {step} segment, percent-decoded by the server.
Got<std::string> step_of(const Ctx& c) {
  const std::string& step = c.param(0);
  if (!valid_utf8(step))
    return std::unexpected(Reply(400, "text/plain; charset=utf-8",
                                 "Invalid URL: the path is not valid UTF-8"));
  return step;
}

// False both when there is no client and when there is one that isn't configured.
bool cloud_available(Ctx& c) { return c.state.cloud && c.state.cloud->configured(); }

Reply wizard(Ctx& c) {
  TAKE(auto user, c.session());
  const bool online = cloud_available(c);
  TAKE(auto v, c.read([&](Db& db) -> Result<setup::WizardView> {
    TRY(permissions::require(db, user, permissions::Permission::ManageSettings));
    return setup::wizard_state(db, online);
  }));
  return json_reply(routes::wizard_view_json(v, online));
}

Reply step_done(Ctx& c) {
  TAKE(auto user, c.session());
  const bool online = cloud_available(c);
  // This checks the encoding alone. Whether the step exists is left to core, which refuses a
  // caller who isn't the owner before it answers 404.
  TAKE(auto step, step_of(c));
  TAKE(auto v, c.run([&](Db& db) { return setup::mark_step_done(db, user, step, online); }));
  return json_reply(routes::wizard_view_json(v, online));
}

Reply step_skip(Ctx& c) {
  TAKE(auto user, c.session());
  const bool online = cloud_available(c);
  TAKE(auto step, step_of(c));
  TAKE(auto v, c.run([&](Db& db) { return setup::skip_step(db, user, step, online); }));
  return json_reply(routes::wizard_view_json(v, online));
}

Reply finish(Ctx& c) {
  TAKE(auto user, c.session());
  const bool online = cloud_available(c);
  TAKE(auto v, c.run([&](Db& db) { return setup::finish_wizard(db, user, online); }));
  return json_reply(routes::wizard_view_json(v, online));
}

Reply hide_card(Ctx& c) {
  TAKE(auto user, c.session());
  const bool online = cloud_available(c);
  TAKE(auto v, c.run([&](Db& db) { return setup::hide_card(db, user, online); }));
  return json_reply(routes::wizard_view_json(v, online));
}

Reply cloud_switch(Ctx& c) {
  TAKE(auto user, c.session());
  const bool online = cloud_available(c);
  TAKE(auto in, c.body<CloudSwitch>(kCloudSwitch));
  TAKE(auto v, c.run([&](Db& db) { return setup::set_cloud_enabled(db, user, in.on, online); }));
  return json_reply(routes::wizard_view_json(v, online));
}

const input::RecordDesc kTestSaleInput{
    "TestSaleInput",
    {input::field<&setup::TestSaleInput::variant_id>("variant_id", input::required),
     input::field<&setup::TestSaleInput::qty>("qty", input::defaulted),
     input::field<&setup::TestSaleInput::cash_tendered>("cash_tendered", input::defaulted)}};

Reply run_test_sale(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<setup::TestSaleInput>(kTestSaleInput));
  // Under the backup lock, never the database mutex: the copy is made on a
  // connection of its own while the till keeps selling.
  std::lock_guard hold(*c.state.backup_lock);
  auto sale = setup::run_test_sale(*c.state.db, user, in, time::today());
  // Core is called directly here and not through c.run, so its error is turned into a reply by
  // hand.
  if (!sale) return Reply(error::from_core(sale.error()));
  return json_reply(routes::test_sale_json(*sale));
}

Reply list_test_sales(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto list, c.read([&](Db& db) -> Result<std::vector<setup::TestSale>> {
    TRY(permissions::require(db, user, permissions::Permission::ManageSettings));
    return setup::list_test_sales(db);
  }));
  return json_reply(routes::test_sales_json(list));
}

Reply delete_test_sale(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(c.run([&](Db& db) { return setup::delete_test_sale(db, user, id); }));
  return json_reply(json{{"ok", true}});
}

}  // namespace

Router router() {
  Router r;
  r.get("/api/setup/wizard", wizard);
  // The literal paths win over the {step} captures.
  r.post("/api/setup/wizard/finish", finish);
  r.post("/api/setup/wizard/hide-card", hide_card);
  r.post("/api/setup/wizard/{step}/done", step_done);
  r.post("/api/setup/wizard/{step}/skip", step_skip);
  r.put("/api/backup/cloud/enabled", cloud_switch);
  r.post("/api/setup/test-sale", run_test_sale);
  r.get("/api/setup/test-sales", list_test_sales);
  r.del("/api/setup/test-sales/{id}", delete_test_sale);
  return r;
}

}  // namespace tarvo::api::setup_routes
