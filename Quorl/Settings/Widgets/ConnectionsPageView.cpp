/*
 * Assembles the page's sections in display order and ties two of them to values in the workspace
 * store. A click on the agents switch asks for a change of the grant, then the switch is set again
 * from the store. The cloud section is made early to hold its place, and filled once when a
 * replica is found, either during construction or on a later change.
 */
#include "Quorl/Settings/Widgets/ConnectionsPageView.hpp"

#include "Quorl/Settings/Widgets/APIKeyFieldView.hpp"
#include "Quorl/Settings/Widgets/CloudSetupView.hpp"
#include "Quorl/Settings/Widgets/EndpointSettingsView.hpp"
#include "Quorl/Settings/Widgets/MCPSettingsView.hpp"
#include "Quorl/Settings/Widgets/SettingsPanels.hpp"
#include "Quorl/Workspace/CloudReplicaBinding.hpp"
#include "Quorl/Workspace/ConnectionSetup.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "QuorlCore/Replica/CloudServerSettings.hpp"

#include <QCheckBox>
#include <QLabel>

#include <exception>

namespace quorl {

ConnectionsPageView::ConnectionsPageView(Workspace& m, QWidget* parent)
    : SettingsForm(parent), m_(m) {
  WorkspaceStore& store = m_.store();

  // Kept first on the page; empty and hidden until a replica is bound.
  cloud_ = addSection(qText(CloudSetupContent::header));
  cloud_->hide();
  openRouter_ = addSection(QStringLiteral("OpenRouter"));
  // The key field needs the concrete OpenRouter transport. With another transport the cast gives
  // null, keyField_ stays null and a line of text takes its place.
  if (auto* router = dynamic_cast<OpenRouter*>(&store.transport())) {
    keyField_ = new APIKeyFieldView(*router);
    openRouter_->addWidget(keyField_);
  } else {
    auto* text = new QLabel(QStringLiteral("Using a test connection."));
    text->setTextFormat(Qt::PlainText);
    openRouter_->addWidget(text);
  }

  endpoints_ = new EndpointSettingsView(m_);
  addWidget(endpoints_);
  addWidget(new MCPSettingsView(m_));

  agents_ = addSection(QStringLiteral("Coding agents"));
  agentsSwitch_ = new QCheckBox;
  agentsSwitch_->setAccessibleName(QString::fromUtf8(agentsToggle));
  agents_->addRow(QString::fromUtf8(agentsToggle), agentsSwitch_);
  agents_->setFooter(QStringLiteral(
      "Lets agents send prompts and list the tools available to those prompts while Quorl is "
      "open. Agents can read and tag visible chats with this setting off."));
  // clicked comes only from the user, unlike toggled, so setting the switch in showGrant() can't
  // start another change.
  connect(agentsSwitch_, &QCheckBox::clicked, this, [this](bool on) {
    try {
      ConnectionSetup(m_).setAgentSpending(on);
    } catch (const std::exception& failure) {
      m_.showNotice(failure.what());
    }
    // The click has already flipped the switch. If turning it on throws while no grant is stored,
    // the notice appears and this call switches it off again.
    showGrant();
  });
  grantWatch_ = store.agentSendGrant().changed.connect([this](const auto&) { showGrant(); });
  showGrant();

  // Runs once below for a replica that is already there, and again on each change for one that
  // arrives later. Without standard defaults the server stays null, so the section shows only its
  // status part.
  const auto bindCloud = [this] {
    WorkspaceStore& bound = m_.store();
    const std::shared_ptr<CloudReplica>& replica = bound.cloud().get();
    if (!replica) return;
    std::shared_ptr<CloudServerSettings> server;
    if (bound.standardDefaults()) {
      server = std::make_shared<CloudServerSettings>(bound.standardDefaults(), bound.keychain());
    }
    showCloud(bindCloudReplica(replica), std::move(server));
  };
  cloudWatch_ = store.cloud().changed.connect([bindCloud](const auto&) { bindCloud(); });
  bindCloud();
}

void ConnectionsPageView::showCloud(CloudBinding binding,
                                    std::shared_ptr<CloudServerSettings> server) {
  // Only the first binding fills the section; later calls return here, so its widgets aren't added
  // twice.
  if (cloudSetup_) return;
  cloudSetup_ =
      fillCloudSection(*cloud_, std::move(binding), std::move(server), settingsPanels(m_, this));
  cloud_->show();
}

// The switch shows the store, whatever the last click asked for.
void ConnectionsPageView::showGrant() {
  // Keeps setChecked() from emitting toggled while the switch is brought in line with the store.
  const QSignalBlocker quiet(agentsSwitch_);
  agentsSwitch_->setChecked(m_.store().agentSendGrant().get().has_value());
}

} // namespace quorl
