// Tells the user that the helper was not allowed to do what was asked
// (polkit said no, or the password prompt was cancelled). Nothing is
// remembered: the next request that needs the helper asks again.
#pragma once

namespace ui {

// Shows the alert, modal. Main thread.
void tellNotAuthorized();

// The same for the driver's state asked for at start-up, which loads the
// driver's kernel module when it is missing: what holds then (the disks are
// listed; NTFS volumes cannot be mounted while the module is missing), with
// the driver's help page a button away. Modal, main thread.
void tellDriverNotAuthorized();

}  // namespace ui
