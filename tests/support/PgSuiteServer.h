#pragma once
// One PostgreSQL test server for a whole test suite. A fixture derives from
// PgSuiteServer<Base> (Base: its own fixture base, ::testing::Test by
// default) and starts each SetUp with `if (!requireServer()) return;`: when
// the server did not start, the test fails in CI and is skipped elsewhere.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/PgTestServer.h"

template <class Base = ::testing::Test>
class PgSuiteServer : public Base {
 public:
  static void SetUpTestSuite() {
    server_ = std::make_unique<PgTestServer>();
    if (!server_->start(why_)) server_.reset();
  }
  static void TearDownTestSuite() { server_.reset(); }

 protected:
  // False (with the test failed or skipped) when the suite has no server.
  static bool requireServer() {
    if (server_) return true;
    failOrSkip();
    return false;
  }

  inline static std::unique_ptr<PgTestServer> server_;
  inline static std::string why_;

 private:
  static void failOrSkip() {
    if (PgTestServer::required()) FAIL() << "PostgreSQL test server did not start: " << why_;
    GTEST_SKIP() << "PostgreSQL test server unavailable (" << why_
                 << "); set CI=true to require it";
  }
};
