
// The application's side of an update: the roads of StartUpdater and
// StartUpdaterElevated, and what every one of them checks first. The
// updater is started directly where the install is per-user (under
// RunAsInvoker, holding the installer it hashed: held_installer.h) or
// where Windows lets it; an elevated application runs it from a checked
// copy as the helper does (helper.h); else the application asks, through
// one prompt, for its own exe to run elevated as the helper, and leaves
// the watcher behind that brings it back unelevated after the update
// (hand_back.h).
#ifndef UPDATER_CALLER_DETAIL_APPLICATION_SIDE_H_
#define UPDATER_CALLER_DETAIL_APPLICATION_SIDE_H_

#include <windows.h>
#include <shellapi.h>

#include <string.h>

#include <updater_caller/codes.h>
#include <updater_caller/detail/command_line.h>
#include <updater_caller/detail/digest.h>
#include <updater_caller/detail/hand_back.h>
#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/held_installer.h>
#include <updater_caller/detail/helper.h>
#include <updater_caller/detail/install_scope.h>
#include <updater_caller/detail/names.h>
#include <updater_caller/detail/system.h>
#include <updater_caller/detail/text.h>
#include <updater_caller/detail/updater_start.h>

namespace updater_caller {
namespace internal {

// How long the application waits for the helper's verdict. The helper
// ends once it has started the updater or refused, which takes a copy of
// the installer and its checks, not the update.
const DWORD kHelperVerdictWaitMs = 5 * 60 * 1000;

// The helper's verdict: 0 once it has started the updater (or while it
// still works past the wait, when the caller may wait on its handle),
// else its exit code, the cause of its refusal.
inline DWORD HelperVerdict(HANDLE helper) {
  DWORD code = 0;
  if (WaitForSingleObject(helper, kHelperVerdictWaitMs) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(helper, &code))
    return 0;
  return code;
}

// What the public calls check before they choose a road: the digest the
// application passed reads (into `bytes`, `*given` pointing at them, or
// null for none), and the updater's probe of "Zelvaro" will see this
// running application (the name is a mutex, or free). 0, or why not:
// ERROR_INVALID_PARAMETER or kErrorRunningNameTaken.
inline DWORD CheckBeforeAnyRoad(const char* installer_sha256,
                                unsigned char* bytes,
                                const unsigned char** given) {
  if (!ReadGivenDigest(installer_sha256, bytes, given))
    return ERROR_INVALID_PARAMETER;
  const UniqueHandle probe(CreateMutexA(/*lpMutexAttributes=*/NULL,
                                        /*bInitialOwner=*/FALSE,
                                        kRunningMutexName));
  return probe.Valid() ? 0 : kErrorRunningNameTaken;
}

// A public call's ANSI form.
typedef HANDLE (*AnsiCall)(const char* updater_path, const char* installer_path,
                           const char* installer_sha256);

// A public call's UTF-16 form: `start` (its ANSI form) with the ANSI
// forms (AnsiForm) of both paths. Null, with the cause in GetLastError(),
// when a path is null or has no ANSI form.
inline HANDLE WithAnsiForms(const wchar_t* updater_path,
                            const wchar_t* installer_path,
                            const char* installer_sha256, AnsiCall start) {
  char updater[MAX_PATH];
  char installer[MAX_PATH];
  if (updater_path == NULL || installer_path == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  if (!AnsiForm(updater_path, updater) || !AnsiForm(installer_path, installer))
    return NULL;
  return start(updater, installer, installer_sha256);
}

// 0 if the helper may be asked to start `updater_path` with
// `installer_path` and the digest `given`, else why not: a path that
// cannot travel on its line, not the per-machine updater beside this
// process's exe (ERROR_ACCESS_DENIED), no "zvr.exe" beside it, or no
// digest. Fills `application` (MAX_PATH bytes) with this process's exe.
inline DWORD CheckHelperRequest(const char* updater_path,
                                const char* installer_path,
                                const unsigned char* given, char* application) {
  DWORD error = CheckHelperPath(updater_path);
  if (error == 0)
    error = CheckHelperPath(installer_path);
  if (error != 0)
    return error;
  char updater[MAX_PATH];
  if (!IsOurPerMachineUpdater(updater_path, application, updater))
    return ERROR_ACCESS_DENIED;
  if (!ApplicationBeside(updater))
    return kHelperExitNoApplication;
  // Nothing but the digest ties the prompt to the update the application
  // verified: an unsigned application's signer check passes anything, and
  // a signed one's passes any installer its signer ever signed, its own
  // exe included.
  return given == NULL ? kHelperExitNoDigest : 0;
}

// Asks for the helper: the prompt for `application` (this process's exe)
// with the helper's line for `updater_path`, `installer_path` and
// `digest`; `hand_back`: leave the watcher behind and send its id, as for
// an application the user did not elevate.
//
// Needs: the request checked (CheckHelperRequest) and the installer's
// digest compared (CompareDigest). Leaves: as StartUpdaterElevated.
inline HANDLE AskForHelper(const char* application, const char* updater_path,
                           const char* installer_path,
                           const unsigned char* digest, bool hand_back) {
  // With an id, no application the update starts runs on elevated
  // (HandBackIfAsked); without a watcher to start it again as the user,
  // nothing is asked.
  char hand_back_id[kHandBackIdLength + 1] = "";
  UniqueHandle watcher;
  if (hand_back) {
    if (!RandomHex(kHandBackIdSize, hand_back_id)) {
      SetLastError(ERROR_GEN_FAILURE);
      return NULL;
    }
    watcher.Reset(LeaveWatcherBehind(application, hand_back_id));
    if (!watcher.Valid())
      return NULL;
  }

  char parameters[kMaxHelperParameters];
  FormatHelperParameters(updater_path, installer_path, digest, hand_back_id,
                         parameters);
  SHELLEXECUTEINFOA info;
  memset(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  // The helper's handle back; errors as a result, not a box; done before
  // the call returns, since the application exits soon after.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = "runas";
  info.lpFile = application;
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  BOOL asked = ShellExecuteExA(&info);
  if (asked && info.hProcess == NULL) {  // started, but nothing to hand back
    SetLastError(ERROR_INVALID_HANDLE);
    asked = FALSE;
  }
  // A refusal comes back as this call's own, so that the application runs
  // on, with nothing of the road left: the helper removed its copy, and
  // the watcher goes below.
  const DWORD refused = asked ? HelperVerdict(info.hProcess) : 0;
  if (refused != 0) {
    CloseHandle(info.hProcess);
    SetLastError(refused);
    asked = FALSE;
  }
  if (!asked && watcher.Valid())  // no update will come for it to wait for
    EndWatcher(watcher.Release(), hand_back_id, ERROR_CANCELLED);
  if (watcher.Valid())
    HandJobToWatcher(watcher.Get(), hand_back_id);
  const DWORD error = GetLastError();
  watcher.Reset();  // it waits on its own
  SetLastError(error);
  return asked ? info.hProcess : NULL;
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_APPLICATION_SIDE_H_
