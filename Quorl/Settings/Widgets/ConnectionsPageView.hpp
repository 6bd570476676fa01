#pragma once

// The Connections page of the settings window: the OpenRouter key, the custom endpoints, the tool
// servers and the switch that lets coding agents send prompts. The switch always shows the store's
// send grant; a failure to change it goes to the window's notice line.

#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "QuorlCore/Platform/Signal.hpp"

class QCheckBox;

namespace quorl {

class Workspace;
class APIKeyFieldView;
class EndpointSettingsView;

class ConnectionsPageView : public SettingsForm {
 public:
  static constexpr const char* agentsToggle = "Allow agents to send prompts through Quorl";

  explicit ConnectionsPageView(Workspace& m, QWidget* parent = nullptr);

  SettingsSection* openRouterSection() const { return openRouter_; }
  // The key field; none on a test connection.
  APIKeyFieldView* keyField() const { return keyField_; }
  EndpointSettingsView* endpoints() const { return endpoints_; }
  SettingsSection* agentsSection() const { return agents_; }
  QCheckBox* agentsSwitch() const { return agentsSwitch_; }

 private:
  void showGrant();

  Workspace& m_;
  SettingsSection* openRouter_ = nullptr;
  APIKeyFieldView* keyField_ = nullptr;
  EndpointSettingsView* endpoints_ = nullptr;
  SettingsSection* agents_ = nullptr;
  QCheckBox* agentsSwitch_ = nullptr;
  ScopedConnection grantWatch_;
};

} // namespace quorl
