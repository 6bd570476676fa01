#pragma once

// The Connections page of the settings window: the OpenRouter key, the custom endpoints, the tool
// servers and the switch that lets coding agents send prompts. The switch always shows the store's
// send grant; a failure to change it goes to the window's notice line. The iCloud section comes
// first, once the store holds the library's replica (or a test binds one with `showCloud`).

#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "Quorl/Workspace/CloudSetup.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <memory>

class QCheckBox;

namespace quorl {

class Workspace;
class APIKeyFieldView;
class CloudServerSettings;
class CloudSetupView;
class EndpointSettingsView;

class ConnectionsPageView : public SettingsForm {
 public:
  static constexpr const char* agentsToggle = "Allow agents to send prompts through Quorl";

  explicit ConnectionsPageView(Workspace& m, QWidget* parent = nullptr);

  // Shows the "iCloud" section first on the page, for the store's replica and this computer's
  // sync server. Without it the page has no such section.
  void showCloud(CloudBinding binding, std::shared_ptr<CloudServerSettings> server);
  SettingsSection* cloudSection() const { return cloud_; }
  CloudSetupView* cloudSetup() const { return cloudSetup_; }
  SettingsSection* openRouterSection() const { return openRouter_; }
  // The key field; none on a test connection.
  APIKeyFieldView* keyField() const { return keyField_; }
  EndpointSettingsView* endpoints() const { return endpoints_; }
  SettingsSection* agentsSection() const { return agents_; }
  QCheckBox* agentsSwitch() const { return agentsSwitch_; }

 private:
  void showGrant();

  Workspace& m_;
  SettingsSection* cloud_ = nullptr;
  CloudSetupView* cloudSetup_ = nullptr;
  SettingsSection* openRouter_ = nullptr;
  APIKeyFieldView* keyField_ = nullptr;
  EndpointSettingsView* endpoints_ = nullptr;
  SettingsSection* agents_ = nullptr;
  QCheckBox* agentsSwitch_ = nullptr;
  ScopedConnection grantWatch_;
  ScopedConnection cloudWatch_;
};

} // namespace quorl
