#include "Quorl/Settings/EndpointSettings.hpp"

#include "Quorl/Workspace/ConnectionSetup.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;

const std::string idX = "11111111-1111-4111-8111-111111111111";
const std::string idY = "22222222-2222-4222-8222-222222222222";

class EndpointSettingsTest : public ::testing::Test {
 protected:
  MemoryKeychain& keys() { return dynamic_cast<MemoryKeychain&>(*window->store().keychain()); }
  std::string storedKey(const ChatConnection& c) {
    const auto item =
        keys().peek(ConnectionSettings::keychain(c, window->store().endpointKeyService(),
                                                 window->store().keychain())
                        .item());
    return item ? item->value : std::string();
  }
  std::vector<ChatConnection> stored() {
    return window->store().library().setting("connections", std::vector<ChatConnection>{});
  }
  // Saves through the editor as a user would, failing the test when the save is refused.
  ChatConnection add(std::string name, std::string address, std::string key = {}) {
    settings.addEndpoint();
    EndpointEditor editor(*window, *settings.editing(), settings.key());
    editor.name = std::move(name);
    editor.setAddress(std::move(address));
    editor.key = std::move(key);
    EXPECT_TRUE(editor.save()) << editor.error();
    settings.closeEditor();
    return stored().back();
  }

  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  EndpointSettings settings{*window};
};

TEST_F(EndpointSettingsTest, RowsListLiveEndpointsWithTheirFetchState) {
  const Calendar calendar("en_US", "UTC");
  const std::vector<ChatConnection> connections = {
      {idX, "Box", "http://127.0.0.1:8080/v1", std::nullopt},
      {idY, "Gone", "http://127.0.0.1:9090/v1", true}};
  const auto rows = EndpointSettings::rows(connections, {{idX, Date{0}}, {idY, Date{0}}},
                                           {{idX, "HTTP 500"}}, {idX}, calendar);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].endpoint.name, "Box");
  EXPECT_EQ(rows[0].address, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(rows[0].updated, "Models updated " + calendar.format(Date{0}, "yMMMdjmm"));
  EXPECT_THAT(*rows[0].updated, ::testing::StartsWith("Models updated Jan 1, 2001"));
  EXPECT_EQ(rows[0].failure, "HTTP 500");
  EXPECT_TRUE(rows[0].loading);
  EXPECT_EQ(rows[0].menuName, "Options for Box");

  const auto quiet = EndpointSettings::rows(connections, {}, {}, {}, calendar);
  EXPECT_EQ(quiet[0].updated, std::nullopt);
  EXPECT_EQ(quiet[0].failure, std::nullopt);
  EXPECT_FALSE(quiet[0].loading);
}

TEST_F(EndpointSettingsTest, ANewEndpointPointsAtPort8080OfThisMachine) {
  settings.addEndpoint();
  ASSERT_TRUE(settings.editing());
  EXPECT_TRUE(isUUID(settings.editing()->id));
  EXPECT_EQ(settings.editing()->baseURL, "http://127.0.0.1:8080/v1");
  EndpointEditor editor(*window, *settings.editing(), settings.key());
  EXPECT_EQ(editor.title(), "Add endpoint");
  editor.name = "Local";
  ASSERT_TRUE(editor.save()) << editor.error();
  EXPECT_EQ(stored().back().baseURL, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(EndpointEditor(*window, stored().back(), "").title(), "Edit endpoint");
}

TEST_F(EndpointSettingsTest, BadInputIsRefusedWithItsSentenceAndNothingWritten) {
  add("Taken", "https://taken.example/v1");
  const auto before = stored();
  const std::size_t keyWrites = keys().writes();
  struct Case {
    std::string name, address, key, expected;
  };
  const std::string unparsed = "Enter an HTTP or HTTPS API base URL, including its API path.";
  const std::string invalid = "Invalid endpoint address or ID.";
  const std::string unique = "Choose a unique connection name.";
  for (const Case& c : std::vector<Case>{
           {"A", "", "", unparsed},
           {"A", "localhost:8080/v1 with spaces", "", unparsed},
           {"A", "ftp://files.example/v1", "", invalid},
           {"A", "file:///etc/passwd", "", invalid},
           {"A", "https://user:secret@host.example/v1", "sk-1", invalid},
           {"A", "https://host.example/v1?token=1", "", invalid},
           {"A", "https://host.example/" + std::string(10 * 1024, 'p'), "",
            "Enter an API base URL of at most 2,048 characters."},
           {" \n", "https://host.example/v1", "", unique},
           {"openROUTER", "https://host.example/v1", "", unique},
           {" taken ", "https://host.example/v1", "", unique},
           {"A", "http://203.0.113.9/v1", "sk-plain",
            "This address uses plain http, which would send the key unencrypted. Use an https "
            "address, or leave the key empty."},
       }) {
    SCOPED_TRACE(c.address.substr(0, 60));
    settings.addEndpoint();
    EndpointEditor editor(*window, *settings.editing(), settings.key());
    editor.name = c.name;
    editor.setAddress(c.address);
    editor.key = c.key;
    EXPECT_FALSE(editor.save());
    EXPECT_EQ(editor.error(), c.expected);
    // What was typed stays for the user to correct.
    EXPECT_EQ(editor.name, c.name);
    EXPECT_EQ(editor.address(), c.address);
    EXPECT_EQ(editor.key, c.key);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(keys().writes(), keyWrites);
    settings.closeEditor();
  }
}

TEST_F(EndpointSettingsTest, NameAddressAndKeyAreSavedTrimmedAndTheKeyOnlyInTheKeyring) {
  const ChatConnection saved = add("  Box\n", "\t https://box.example/v1 \n", "  sk-box-key \n");
  EXPECT_EQ(saved.name, "Box");
  EXPECT_EQ(saved.baseURL, "https://box.example/v1");
  EXPECT_EQ(storedKey(saved), "sk-box-key");
  EXPECT_EQ(window->store().connections().get(), stored());
  // Neither the library nor the preferences hold the key.
  for (const SQLRow& row : window->store().library().query("SELECT key, value FROM setting", {})) {
    if (row[1]) {
      EXPECT_EQ(row[1]->find("sk-box-key"), std::string::npos) << *row[0];
    }
  }
  for (const auto& file : std::filesystem::recursive_directory_iterator(fixture.folder.path())) {
    if (!file.is_regular_file() || file.path().extension() != ".json") continue;
    std::ifstream in(file.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("sk-box-key"), std::string::npos) << file.path();
  }
}

TEST_F(EndpointSettingsTest, EditingPrefillsTheKeyAndAnAddressChangeAsksForItAgain) {
  const ChatConnection box = add("Box", "https://box.example/v1", "sk-box");
  settings.edit(box);
  EXPECT_EQ(settings.key(), "sk-box");
  {
    EndpointEditor editor(*window, *settings.editing(), settings.key());
    editor.name = "Box two";
    ASSERT_TRUE(editor.save());
  }
  settings.closeEditor();
  EXPECT_EQ(settings.key(), "");
  EXPECT_EQ(storedKey(stored().back()), "sk-box");

  settings.edit(stored().back());
  EndpointEditor editor(*window, *settings.editing(), settings.key());
  editor.setAddress(editor.address()); // typed over with the same text
  EXPECT_EQ(editor.key, "");
  editor.setAddress("https://other.example/v1");
  ASSERT_TRUE(editor.save());
  EXPECT_EQ(storedKey(box), "");
  EXPECT_EQ(storedKey(stored().back()), "");
}

TEST_F(EndpointSettingsTest, AKeyThatCannotBeReadKeepsTheEditorClosed) {
  const ChatConnection box = add("Box", "https://box.example/v1", "sk-box");
  keys().fail(MemoryKeychain::Operation::find, KeychainStatus::failure("Keychain: Locked."));
  settings.edit(box);
  EXPECT_FALSE(settings.editing());
  EXPECT_EQ(settings.error(), "Keychain: Locked.");
}

TEST_F(EndpointSettingsTest, RemovingHidesTheRowDeletesTheKeyAndKeepsTheName) {
  const ChatConnection box = add("Box", "https://box.example/v1", "sk-box");
  const ChatConnection other = add("Other", "https://other.example/v1");
  WorkspaceStore& store = window->store();
  store.setEndpointErrors({{box.id, "HTTP 500"}});
  store.setEndpointDates({{box.id, Date{5}}});
  store.library().set("catalogDate." + box.id, Date{5});

  settings.askRemoval(box);
  EXPECT_EQ(settings.removalTitle(), "Remove Box?");
  settings.confirmRemoval();
  EXPECT_FALSE(settings.deleting());
  EXPECT_EQ(settings.error(), "");
  std::vector<std::string> listed;
  for (const EndpointRow& row : settings.rows()) listed.push_back(row.endpoint.name);
  EXPECT_THAT(listed, ElementsAre("Other"));
  ASSERT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored()[0].removed, true);
  EXPECT_EQ(displayName(store.connections().get(), box.id), "Box");
  EXPECT_EQ(storedKey(box), "");
  EXPECT_FALSE(store.endpointErrors().get().contains(box.id));
  EXPECT_FALSE(store.endpointDates().get().contains(box.id));
  EXPECT_FALSE(store.discovery().loads().contains(CatalogSource::connection(box.id)));
  // A name freed by a removal may be taken again.
  add("box", "https://third.example/v1");
  (void)other;
}

TEST_F(EndpointSettingsTest, ASaveRemovesTheOldFailureTextAtOnce) {
  const ChatConnection box = add("Box", "https://box.example/v1");
  window->store().setEndpointErrors({{box.id, "HTTP 500"}});
  settings.edit(box);
  EndpointEditor editor(*window, *settings.editing(), settings.key());
  ASSERT_TRUE(editor.save());
  EXPECT_FALSE(window->store().endpointErrors().get().contains(box.id));
}

TEST(EndpointDefinitions, SurviveReopeningTheLibrary) {
  testing::WorkspaceFixture fixture;
  const auto path = fixture.folder / "library.sqlite3";
  std::string id;
  {
    std::shared_ptr<Workspace> window = fixture.startOnOneChat();
    EndpointSettings settings(*window);
    settings.addEndpoint();
    EndpointEditor editor(*window, *settings.editing(), "");
    editor.name = "Box";
    editor.setAddress("https://box.example/v1");
    ASSERT_TRUE(editor.save()) << editor.error();
    id = settings.editing()->id;
  }
  fixture.scheduler.runUntilIdle();
  const auto reopened = Library::open(path);
  const std::vector<ChatConnection> connections = StoredCatalog::read(*reopened).connections;
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0], (ChatConnection{id, "Box", "https://box.example/v1", std::nullopt}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
