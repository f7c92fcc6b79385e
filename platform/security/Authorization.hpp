// The stand-in for Authorization Services: obtaining the administrator right
// and running a tool as root with it. Backed by polkit's pkexec: the user is
// asked for an administrator's credentials by the desktop's polkit agent when
// the tool is started, and the tool runs as root under pkexec.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/FileHandle.hpp"

namespace platform::security {

using OSStatus = std::int32_t;

// The platform's Authorization Services status codes.
inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationInvalidSet = -60001;
inline constexpr OSStatus errAuthorizationInvalidRef = -60002;
inline constexpr OSStatus errAuthorizationInvalidTag = -60003;
inline constexpr OSStatus errAuthorizationInvalidPointer = -60004;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
inline constexpr OSStatus errAuthorizationInteractionNotAllowed = -60007;
inline constexpr OSStatus errAuthorizationInternal = -60008;
inline constexpr OSStatus errAuthorizationInvalidFlags = -60011;
inline constexpr OSStatus errAuthorizationToolExecuteFailure = -60031;
inline constexpr OSStatus errAuthorizationToolEnvironmentError = -60032;

using AuthorizationFlags = std::uint32_t;
inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1u << 0;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 1u << 1;
inline constexpr AuthorizationFlags kAuthorizationFlagPartialRights = 1u << 2;
inline constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 1u << 3;
inline constexpr AuthorizationFlags kAuthorizationFlagPreAuthorize = 1u << 4;
// Ours, for AuthorizationExecuteWithPrivileges only: pkexec runs the tool
// itself, with no launcher in between, so that polkit asks for the action
// whose "org.freedesktop.policykit.exec.path" annotation names the tool (and
// shows that action's message) instead of the generic one for a shell. pkexec
// then starts the tool in root's home folder, and the call returns as soon as
// pkexec is started: the dialog's answer comes as pkexec's exit status (126
// dismissed, 127 refused), which such a tool must never use itself.
inline constexpr AuthorizationFlags kAuthorizationFlagOwnPolkitAction = 1u << 16;
// pkexec's exit statuses when it did not run the tool: 126 only when polkit
// reported the authentication dialog dismissed; 127 when the caller was not
// authorised (also when no authentication agent could ask) or pkexec failed.
inline constexpr int kPkexecDismissedStatus = 126;
inline constexpr int kPkexecNotAuthorizedStatus = 127;

// The one right this system asks for: to run a tool as root.
inline constexpr const char* kAuthorizationRightExecute = "system.privilege.admin";

struct AuthorizationItem {
  std::string name;
  std::string value;  // for the execute right: the tool's path
  std::uint32_t flags = 0;
};
using AuthorizationRights = std::vector<AuthorizationItem>;

// An authorization session. Freed references are no longer valid.
class Authorization;
using AuthorizationRef = std::shared_ptr<Authorization>;

// Creates a session, optionally asking for `rights` at once (as CopyRights).
OSStatus AuthorizationCreate(const AuthorizationRights* rights, AuthorizationFlags flags,
                             AuthorizationRef* authorization);

// Records the rights on the session. Only the execute right is known;
// another name gives errAuthorizationDenied. With polkit the credentials are
// asked for when the tool is started (see below), so that the user sees one
// dialog, not two: granting here means "may ask at execution time".
OSStatus AuthorizationCopyRights(const AuthorizationRef& authorization,
                                 const AuthorizationRights& rights, AuthorizationFlags flags);

// Ends the session; later calls with it give errAuthorizationInvalidRef.
OSStatus AuthorizationFree(const AuthorizationRef& authorization, AuthorizationFlags flags);

// A tool started as root: its process (pkexec, which becomes the tool) and
// the communications pipe, connected to the tool's standard input and output.
struct PrivilegedProcess {
  pid_t processIdentifier = 0;
  std::shared_ptr<FileHandle> communicationsPipe;
};

// True when pkexec is found on the PATH.
bool executeWithPrivilegesAvailable();
// The pkexec that would be used: the first executable "pkexec" on the PATH.
std::optional<std::string> pkexecPath();

// Starts `pathToTool` with `arguments` as root in `workingDirectory` (none:
// the caller's). Returns once the user has answered the polkit dialog and the
// tool runs (0), or with errAuthorizationCanceled when the dialog was
// dismissed, errAuthorizationDenied when the right was refused (or no polkit
// agent could ask), errAuthorizationToolExecuteFailure when the tool is not
// an executable file or pkexec cannot be started. `options` is
// kAuthorizationFlagDefaults or kAuthorizationFlagOwnPolkitAction (then the
// tool's path must be absolute, and see there).
OSStatus AuthorizationExecuteWithPrivileges(const AuthorizationRef& authorization,
                                            const std::string& pathToTool,
                                            AuthorizationFlags options,
                                            const std::vector<std::string>& arguments,
                                            const std::optional<std::string>& workingDirectory,
                                            PrivilegedProcess* process);

}  // namespace platform::security
