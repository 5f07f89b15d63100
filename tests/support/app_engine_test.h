#pragma once

// A parameterised fixture for the App's methods on every engine: the App started on a
// recording context with one session open on a saved connection to the engine, and an
// adapter of the test's own beside it for preparing and checking data. The server engines
// skip when no test server is running.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "base/uuid.h"
#include "db/factory.h"
#include "db/local.h"
#include "support/engines.h"
#include "support/fake_context.h"
#include "support/temp_home.h"

namespace veltrano::testing {

class AppEngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    auto login = GetParam().login(home_.path());
    if (!login) VELTRANO_SKIP_WITHOUT_SERVER() << kNoServers;
    login_ = *login;
    auto adapter = db::CreateAdapter(login_.conn, login_.password);
    ASSERT_TRUE(adapter) << adapter.error().message();
    db_ = std::move(adapter).value();
    auto suffix = NewUUIDv4();
    ASSERT_TRUE(suffix);
    // Names of this run's own (the server databases are shared between runs).
    suffix_ = suffix->substr(0, 8);

    app_.Startup(ctx_);
    connection_id_ = SaveConnection(login_.conn, login_.password);
    ASSERT_NE(connection_id_, 0);
    auto session = app_.CreateSession(connection_id_);
    ASSERT_TRUE(session) << session.error().message();
    session_ = *session;
  }

  // Closes the test's adapter (after the subclass has dropped what it made) and stops the App.
  void TearDown() override {
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
    app_.Shutdown(ctx_);
  }

  // Marks the saved connection read-only, as the connection form would.
  void MarkReadOnly() {
    auto store = db::NewLocalDB();
    ASSERT_TRUE(store) << store.error().message();
    auto saved = (*store)->Get(connection_id_);
    ASSERT_TRUE(saved && saved->has_value());
    const db::Connection& c = **saved;
    db::ConnectionInput input;
    input.Name = c.Name;
    input.Type = c.Type;
    input.Host = c.Host;
    input.Port = c.Port;
    input.Database = c.Database;
    input.Username = c.Username;
    input.ConnectionString = c.ConnectionString;
    input.SSL = c.SSL;
    input.Metadata = c.Metadata;
    input.ReadOnly = true;
    input.SSLMode = c.SSLMode;
    input.SSLRootCert = c.SSLRootCert;
    input.SSLCert = c.SSLCert;
    input.SSLKey = c.SSLKey;
    ASSERT_TRUE((*store)->Update(connection_id_, input, c.PasswordKey));
    ASSERT_TRUE((*store)->Close());
  }

  TempHome home_;
  RecordingContext ctx_;
  app::App app_;
  EngineLogin login_;
  std::unique_ptr<db::DatabaseAdapter> db_;
  std::string suffix_;
  int64_t connection_id_ = 0;
  std::string session_;
};

}  // namespace veltrano::testing
