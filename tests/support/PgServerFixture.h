#pragma once
// A fixture with a PostgreSQL test server of each test's own, started in
// SetUp: when it does not start, the test fails in CI and is skipped
// elsewhere. A fixture that prepares more in its own SetUp calls
// PgServerFixture::SetUp() first and returns unless serverStarted().
#include <gtest/gtest.h>

#include <string>

#include "support/PgTestServer.h"

class PgServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (server_.start(why)) {
      started_ = true;
      return;
    }
    if (PgTestServer::required()) FAIL() << "PostgreSQL test server did not start: " << why;
    GTEST_SKIP() << "PostgreSQL test server unavailable (" << why << ")";
  }

  bool serverStarted() const { return started_; }

  PgTestServer server_;

 private:
  bool started_ = false;
};
