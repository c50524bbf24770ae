// The customers and suppliers lists over HTTP on a year of accounts (the
// shared accounts data: 20,000 customers, 100,000 credit sales, 1,000
// suppliers with 20,000 purchases): the first customer page, the owing
// page, the last customer page, the whole overdue list and the unpaged supplier list, each through
// the real frame one request at a time. Prints median and 99th percentile.
#include <cstdio>
#include <mutex>

#include "testing/accounts_data.h"
#include "testing/api_server.h"
#include "testing/http_timing.h"

int main() {
  using tarvo::testing::time_gets;
  tarvo::testing::ApiServer api;
  auto owner = api.add_user("صاحب المحل", true);
  std::string token = api.sign_in(owner);
  {
    std::lock_guard l(api.state().db->mutex);
    tarvo::testing::fill_accounts(api.db());
  }
  struct Case {
    const char* path;
    int requests;
  };
  const Case cases[] = {{"/api/customers", 200},
                        {"/api/customers?page=400", 100},
                        {"/api/customers?filter=owing", 200},
                        {"/api/customers?filter=overdue&page=100", 100},
                        {"/api/customers/overdue", 40},
                        {"/api/suppliers", 200}};
  for (const auto& c : cases) {
    time_gets(api, token, c.path, 8, 4);  // warm the connections and the cache
    auto f = time_gets(api, token, c.path, c.requests, 1);
    std::printf("GET %-42s median %8.1f ms, p99 %8.1f ms\n", c.path, f.median_us / 1000,
                f.p99_us / 1000);
  }
  return 0;
}
