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
#include <updater_caller/detail/environment_block.h>
#include <updater_caller/detail/hand_back.h>
#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/held_installer.h>
#include <updater_caller/detail/helper.h>
#include <updater_caller/detail/install_scope.h>
#include <updater_caller/detail/names.h>
#include <updater_caller/detail/outcome.h>
#include <updater_caller/detail/sessions.h>
#include <updater_caller/detail/system.h>
#include <updater_caller/detail/text.h>
#include <updater_caller/detail/update_record.h>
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

// A public call's road, for ANSI paths.
typedef Started (*AnsiRoad)(const char* updater_path,
                            const char* installer_path,
                            const char* installer_sha256);

// A public call's road, and the record of the update it began
// (update_record.h): taken once the road answered, while the application
// still holds its mutex, so that the updater has changed nothing yet. A
// refusal is recorded where the call answers (Answer).
inline Started RecordedRoad(AnsiRoad road, const char* updater_path,
                            const char* installer_path,
                            const char* installer_sha256) {
  const Started started = road(updater_path, installer_path, installer_sha256);
  if (started.process != NULL)
    RecordUpdateBegun(installer_path);
  return started;
}

// A public call's UTF-16 form: `road` (its ANSI form's, recorded) with the
// ANSI forms (AnsiForm) of both paths. Null and the cause when a path is
// null or has no ANSI form.
inline Started WithAnsiForms(const wchar_t* updater_path,
                             const wchar_t* installer_path,
                             const char* installer_sha256, AnsiRoad road) {
  char updater[MAX_PATH];
  char installer[MAX_PATH];
  if (updater_path == NULL || installer_path == NULL)
    return {NULL, ERROR_INVALID_PARAMETER};
  DWORD error = AnsiForm(updater_path, updater);
  if (error == 0)
    error = AnsiForm(installer_path, installer);
  if (error != 0)
    return {NULL, error};
  return RecordedRoad(road, updater, installer, installer_sha256);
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
inline Started AskForHelper(const char* application, const char* updater_path,
                            const char* installer_path,
                            const unsigned char* digest, bool hand_back) {
  // With an id, no application the update starts runs on elevated
  // (HandBackIfAsked); without a watcher to start it again as the user,
  // nothing is asked.
  char hand_back_id[kHandBackIdLength + 1] = "";
  UniqueHandle watcher;
  if (hand_back) {
    if (!RandomHex(kHandBackIdSize, hand_back_id))
      return {NULL, ERROR_GEN_FAILURE};
    const Started left = LeaveWatcherBehind(application, hand_back_id);
    if (left.process == NULL)
      return left;
    watcher.Reset(left.process);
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
  info.hwnd = OwnForegroundWindow();
  info.lpVerb = "runas";
  info.lpFile = application;
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  BOOL asked = ShellExecuteExA(&info);
  DWORD error = asked ? 0 : GetLastError();
  if (asked && info.hProcess == NULL) {  // started, but nothing to hand back
    error = ERROR_INVALID_HANDLE;
    asked = FALSE;
  }
  // A refusal comes back as this call's own, so that the application runs
  // on, with nothing of the road left: the helper removed its copy, and
  // the watcher goes below.
  const DWORD refused = asked ? HelperVerdict(info.hProcess) : 0;
  if (refused != 0) {
    CloseHandle(info.hProcess);
    error = refused;
    asked = FALSE;
  }
  if (!asked && watcher.Valid())  // no update will come for it to wait for
    EndWatcher(watcher.Release(), hand_back_id, ERROR_CANCELLED);
  if (watcher.Valid())
    HandJobToWatcher(watcher.Get(), hand_back_id);
  watcher.Reset();  // it waits on its own
  return {asked ? info.hProcess : NULL, error};
}

// StartUpdaterElevated's road: the checks every road makes, the helper's
// request and the installer's digest, no application in another session
// (the helper's road is per-machine), then the prompt. An application the
// user did not elevate gets itself back as the user.
inline Started StartUpdaterElevatedRoad(const char* updater_path,
                                        const char* installer_path,
                                        const char* installer_sha256) {
  unsigned char bytes[kDigestSize];
  const unsigned char* given;
  char application[MAX_PATH];
  DWORD refused = CheckBeforeAnyRoad(installer_sha256, bytes, &given);
  if (refused == 0)
    refused =
        CheckHelperRequest(updater_path, installer_path, given, application);
  if (refused == 0)
    refused = CompareDigest(installer_path, given);
  if (refused == 0)
    refused = CheckNoOtherSessionRuns();
  if (refused != 0)
    return {NULL, refused};
  return AskForHelper(application, updater_path, installer_path, given,
                      /*hand_back=*/!IsElevated());
}

// The per-machine road of an application the user did not elevate: the
// updater tried directly unless a compatibility setting would keep it from
// being elevated, and where Windows answers that it must be, the helper
// asked for, one prompt, with the hand-back. `application`: MAX_PATH
// bytes, which CheckHelperRequest fills.
inline Started StartDirectlyElseThroughHelper(const char* updater_path,
                                              const char* installer_path,
                                              const unsigned char* given,
                                              char* application) {
  const Started started =
      LayerSetKeepsItUnelevated(updater_path)
          ? Started{NULL, kErrorElevationRequired}
          : StartUpdaterWith(updater_path, installer_path,
                             UnelevatedEnvironment(/*run_as_invoker=*/false));
  if (started.process != NULL || started.error != kErrorElevationRequired)
    return started;
  const DWORD refused =
      CheckHelperRequest(updater_path, installer_path, given, application);
  if (refused != 0)
    return {NULL, refused};
  return AskForHelper(application, updater_path, installer_path, given,
                      /*hand_back=*/true);
}

// StartUpdater's road, chosen by who may write the updater's folder (see
// updater_caller.h): per-user, directly under RunAsInvoker, holding the
// installer hashed; per-machine, once no other session runs the
// application, from an elevated application a checked copy, else directly
// where Windows lets it, or through the helper.
inline Started StartUpdaterRoad(const char* updater_path,
                                const char* installer_path,
                                const char* installer_sha256) {
  unsigned char bytes[kDigestSize];
  const unsigned char* given;
  DWORD refused = CheckBeforeAnyRoad(installer_sha256, bytes, &given);
  if (refused == 0 && !ApplicationBeside(updater_path))
    refused = kHelperExitNoApplication;
  // Hashed once, here, for every road, through a handle that shuts out
  // writers; the per-user road passes it on to the updater.
  UniqueFile held;
  if (refused == 0 && given != NULL)
    refused = HoldCheckedInstaller(installer_path, given, &held);
  if (refused != 0)
    return {NULL, refused};
  char application[MAX_PATH];
  const WriteAccess access = OwnExePath(application) == 0
                                 ? InstallAccess(updater_path, application)
                                 : kCannotTell;
  if (access != kNoWrite) {
    // An elevated application starts an updater directly only where its
    // user may change the install anyway: where that cannot be told, the
    // updater would run with the application's rights on the user's own
    // download, or be whatever stands there.
    if (access == kCannotTell && IsElevated())
      return {NULL, ERROR_ACCESS_DENIED};
    // The updater runs the installer by its path once the application
    // has exited: it holds the bytes compared until then.
    return StartUpdaterHolding(updater_path, installer_path, held.Release(),
                               UnelevatedEnvironment(/*run_as_invoker=*/true));
  }
  // The per-machine roads hold nothing past this point. Their installer
  // writes where every session's application runs from: none may run in
  // another session, which the updater would not wait for.
  held.Reset();
  refused = CheckNoOtherSessionRuns();
  if (refused != 0)
    return {NULL, refused};
  // Elevated already: the installer the user's other programs could still
  // change runs only as a checked copy, as on the helper's road.
  if (IsElevated())
    return StartUpdaterWithCheckedCopy(updater_path, installer_path, given,
                                       /*hand_back_id=*/"");
  return StartDirectlyElseThroughHelper(updater_path, installer_path, given,
                                        application);
}

// The first kit call's choice: which of the kit's roles this start of the
// application's exe plays. True with `*exit_code` when the process must
// end at once (see RunAsHelperIfAsked), false when it runs as the
// application.
inline bool ServeTheRoleAsked(int* exit_code) {
  RestoreCompatLayer();
  HelperRequest request;
  WatcherRequest watcher;
  switch (ParseCommandLine(GetCommandLineA(), &request, &watcher)) {
    case kApplication:
      // Only an application hands itself back: the helper and the watcher
      // answer to their command line alone.
      if (HandBackIfAsked(exit_code))
        return true;
      RemoveWatcherCopies();
      return false;
    case kMalformed:
      *exit_code = ERROR_BAD_ARGUMENTS;
      return true;
    case kHelper:
      *exit_code = ServeAsHelper(request);
      return true;
    case kWatcher:
      *exit_code = RunWatcher(watcher);
      return true;
  }
  return false;
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_APPLICATION_SIDE_H_
