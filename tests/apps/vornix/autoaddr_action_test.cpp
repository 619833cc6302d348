// The backend autoaddr runs under each enter method; the first generations look alike on the bus.
#include <gtest/gtest.h>

#include "apps/vornix/autoaddr_action.h"
#include "bootloader/core/zor_types.h"

namespace {

TEST(AutoAddrBackendType, FollowsTheEnterMethod) {
  const struct {
    uint32_t method;
    uint8_t backend;
  } cases[] = {{1, ZOR_BACKEND_V1},   {2, ZOR_BACKEND_V1},   {3, ZOR_BACKEND_V1},  {4, ZOR_BACKEND_V2},
               {5, ZOR_BACKEND_V1_1}, {6, ZOR_BACKEND_V1_1}, {7, ZOR_BACKEND_V1_1}};
  for (const auto& c : cases) EXPECT_EQ(AutoAddrBackendType(c.method), c.backend) << c.method;
}

}  // namespace
