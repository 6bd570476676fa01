// What only the CouchDB-protocol client has: its database names, the addresses it accepts, how it
// reads the server's failures, and the account. The behaviour it shares with the fake is the
// contract's (CloudDatabaseContractTests).

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"

#include "tests/Platform/LocalHTTPServer.hpp"
#include "tests/Platform/UnusedPort.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Code = CloudError::Code;
using Status = CloudContainer::AccountStatus;

TEST(CouchDatabaseNames, AreValidDeterministicAndDistinct) {
  const std::regex valid("^[a-z][a-z0-9_$()+/-]*$");
  const std::vector<std::pair<std::string, std::string>> names = {
      {"ann", "Library"},
      {"ann", "library"},
      {"ann", "lib rary"},
      {"ann", "lib-rary"},
      {"Ann", "Library"},
      {"ann-l", "ibrary"},
      {"", ""},
      {"ünï 😀", "ÿ"},
      {std::string(300, 'a'), std::string(300, 'b')},
  };
  std::set<std::string> seen;
  for (const auto& [account, zone] : names) {
    const std::string name = CouchCloudDatabase::databaseName(account, zone);
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::regex_match(name, valid));
    EXPECT_LE(name.size(), 238u);
    EXPECT_EQ(name, CouchCloudDatabase::databaseName(account, zone));
    EXPECT_TRUE(seen.insert(name).second);
  }
  EXPECT_EQ(CouchCloudDatabase::databaseName("Ann", "My Library").substr(0, 21),
            "quorl-ann-my-library-");
}

TEST(CouchServerAddresses, TakeAPasswordOnlyOverHTTPSOrToThisComputer) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"https://couch.example.com:6984/", "https://couch.example.com:6984"},
      {"http://127.0.0.1:5984", "http://127.0.0.1:5984"},
      {"http://localhost:5984/prefix//", "http://localhost:5984/prefix"},
      {"http://[::1]:5984", "http://[::1]:5984"},
  };
  for (const auto& [url, checked] : accepted) EXPECT_EQ(checkedCouchURL(url), checked);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"http://couch.example.com", "Use an https address"},
      {"http://192.168.1.2:5984", "Use an https address"},
      {"ftp://127.0.0.1", "as a web address"},
      {"couch.example.com", "as a web address"},
      {"https://ann:secret@couch.example.com", "in their own fields"},
      {"https://couch.example.com/?db=x", "without a query"},
  };
  for (const auto& [url, says] : refused) {
    try {
      checkedCouchURL(url);
      ADD_FAILURE() << url << " was accepted.";
    } catch (const AppError& error) {
      EXPECT_NE(error.message().find(says), std::string::npos) << error.message();
      EXPECT_EQ(error.message().find("secret"), std::string::npos);
      EXPECT_TRUE(error.message().ends_with(".")) << error.message();
    }
  }
  EXPECT_THROW(CouchCloudContainer("http://couch.example.com", "ann", "secret", "id"), AppError);
}

// A server that answers every request with one status, body and headers, as a failing server
// would, and notes the Authorization it was sent.
class FailingServer {
 public:
  FailingServer() {
    const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      authorization_ = request.get_header_value("Authorization");
      response.status = status_;
      for (const auto& [name, value] : headers_) response.set_header(name, value);
      response.set_content(body_, "application/json");
    };
    local_.server.Get(".*", answer);
    local_.server.Post(".*", answer);
    local_.server.Put(".*", answer);
    local_.start();
  }
  void answer(int status, std::string body, httplib::Headers headers = {}) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    headers_ = std::move(headers);
  }
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::string origin() const { return local_.origin(); }

 private:
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  httplib::Headers headers_;
  std::string authorization_;
  testing::LocalHTTPServer local_;
};

CloudError errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CloudError& error) {
    return error;
  }
  ADD_FAILURE() << "The call succeeded.";
  return CloudError(Code::internalError, "");
}

TEST(CouchServerFailures, BecomeTheCloudErrorsTheSyncEngineActsOn) {
  FailingServer server;
  CouchCloudDatabase db(CouchServer{server.origin(), "ann", "s3cret-pass"}, "ann");
  struct Case {
    int status;
    std::string body;
    httplib::Headers headers;
    Code code;
    std::optional<double> retryAfter;
  };
  const std::vector<Case> cases = {
      {401,
       R"({"error":"unauthorized","reason":"Name or password is incorrect."})",
       {},
       Code::notAuthenticated,
       std::nullopt},
      {403,
       R"({"error":"forbidden","reason":"You are not allowed to access this db."})",
       {},
       Code::notAuthenticated,
       std::nullopt},
      {403,
       R"({"error":"forbidden","reason":"Quota exceeded for this user."})",
       {},
       Code::quotaExceeded,
       std::nullopt},
      {507, "", {}, Code::quotaExceeded, std::nullopt},
      {429, "", {{"Retry-After", "7"}}, Code::requestRateLimited, 7.0},
      {503, "", {{"Retry-After", "30"}}, Code::serviceUnavailable, 30.0},
      {500, R"({"error":"unknown_error"})", {}, Code::serviceUnavailable, std::nullopt},
      {400,
       R"({"error":"bad_request","reason":"Invalid rev format"})",
       {},
       Code::internalError,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server.answer(c.status, c.body, c.headers);
    const CloudError error = errorOf([&] { db.zoneExists("library"); });
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.retryAfter, c.retryAfter);
    EXPECT_TRUE(error.message().ends_with(".")) << error.message();
    EXPECT_EQ(error.message().find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(server.authorization(), "Basic " + base64Encode("ann:s3cret-pass"));

  // A record too large fails on its own; the request goes on.
  server.answer(413, R"({"error":"too_large","reason":"Document exceeds max_document_size"})");
  CloudRecord big("Turn", CloudRecordID{"library", "big"});
  big.set("text", std::string(1000, 'x'));
  const auto result =
      db.modifyRecords({big}, {}, CloudDatabase::SavePolicy::ifServerRecordUnchanged, false);
  ASSERT_TRUE(std::holds_alternative<CloudError>(result.saveResults.at(big.id)));
  const auto& tooLarge = std::get<CloudError>(result.saveResults.at(big.id));
  EXPECT_EQ(tooLarge.code(), Code::limitExceeded);
  EXPECT_EQ(tooLarge.message(), "The record is too large for the sync server.");

  // A document no client of ours wrote fails alone; the page reads on. (One body serves both the
  // zone's instance marker and its changes.)
  server.answer(200, R"({"instance":"m","results":[{"seq":1,"id":"odd","doc":{"_id":"odd"}},)"
                     R"({"seq":2,"id":"ok","doc":{"_id":"ok","_rev":"1-a","recordType":"Note",)"
                     R"("fields":{"n":{"int":"7"}}}}],"last_seq":2})");
  const auto page = db.recordZoneChanges("library", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(page.failed.size(), 1u);
  EXPECT_EQ(page.failed[0].first.recordName, "odd");
  EXPECT_EQ(page.failed[0].second.code(), Code::internalError);
  ASSERT_EQ(page.changed.size(), 1u);
  EXPECT_EQ(cloudNumber(page.changed[0].field("n")), 7);
  EXPECT_EQ(page.changeToken, "m:2");

  // An answer that isn't the protocol's.
  server.answer(200, "<html>a captive portal</html>");
  EXPECT_EQ(errorOf([&] { db.records({big.id}, std::nullopt); }).code(), Code::internalError);

  CouchCloudDatabase unreachable(
      CouchServer{"http://127.0.0.1:" + std::to_string(testing::unusedPort()), "ann",
                  "s3cret-pass"},
      "ann");
  const CloudError refused = errorOf([&] { unreachable.saveZone("library"); });
  EXPECT_EQ(refused.code(), Code::networkUnavailable);
  EXPECT_TRUE(refused.message().starts_with("Couldn’t reach the sync server ("))
      << refused.message();
  EXPECT_NE(refused.message().find("127.0.0.1"), std::string::npos) << refused.message();
  EXPECT_EQ(refused.message().find("s3cret"), std::string::npos);
}

TEST(CouchTrafficCount, CountsEveryRequestAndBodyFromAnyThreadWithTheAccountsOwn) {
  FailingServer server;
  const std::string answer = R"([{"ok":true,"id":"r","rev":"1-a"}])";
  server.answer(201, answer);
  CouchCloudContainer container(server.origin(), "ann", "pw", "id");
  auto& db = dynamic_cast<CouchCloudDatabase&>(container.privateDatabase());
  EXPECT_EQ(container.traffic(), CouchTraffic{});

  // A save sends one request whose body carries the record; the marker's read is one more.
  CloudRecord record("Turn", CloudRecordID{"library", "r"});
  record.set("text", std::string(5000, 'x'));
  const auto result =
      db.modifyRecords({record}, {}, CloudDatabase::SavePolicy::ifServerRecordUnchanged, false);
  EXPECT_TRUE(std::holds_alternative<CloudRecord>(result.saveResults.at(record.id)));
  const CouchTraffic saved = db.traffic();
  EXPECT_EQ(saved.requests, 1u);
  EXPECT_GT(saved.bytesSent, 5000u);
  EXPECT_EQ(saved.bytesReceived, answer.size());
  // A wait is counted as well, with the instance marker it reads first.
  server.answer(200, R"({"instance":"m","results":[],"last_seq":0})");
  EXPECT_FALSE(db.waitForChanges("library", std::nullopt, 0ms, CancellationToken()));
  EXPECT_EQ(db.traffic().requests, 3u);

  // Four threads at once lose no count.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) (void)db.zoneExists("library");
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(db.traffic().requests, 103u);

  // The container adds the account's own questions to its database's.
  server.answer(200, R"({"ok":true,"userCtx":{"name":"ann","roles":[]}})");
  (void)container.accountStatus();
  EXPECT_EQ(container.traffic().requests, 104u);
  EXPECT_EQ(container.traffic().bytesSent, db.traffic().bytesSent);
  EXPECT_GT(container.traffic().bytesReceived, db.traffic().bytesReceived);
}

TEST(CouchAccount, IsTheNameTheServerConfirmsOrTheConfiguredOneWithoutAccounts) {
  FailingServer server;
  struct Case {
    int status;
    std::string body;
    std::string user;
    Status status_;
    // The confirmed name, or the code userRecordName throws.
    std::variant<std::string, Code> name;
  };
  const std::vector<Case> cases = {
      {200, R"({"ok":true,"userCtx":{"name":"ann","roles":[]}})", "ann", Status::available, "ann"},
      // Without accounts the server names nobody: the configured name stands.
      {200, R"({"ok":true,"userCtx":{"name":null,"roles":["_admin"]}})", "bob", Status::available,
       "bob"},
      {200, R"({"ok":true,"userCtx":{"name":null,"roles":[]}})", "", Status::noAccount,
       Code::notAuthenticated},
      {401, R"({"error":"unauthorized","reason":"Name or password is incorrect."})", "ann",
       Status::noAccount, Code::notAuthenticated},
      {503, "", "ann", Status::temporarilyUnavailable, Code::serviceUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.answer(c.status, c.body);
    CouchCloudContainer container(server.origin(), c.user, "pw", "iCloud.local.vrek.quorl.sync");
    EXPECT_EQ(container.accountStatus(), c.status_);
    if (const auto* name = std::get_if<std::string>(&c.name)) {
      EXPECT_EQ(container.userRecordName(), *name);
    } else {
      EXPECT_EQ(errorOf([&] { container.userRecordName(); }).code(), std::get<Code>(c.name));
    }
  }

  CouchCloudContainer unreachable("http://127.0.0.1:" + std::to_string(testing::unusedPort()),
                                  "ann", "pw", "id");
  EXPECT_EQ(errorOf([&] { unreachable.accountStatus(); }).code(), Code::networkUnavailable);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
