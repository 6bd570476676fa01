#pragma once

// The "Reserved inspector width" control: whole points from 200 to 380 in steps of 10, shown
// with " pt" after the number.

class QSpinBox;

namespace quorl {

QSpinBox* makeInspectorWidthStepper(double width);

} // namespace quorl
