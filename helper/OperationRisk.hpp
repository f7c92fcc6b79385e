// How much an operation of HelperToolProtocol can do, which decides the
// polkit action a caller who is not root needs for it.
#pragma once

#include <string_view>

namespace helper {

enum class OperationRisk {
  ReadState,     // reads the helper's or the driver's state, changes nothing
  ChangeSystem,  // changes disks, mounts, the driver or files, or runs a program
};

// The risk of the operation with this selector; ChangeSystem for a selector
// it does not know.
OperationRisk riskOfOperation(std::string_view selector);

}  // namespace helper
