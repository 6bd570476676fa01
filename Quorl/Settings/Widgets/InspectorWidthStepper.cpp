/*
 * Makes a spin box without a parent, which the caller has to place in a layout or delete.
 */
#include "Quorl/Settings/Widgets/InspectorWidthStepper.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/GeneralSettings.hpp"

#include <QSpinBox>

namespace quorl {

QSpinBox* makeInspectorWidthStepper(double width) {
  auto* stepper = new QSpinBox;
  stepper->setObjectName("inspectorWidth");
  // Must come before setValue: a new QSpinBox allows 0 to 99 and would cut 300 down to 99.
  stepper->setRange(200, 380);
  stepper->setSingleStep(10);
  stepper->setSuffix(" pt");
  stepper->setFont(Appearance::interfaceFont(13));
  stepper->setValue(inspectorWidthValue(width));
  return stepper;
}

} // namespace quorl
