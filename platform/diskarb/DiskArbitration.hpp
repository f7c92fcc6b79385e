// Disk arbitration on Linux: sessions, disk objects, descriptions,
// notifications, requests and approval, the stand-in for the platform's
// DiskArbitration framework, backed by udisks2 over the system D-Bus.
// Include this header for the whole API.
#pragma once

#include "platform/diskarb/Disk.hpp"
#include "platform/diskarb/Dissenter.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/PartitionName.hpp"
#include "platform/diskarb/Return.hpp"
#include "platform/diskarb/Session.hpp"
#include "platform/diskarb/Workspace.hpp"
