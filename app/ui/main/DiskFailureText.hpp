// What an alert says about a failed disk request (mount, unmount, rename):
// one sentence the user can act on, chosen by the failure's status, while
// the service's own text (a label tool's usage lines, say) goes to the
// console and behind the alert's details, never into the message.
#pragma once

#include <string>

#include "app/disks/DiskDisenterError.hpp"

namespace ui {

// One localised sentence for `error`.
std::string failureSentence(const app::disks::DiskDisenterError& error);

// The status text and the service's own text, for the alert's details;
// empty when there is nothing beyond the sentence.
std::string failureDetails(const app::disks::DiskDisenterError& error);

}  // namespace ui
