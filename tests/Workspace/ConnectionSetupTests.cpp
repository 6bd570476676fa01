/*
 * Switches agent spending on and off through ConnectionSetup and checks that the send grant in the
 * store and the setting in the library agree. A temporary ConnectionSetup is made for each call,
 * so what lasts between calls is held by the window's store.
 */
#include "Quorl/Workspace/ConnectionSetup.hpp"

#include "tests/Workspace/AgentSocketSupport.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(AgentSpending, OnGrantsOffWithdrawsAndOnAgainMakesANewGrant) {
  testing::WorkspaceFixture fixture;
  // Switching on starts the listener; its socket stays in the test's folder.
  testing::RuntimeFolder runtime(fixture.folder / "run");
  auto window = fixture.startOnOneChat();
  WorkspaceStore& store = window->store();
  auto setting = [&] { return store.library().setting("agentSpending", false); };

  ConnectionSetup(*window).setAgentSpending(true);
  const auto first = store.agentSendGrant().get();
  ASSERT_TRUE(first);
  EXPECT_TRUE(setting());
  // Switching on while granted keeps the grant.
  ConnectionSetup(*window).setAgentSpending(true);
  // A grant is compared by value with the first one, which tells a kept grant from a replacement;
  // after off and on again the two must differ.
  EXPECT_EQ(store.agentSendGrant().get(), first);

  ConnectionSetup(*window).setAgentSpending(false);
  EXPECT_FALSE(store.agentSendGrant().get());
  EXPECT_FALSE(setting());

  ConnectionSetup(*window).setAgentSpending(true);
  ASSERT_TRUE(store.agentSendGrant().get());
  EXPECT_NE(store.agentSendGrant().get(), first);
}

TEST(AgentSpending, ALibraryInMemoryIsRefusedAndNothingIsWritten) {
  testing::WorkspaceFixture fixture;
  fixture.library = Library::open(std::nullopt);
  auto window = fixture.start();
  WorkspaceStore& store = window->store();
  EXPECT_EQ(testing::messageOf([&] { ConnectionSetup(*window).setAgentSpending(true); }),
            "Agent tools need a library on disk");
  EXPECT_FALSE(store.agentSendGrant().get());
  // Asks the table directly, because reading the setting with a default of false could not tell a
  // missing row from a stored false.
  EXPECT_TRUE(store.library().query("SELECT 1 FROM setting WHERE key='agentSpending'", {}).empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
