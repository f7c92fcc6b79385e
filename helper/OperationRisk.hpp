// How much an operation of HelperToolProtocol can do, which decides the
// polkit action a caller who is not root needs for it.
#pragma once

#include <functional>
#include <string_view>

namespace helper {

enum class OperationRisk {
  ReadState,     // reads the helper's or the driver's state, changes nothing
  ChangeSystem,  // changes disks, mounts, the driver or files, or runs a program
};

// The risk of the operation with this selector; ChangeSystem for a selector
// it does not know.
OperationRisk riskOfOperation(std::string_view selector);

// The risk of what the operation would do now. Loading the driver's module
// changes nothing while the kernel already offers the driver's file system
// (loaded, or built in), so it is then read-state: the answer is the state
// as it is. `driverAvailable` is asked only for the load operations.
OperationRisk riskOfOperation(std::string_view selector,
                              const std::function<bool()>& driverAvailable);

// Whether the selector is one of the operations that load the driver's module.
bool loadsDriver(std::string_view selector);

}  // namespace helper
