// Tells the user that the helper was not allowed to do what was asked
// (polkit said no, or the password prompt was cancelled). Nothing is
// remembered: the next request that needs the helper asks again.
#pragma once

namespace ui {

// Shows the alert, modal. Main thread.
void tellNotAuthorized();

}  // namespace ui
