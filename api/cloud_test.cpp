#include "api/cloud.h"

#include <gtest/gtest.h>

#include "testing/api_server.h"

namespace tarvo::api::cloud {
namespace {

struct NoWire : Transport {};

TEST(CloudClient, StateRowOnlyForAConfiguredClient) {
  testing::ApiServer server;
  auto& state = server.state();
  ASSERT_TRUE(state.cloud);
  EXPECT_FALSE(state.cloud->configured());
  auto rows = [&] {
    std::lock_guard g(state.db->mutex);
    return state.db->conn.one<std::int64_t>("SELECT COUNT(*) FROM cloud_state").value().value();
  };
  ASSERT_TRUE(ensure_state_row(*state.cloud));
  EXPECT_EQ(rows(), 0);  // no row: the online backup stays "not configured"

  auto client = CloudClient::from_parts(state.db, std::make_shared<NoWire>(), "https://backup.example//");
  EXPECT_TRUE(client->configured());
  EXPECT_EQ(client->base_url(), "https://backup.example");
  EXPECT_EQ(client->version(), "1.1.1");
  ASSERT_TRUE(ensure_state_row(*client));
  ASSERT_TRUE(ensure_state_row(*client));
  EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace tarvo::api::cloud
