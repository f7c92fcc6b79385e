// The three driver guidance screens.
#pragma once

#include "app/ui/guidance/TApproveKextViewController.hpp"
#include "app/ui/guidance/TRecoveryModeViewController.hpp"
#include "app/ui/guidance/TRestartViewController.hpp"
