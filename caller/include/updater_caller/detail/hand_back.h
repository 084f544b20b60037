// The application comes back as the user who started the update.
//
// After an elevated update the updater restarts the application elevated,
// since a child gets its parent's token, and an installer may start it
// too, at its end, elevated as well. An unelevated user's application
// must not go on with administrator rights it was never given (drag and
// drop from Explorer is blocked, mapped drives are gone, links open an
// elevated browser, the next update needs no prompt). No elevated process
// can make a token for the unelevated user, so one of that user's own
// processes is left behind to do it: the watcher.
//
//   1. Before the prompt, the unelevated application copies its own exe
//      into the user's temp folder and starts the copy, unelevated, as
//      the watcher (`--updater-hand-back-watcher <id> "<application>"`),
//      under a random id. The watcher runs from a copy because Windows
//      lets nobody replace the exe of a running process: the installer
//      must be able to. If the watcher cannot be left, nothing is asked;
//      if the prompt fails or the helper refuses, the application ends
//      the watcher and deletes its copy.
//   2. The helper runs the update under that id: the updater in the
//      update's job (update_job.h), the id in its environment
//      (ZELVARO_UPDATE_HAND_BACK). The application, told that the update
//      goes on, hands the watcher a handle to the job, which keeps the
//      job's name the update's until the watcher is done.
//   3. Every application the update starts, whatever its command line,
//      finds the id in its first kit call and removes it from its
//      environment. When it is in that update's job, it exits at once,
//      without ever holding the mutex; the updater's own restart, the
//      update's last process, first removes the update's staging folder
//      once it is the only process of the update left. An id planted in
//      the user's profile, or a job made first under its name, hands
//      nothing back: no program of the user's can put an elevated
//      process into a job.
//   4. The watcher waits until no process of the update runs, then starts
//      the application's exe with "/silent", once, as the user, with the
//      exe's folder as its current folder. That application's first kit
//      call, unelevated, deletes the watchers' copies that no longer run.
#ifndef UPDATER_CALLER_DETAIL_HAND_BACK_H_
#define UPDATER_CALLER_DETAIL_HAND_BACK_H_

#include <windows.h>

#include <string.h>

#include <updater_caller/codes.h>
#include <updater_caller/detail/command_line.h>
#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/names.h>
#include <updater_caller/detail/outcome.h>
#include <updater_caller/detail/staging.h>
#include <updater_caller/detail/system.h>
#include <updater_caller/detail/text.h>
#include <updater_caller/detail/update_job.h>

namespace updater_caller {
namespace internal {

// How long a watcher waits for the update to end before it gives up.
const DWORD kHandBackWaitMs = 2 * 60 * 60 * 1000;
// How long to wait for a watcher that was ended to be gone, so that its
// copy can be deleted.
const DWORD kWatcherEndWaitMs = 5000;

// The path of the watcher's copy for `id` into `copy` (MAX_PATH bytes),
// or of the pattern that finds them all for `id` "*". The temp folder
// lies in the user's profile, whose name may hold characters without an
// ANSI form: it goes in its ANSI form.
inline bool WatcherCopyPath(const char* id, char* copy) {
  wchar_t wide[MAX_PATH];
  char temp[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, wide);
  return length > 0 && length < MAX_PATH && AnsiForm(wide, temp) == 0 &&
         Join(copy, MAX_PATH, temp, kWatcherCopyPrefix, id) &&
         Join(copy, MAX_PATH, copy, kWatcherCopySuffix);
}

// Ends the watcher `watcher` (its handle, which this closes) left behind
// for `id`, with `exit_code`, once no update will come for it to wait
// for, and deletes its copy once it has gone: nothing of it remains.
//
// Needs: nothing. Leaves: no handle open.
inline void EndWatcher(HANDLE watcher, const char* id, DWORD exit_code) {
  UniqueHandle held(watcher);
  TerminateProcess(held.Get(), static_cast<UINT>(exit_code));
  WaitForSingleObject(held.Get(), kWatcherEndWaitMs);
  held.Reset();
  char copy[MAX_PATH];
  if (WatcherCopyPath(id, copy))
    DeleteFileA(copy);
}

// Step 1, in the unelevated application before the prompt: starts the
// watcher for the update `id` from a copy of `application`.
//
// Needs: the application's own exe, full path. Leaves: the watcher's
// process handle with the caller (to end it if the update does not go
// on, or to hand it the job); or null and the cause, nothing running and
// no copy.
inline Started LeaveWatcherBehind(const char* application, const char* id) {
  char copy[MAX_PATH];
  char command_line[2 * MAX_PATH + sizeof(kWatcherSwitch) + kHandBackIdLength +
                    8];
  if (!WatcherCopyPath(id, copy) ||
      !Join(command_line, sizeof(command_line), "\"", copy, "\" ") ||
      !Join(command_line, sizeof(command_line), command_line, kWatcherSwitch,
            " ") ||
      !Join(command_line, sizeof(command_line), command_line, id, " \"") ||
      !Join(command_line, sizeof(command_line), command_line, application,
            "\""))
    return {NULL, ERROR_FILENAME_EXCED_RANGE};
  if (!CopyFileA(application, copy, /*bFailIfExists=*/TRUE))
    return {NULL, GetLastError()};
  const Started watcher =
      StartProgram(copy, command_line, /*current_directory=*/NULL);
  if (watcher.process == NULL)
    DeleteFileA(copy);
  return watcher;
}

// Step 2, once the helper has started the updater: gives `watcher` a
// handle to the job of the update `id`, so that the job, and its name,
// outlive every process of the update until the watcher has seen them
// end. Without it the watcher still finds the job while the update runs.
//
// Needs: the update's job made. Leaves: no handle open in this process.
inline void HandJobToWatcher(HANDLE watcher, const char* id) {
  UniqueHandle job;
  HANDLE in_watcher = NULL;
  if (OpenUpdateJob(id, JOB_OBJECT_QUERY | SYNCHRONIZE, &job) == 0)
    DuplicateHandle(GetCurrentProcess(), job.Get(), watcher, &in_watcher,
                    /*dwDesiredAccess=*/0, /*bInheritHandle=*/FALSE,
                    DUPLICATE_SAME_ACCESS);
}

// Deletes the watchers' copies in the user's temp folder; those still
// running stay, for a later start to delete. Only unelevated: an elevated
// process takes its temp folder from the user's profile, where any
// program of the user's could point it elsewhere.
//
// Needs: nothing. Leaves: no handle open.
inline void RemoveWatcherCopies() {
  char pattern[MAX_PATH];
  if (!IsElevated() && WatcherCopyPath("*", pattern))
    DeleteFilesFound(pattern);
}

// Step 3, in every application's first kit call. Returns false when this
// process was not started by an elevated update for an unelevated user
// (it then runs on, without the id in its environment); else true with
// `*exit_code` 0: the watcher starts the application once the update has
// ended. Only a process in the update's job counts: an application the
// user elevated themselves is never handed back, whatever the profile's
// environment holds.
//
// Needs: nothing. Leaves: no handle open; the id gone from this process's
// environment; the update's staging folder removed, where this process
// may and the update is done with it.
inline bool HandBackIfAsked(int* exit_code) {
  UniqueMemory<char> id(ReadVariable(kHandBackVariable));
  if (!id.Valid())
    return false;
  WriteVariable(kHandBackVariable, NULL);
  UniqueHandle job;
  const UpdateMembership membership = MembershipOf(id.Get(), &job);
  if (membership == kNotTheUpdates)
    return false;
  const bool elevated_restart =
      strcmp(GetCommandLineA(), kRestartCommandLine) == 0 && IsElevated();
  if (membership == kUpdatesJobNameGone) {
    // The updater's restart whose update's name went with the updater
    // (its watcher ended early) fails closed, elevated in a job: it stays
    // closed rather than run with rights the user did not give it. Only
    // an elevated process could have put it there.
    if (!elevated_restart)
      return false;
    *exit_code = static_cast<int>(kHandBackFailed);
    return true;
  }
  // The updater's restart is the update's last process: the staging
  // folder goes once it is alone in the job.
  if (elevated_restart)
    RemoveOwnStagingFolder(job.Get(), id.Get());
  *exit_code = 0;
  return true;
}

// Step 4: the watcher's whole life. Returns its exit code: 0 once the
// application was started again, else why not.
//
// Needs: a parsed watcher line. Leaves: no handle open (but the job's,
// which the application gave it and which goes at its exit); the
// application started, or not when the wait ran out.
inline int RunWatcher(const WatcherRequest& request) {
  // The job is made once the user has agreed to the prompt.
  UniqueHandle job;
  DWORD waited = 0;
  for (; waited < kHandBackWaitMs && !job.Valid(); waited += kJobPollMs) {
    if (OpenUpdateJob(request.hand_back_id, JOB_OBJECT_QUERY, &job) != 0)
      Sleep(kJobPollMs);
  }
  if (!job.Valid() ||
      !WaitForJobToShrink(job.Get(), /*most=*/0, kHandBackWaitMs - waited))
    return ERROR_TIMEOUT;
  job.Reset();

  const char* const application = request.application;
  char folder[MAX_PATH];
  char command_line[MAX_PATH + 2 + sizeof(kSilentSwitch)];
  if (!FolderOf(application, folder) ||
      !Join(command_line, sizeof(command_line), "\"", application, "\" ") ||
      !Join(command_line, sizeof(command_line), command_line, kSilentSwitch))
    return ERROR_INVALID_NAME;
  const Started started = StartProgram(application, command_line, folder);
  const UniqueHandle process(started.process);
  return process.Valid() ? 0 : static_cast<int>(started.error);
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_HAND_BACK_H_
