// The codes the public calls answer with, besides Windows's own errors:
// the helper's exit codes, which an elevated application's StartUpdater
// leaves in GetLastError() too, and the calls' own. Bit 29 marks them as
// the kit's own, apart from Windows's errors.
#ifndef UPDATER_CALLER_CODES_H_
#define UPDATER_CALLER_CODES_H_

#include <windows.h>

namespace updater_caller {

// ERROR_ELEVATION_REQUIRED, which some Windows headers (MinGW-w64's among
// them) do not name.
const DWORD kErrorElevationRequired = 740;

// The helper's exit codes besides 0 (the updater started), the Windows
// error of a failed start of the updater, and ERROR_BAD_ARGUMENTS for a
// malformed helper command line; an elevated application's StartUpdater
// leaves the same codes in GetLastError(). Each starts nothing. Bit 29
// marks them as the kit's own, apart from Windows's errors.
//   the updater named is not the updater.exe beside the application's own
//   exe, or the unelevated user could change it or its folder:
const DWORD kHelperExitNotOurUpdater = 0x20000001;
//   the installer could not be copied to a fresh protected folder:
const DWORD kHelperExitStagingFailed = 0x20000002;
//   the copy's SHA-256 is not the one the application took:
const DWORD kHelperExitDigestMismatch = 0x20000003;
//   the application is signed, and the copy is not validly signed by the
//   same signer (or the application's own signature does not verify, or
//   the copy's certificate table holds anything beyond its one signature
//   and the zero padding to 8 bytes):
const DWORD kHelperExitSignerMismatch = 0x20000004;
//   the updater's restart, elevated in a job, found its update's job
//   gone (its watcher was ended early): it exits without running, rather
//   than run with rights the user did not give it (detail/hand_back.h):
const DWORD kHandBackFailed = 0x20000005;
//   the updater's folder holds no "zvr.exe" for it to restart: started by
//   bare name, one would be looked for elsewhere:
const DWORD kHelperExitNoApplication = 0x20000006;
//   an elevated start was asked without the installer's SHA-256: nothing
//   else binds the prompt to the update the application verified:
const DWORD kHelperExitNoDigest = 0x20000008;
//   the application's exe carries a version resource, and the copy's
//   fixed product version is lower, or it carries none (an older
//   installer of the same signer, its uninstaller, another product):
const DWORD kHelperExitDowngrade = 0x20000009;

// StartUpdater's and StartUpdaterElevated's own code, never the helper's:
// the name "Zelvaro" is held by an object that is not a mutex (or by one
// this process may not open), so the updater's probe would not find the
// application running and would not wait for it.
const DWORD kErrorRunningNameTaken = 0x20000007;

// StartUpdater's and StartUpdaterElevated's own code, never the helper's:
// on a per-machine install, the application runs in another session (as
// another user's on a terminal server, or the same user's logged on
// twice), or another program holds its name "Zelvaro" there. The updater
// waits only for the application of its own session, so the installer
// would overwrite files the other one still has open (detail/sessions.h).
const DWORD kErrorRunningInAnotherSession = 0x2000000A;

// What TakeUpdateOutcome tells the application of the update its last
// start call began (see updater_caller.h).
enum UpdateState {
  kNoUpdate,            // none began since the last call, or none can be told
  kUpdateInstalled,     // the application's exe is the installer's version
  kUpdateNotInstalled,  // the updater ran; the application is unchanged
  kUpdateRefused,       // the start call refused: `code` says why
};
struct UpdateOutcome {
  UpdateState state;
  DWORD code;  // kUpdateRefused's: the call's error, else 0
};

}  // namespace updater_caller

#endif  // UPDATER_CALLER_CODES_H_
