// The diagnostic texts that the feedback paths send: the diagnostic log (a
// text that only grows: kernel mount messages, repair output, other drivers)
// and the set of disk-information texts that the disk controller fills, one
// per disk it records. Appends and reads of each are serialised, so no append
// is lost and no reader sees half an append. Safe from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace app::disks {

namespace diagnostics {

// Appends `text` at the end of the diagnostic log.
void appendToDiagnosticLog(std::string_view text);
// The whole diagnostic log as it is now.
std::string diagnosticLog();

// Adds a text to the disk-information set (a text already there stays once).
void insertDiskInfo(std::string text);
// The disk-information texts, in the set's order (sorted).
std::set<std::string> disksInfo();

}  // namespace diagnostics

}  // namespace app::disks
