// For the application that ships updater.exe: how to start it so that it
// acts, and how to hold the mutex that tells it the application still runs.
// Plain Win32, header only; paths as UTF-16 or ANSI. The application links
// the CMake target updater::caller (find_package(updater_caller 3
// REQUIRED), or add_subdirectory of caller/), which brings shell32 and
// advapi32, and includes <updater_caller/updater_caller.h> in one source
// file. wintrust, crypt32 and wtsapi32 are loaded from the system folder,
// never linked. The routines behind the calls live in detail/.
//
//   int WINAPI WinMain(...) {
//     int kit_exit_code;
//     if (updater_caller::RunAsHelperIfAsked(&kit_exit_code))
//       return kit_exit_code;              // first thing: see below
//     HANDLE running = updater_caller::HoldRunningMutex();
//     const updater_caller::UpdateOutcome last =
//         updater_caller::TakeUpdateOutcome();  // what the last update did
//     ...                                  // the application's life
//     HANDLE updater = updater_caller::StartUpdater(
//         L"C:\\Program Files\\Zelvaro\\updater.exe", downloaded_installer,
//         manifest_sha256);                // as its update manifest says
//     if (updater != NULL) {               // the update goes on: exit
//       CloseHandle(updater);
//       CloseHandle(running);              // or simply exit: the system
//       return 0;                          // releases it with the process
//     }
//     ...                                  // else no update comes: run on
//   }
//
// Two roads, chosen by who may write the updater's folder:
//
// Per-user install (the application's user can write it, unelevated): the
// updater is started directly with the RunAsInvoker compatibility layer,
// so Windows never asks for elevation and the installer and the restarted
// application run as that user (detail/install_scope.h). With a digest,
// the updater inherits the one handle through which the kit hashed the
// installer, which shuts out writers until the updater ends
// (detail/held_installer.h).
//
// Per-machine install: the updater is started directly; where Windows
// answers ERROR_ELEVATION_REQUIRED (its installer detection takes
// updater.exe, a 32-bit program without a manifest whose name says
// "update", for a setup program), the application asks, through one
// prompt, for its own exe to run elevated as the helper. CreateProcessA
// never asks for elevation, and ShellExecuteExA would put the updater's
// quoted path in front of the installer's on its command line. The helper
// starts only the updater.exe beside the application's own exe, and only
// with a copy of the installer that it staged where no unelevated program
// can change it and checked: the digest the application passed (or took)
// before it asked, for a signed application the signer and one signature
// alone, and a version no older than the application's (detail/helper.h,
// detail/staging.h, detail/authenticode.h, detail/version_resource.h).
// Every road starts the updater in an environment the kit builds, on the
// elevated ones from the system alone (detail/environment_block.h). An
// application that was not elevated gets itself back unelevated after the
// update (detail/hand_back.h). The roads themselves are in
// detail/application_side.h.
#ifndef UPDATER_CALLER_UPDATER_CALLER_H_
#define UPDATER_CALLER_UPDATER_CALLER_H_

#include <windows.h>

// The codes the calls answer with, and the routines behind the calls, one
// header a role.
#include <updater_caller/codes.h>
#include <updater_caller/detail/application_side.h>
#include <updater_caller/detail/hand_back.h>
#include <updater_caller/detail/helper.h>
#include <updater_caller/detail/names.h>
#include <updater_caller/detail/update_record.h>

// The kit's version; caller/CMakeLists.txt reads the package's version from
// these lines, so find_package(updater_caller 3) and the code agree. The
// major number changes when a call, a code, the helper's command line or
// the hand-back between a watcher and the application an update starts
// changes in a way an application, an earlier helper or an earlier
// watcher would notice; the minor number when a call or a code is added.
#define UPDATER_CALLER_VERSION_MAJOR 3
#define UPDATER_CALLER_VERSION_MINOR 1
#define UPDATER_CALLER_VERSION_PATCH 0
#define UPDATER_CALLER_VERSION_STRING "3.1.0"

namespace updater_caller {
namespace internal {

// The kit's one edge where an error leaves as GetLastError(): inside, it
// travels as a value (outcome.h). A handle for the caller, or null with
// the cause set for the caller to read, and recorded for the
// application's next start (update_record.h).
inline HANDLE Answer(const Started& started) {
  if (started.process == NULL) {
    RecordRefusal(started.error);
    SetLastError(started.error);
  }
  return started.process;
}

}  // namespace internal

// Creates (or opens) the mutex "Zelvaro" with initial ownership. Call it
// first thing (after RunAsHelperIfAsked) and keep the handle for the
// application's whole life: while the name exists, the updater waits.
// Returns null if the mutex could not be had: another program holds the
// name as an object of another kind (GetLastError() ERROR_INVALID_HANDLE)
// or as a mutex this user may not open. The updater then cannot tell that
// the application runs, so StartUpdater refuses (kErrorRunningNameTaken);
// the application should run on without updating, and may tell the user.
//
// The mutex admits, with all access, SYSTEM, Administrators and its owner
// (the application's user, who created it), and nobody else: an updater
// that an administrator's password elevated for a standard user runs as
// that administrator and must find the name held, while no program of
// another user may take or hold it. GetLastError() is as CreateMutexA
// leaves it (ERROR_ALREADY_EXISTS where another start of the application
// holds the name).
//
// Needs: nothing. Leaves: the mutex's handle with the caller.
inline HANDLE HoldRunningMutex() {
  SECURITY_ATTRIBUTES attributes;
  if (!internal::AttributesFromSddl(internal::kRunningMutexSddl, &attributes))
    return NULL;
  HANDLE mutex =
      CreateMutexA(&attributes, /*bInitialOwner=*/TRUE, kRunningMutexName);
  const DWORD error = GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  SetLastError(error);
  return mutex;
}

// Asks the user, through the usual elevation prompt, to let the
// application's own exe run as administrator as the helper, which starts
// the updater with a checked copy of the installer (RunAsHelperIfAsked).
// The prompt names the application's own exe, and its publisher if it is
// signed. Before it asks, it compares the installer's SHA-256 with
// `installer_sha256` and, when this process is not elevated, leaves the
// watcher behind that brings the application back unelevated after the
// update.
//
// `installer_sha256`: the SHA-256 the application's own verified update
// manifest gives for the installer, as 64 hex digits in either case. It
// is required (null is refused with kHelperExitNoDigest): the helper runs
// only an installer with exactly that digest, which is all that binds the
// prompt to the update the application verified.
//
// Waits for the helper's verdict (at most five minutes: it ends once it
// has started the updater or refused). Returns the helper's process handle
// for the caller to close, once it has started the updater (its exit
// code is 0; past the wait, the caller may wait on it). Or null with the
// cause in GetLastError(): the helper's refusal (one of the kHelperExit
// codes, or the Windows error of the updater's failed start), after which
// the application should run on: no update comes; ERROR_CANCELLED when
// the user declines; ERROR_INVALID_NAME or ERROR_FILENAME_EXCED_RANGE for a
// path that cannot travel (empty, with a double quote, or over MAX_PATH - 1
// characters); ERROR_INVALID_PARAMETER for a digest that is not 64 hex
// digits; ERROR_ACCESS_DENIED when `updater_path` is not the updater.exe
// beside the application's own exe, or the install is per-user (a
// per-user install is never elevated); kErrorRunningNameTaken;
// kHelperExitNoApplication; kHelperExitNoDigest; kHelperExitDigestMismatch
// when the installer is not the one the digest names; the installer's own
// read error; kErrorRunningInAnotherSession while the application runs in
// another session (detail/sessions.h). Nothing is asked in those cases.
//
// Needs: full paths; the application calls RunAsHelperIfAsked first thing.
// Leaves: the helper's handle with the caller, or null; a watcher running
// unelevated when this process is not elevated and the prompt was shown
// (it waits for the update, then ends); no other handle; the record of
// what it began or refused, for TakeUpdateOutcome.
inline HANDLE StartUpdaterElevated(const char* updater_path,
                                   const char* installer_path,
                                   const char* installer_sha256) {
  return internal::Answer(
      internal::RecordedRoad(internal::StartUpdaterElevatedRoad, updater_path,
                             installer_path, installer_sha256));
}

inline HANDLE StartUpdaterElevated(const char* updater_path,
                                   const char* installer_path) {
  return StartUpdaterElevated(updater_path, installer_path,
                              /*installer_sha256=*/NULL);
}

// Starts `updater_path` with `installer_path` as its whole command line:
// on a per-user install directly, under RunAsInvoker, never elevated; on a
// per-machine install, from an elevated application with a checked copy
// of the installer (as the helper does), else directly where Windows lets
// it, and through the elevated helper (as StartUpdaterElevated, one
// prompt) where it answers ERROR_ELEVATION_REQUIRED. Each road starts the
// updater with an environment the kit built for it
// (detail/environment_block.h).
//
// `installer_sha256`: as for StartUpdaterElevated, or null; when given,
// the installer must have exactly that SHA-256 on every road. The
// elevated roads refuse to go on without it (kHelperExitNoDigest).
//
// Returns a handle for the caller to close (or wait on): the updater's, or
// on the helper's road the helper's, once it has started the updater (as
// StartUpdaterElevated). Or null with the cause in GetLastError():
// ERROR_INVALID_PARAMETER for a malformed digest;
// ERROR_NO_UNICODE_TRANSLATION for an installer path the updater, in the
// system's code page, would not read exactly as this process wrote it;
// kErrorRunningNameTaken; kHelperExitNoApplication when the updater's
// folder holds no "zvr.exe"; kHelperExitDigestMismatch;
// kErrorRunningInAnotherSession on a per-machine install while the
// application runs in another session, before anything is asked or
// started; ERROR_CANCELLED when the user declined the prompt;
// ERROR_ACCESS_DENIED in an elevated application where it cannot be told
// who may change the install; on the elevated roads the other
// kHelperExit codes, the helper's refusal among them; and any other
// failure of the start as it was.
//
// Needs: full paths (the folder's rights decide the road). Leaves: the
// returned handle with the caller, this process's environment as it was,
// and the record of what it began or refused, for TakeUpdateOutcome.
inline HANDLE StartUpdater(const char* updater_path, const char* installer_path,
                           const char* installer_sha256) {
  return internal::Answer(internal::RecordedRoad(internal::StartUpdaterRoad,
                                                 updater_path, installer_path,
                                                 installer_sha256));
}

inline HANDLE StartUpdater(const char* updater_path,
                           const char* installer_path) {
  return StartUpdater(updater_path, installer_path,
                      /*installer_sha256=*/NULL);
}

// StartUpdater and StartUpdaterElevated for paths held in UTF-16. The
// updater reads its command line in the system's ANSI code page, so each
// path goes on in its ANSI form: as it is when every character converts
// exactly (no best fit, no default character) both to this process's ANSI
// code page and to the system's, else its short (8.3) form when that
// does. When neither does (the file is missing, or its volume keeps no
// short names), or a path is null, they refuse before anything is asked
// or started: ERROR_NO_UNICODE_TRANSLATION, ERROR_INVALID_PARAMETER, or
// ERROR_FILENAME_EXCED_RANGE for MAX_PATH characters or more. The updater
// itself is started by its full UTF-16 path, in its UTF-16 folder. The
// elevated helper gives its copy of the installer an ASCII name when the
// installer's own name has no ANSI form. Otherwise as the ANSI calls.
inline HANDLE StartUpdater(const wchar_t* updater_path,
                           const wchar_t* installer_path,
                           const char* installer_sha256) {
  return internal::Answer(internal::WithAnsiForms(updater_path, installer_path,
                                                  installer_sha256,
                                                  internal::StartUpdaterRoad));
}

inline HANDLE StartUpdater(const wchar_t* updater_path,
                           const wchar_t* installer_path) {
  return StartUpdater(updater_path, installer_path,
                      /*installer_sha256=*/NULL);
}

inline HANDLE StartUpdaterElevated(const wchar_t* updater_path,
                                   const wchar_t* installer_path,
                                   const char* installer_sha256) {
  return internal::Answer(
      internal::WithAnsiForms(updater_path, installer_path, installer_sha256,
                              internal::StartUpdaterElevatedRoad));
}

inline HANDLE StartUpdaterElevated(const wchar_t* updater_path,
                                   const wchar_t* installer_path) {
  return StartUpdaterElevated(updater_path, installer_path,
                              /*installer_sha256=*/NULL);
}

// Call first thing in WinMain; returns true when the application must
// return `*exit_code` at once, without ever holding the mutex:
//   - in the elevated helper (the helper switch follows the program):
//     the helper's exit code (see kHelperExit...);
//   - in the watcher: 0 once it started the application again, else why
//     not;
//   - in an application that an elevated update an unelevated user asked
//     for started (the updater's restart, or the installer's own "run
//     after install"): 0; the watcher starts the application again, as
//     the user, once the update has ended (kHandBackFailed for the
//     restart of an update whose job is gone: see codes.h).
// Otherwise returns false, and the application runs. Either way it first
// puts back the environment the kit changed for the updater (the
// RunAsInvoker layer, the hand-back id), so that nothing the application
// starts inherits them.
//
// Needs: nothing. Leaves: no handle open; the kit's variables gone from
// this process's environment.
inline bool RunAsHelperIfAsked(int* exit_code) {
  return internal::ServeTheRoleAsked(exit_code);
}

// Tells the application what became of the update its last start call
// (StartUpdater or StartUpdaterElevated, in any earlier process of the
// application's user) began, once: the call after says kNoUpdate.
//   kUpdateInstalled: the application's exe now carries the installer's
//     product version or a later one; where either carries none, or the
//     exe carried it already, the exe changed since the call.
//   kUpdateNotInstalled: the call started the update, and the
//     application's exe is as it was: the installer failed, or could not
//     be started (the updater showed its box).
//   kUpdateRefused: the call returned null; `code` is what it left in
//     GetLastError() (the helper's refusal, ERROR_CANCELLED, ...).
//   kNoUpdate: no call began an update since the last TakeUpdateOutcome,
//     or what the kit found cannot be told (a record out of form, one
//     that cannot be removed, an exe that cannot be read), or not yet:
//     another start of the application still owns the mutex, which the
//     updater waits for (the record stays for a later start).
// The record lives in the user's own hive (HKCU\Software\Zelvaro\Update,
// the value "Outcome"); see detail/update_record.h. It tells, and never
// changes what the updater or the kit does.
//
// Needs: RunAsHelperIfAsked called first (the helper, the watcher and an
// application handing itself back never take it). Leaves: no record; no
// handle open.
inline UpdateOutcome TakeUpdateOutcome() {
  return internal::TakeRecordedOutcome();
}

}  // namespace updater_caller

#endif  // UPDATER_CALLER_UPDATER_CALLER_H_
