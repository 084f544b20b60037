// How the updater is started, on every road, and which updater: the
// updater.exe beside the application's own exe, with the application it
// restarts ("zvr.exe") beside it. It is started by its path, in its own
// folder as its current folder, with the installer's bare path as its
// whole command line, in a form it reads exactly in the system's code
// page, and with an environment the kit built for the road
// (environment_block.h).
#ifndef UPDATER_CALLER_DETAIL_UPDATER_START_H_
#define UPDATER_CALLER_DETAIL_UPDATER_START_H_

#include <windows.h>

#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/install_scope.h>
#include <updater_caller/detail/names.h>
#include <updater_caller/detail/outcome.h>
#include <updater_caller/detail/system.h>
#include <updater_caller/detail/text.h>
#include <updater_caller/detail/update_job.h>

namespace updater_caller {
namespace internal {

// True if the updater reads `text` (in this process's ANSI code page)
// exactly as it stands. It reads it in the system's code page, which this
// process's may not be: a path it would read as a look-alike of another
// never goes to it. A text beyond ASCII must be under MAX_PATH characters.
inline bool ReachesUpdaterExactly(const char* text) {
  if (IsAscii(text))
    return true;
  wchar_t wide[MAX_PATH];
  char ansi[4 * MAX_PATH];
  return MultiByteToWideChar(CP_ACP, /*dwFlags=*/0, text, /*cbMultiByte=*/-1,
                             wide, MAX_PATH) > 0 &&
         ConvertsToAnsi(wide, ansi, static_cast<int>(sizeof(ansi)));
}

// Starts `updater` with `installer` as its whole command line, its own
// folder as its current folder, so that the "zvr.exe" it restarts is never
// one from the caller's current folder, and `environment`, the block the
// kit built for this road (environment_block.h), which it frees; null
// when the block could not be made, which starts nothing; in `job` when
// given. The installer's
// bare path goes in as is: no quotes (the updater adds them) and no
// program name (a command line that begins with "updater.exe" makes the
// updater do nothing).
//
// Needs: full paths. Leaves: the updater's process handle with the caller
// (its thread's closed), or null and the cause. `inherit_only`: as
// StartProgram takes it.
inline Started StartUpdaterWith(
    const char* updater, const char* installer, wchar_t* environment,
    LPPROC_THREAD_ATTRIBUTE_LIST inherit_only = NULL, HANDLE job = NULL) {
  UniqueMemory<wchar_t> block(environment);
  if (!block.Valid())
    return {NULL, ERROR_NOT_ENOUGH_MEMORY};
  if (!ReachesUpdaterExactly(installer))
    return {NULL, ERROR_NO_UNICODE_TRANSLATION};
  char folder[MAX_PATH];
  const char* const current = FolderOf(updater, folder) ? folder : NULL;
  return job != NULL
             ? StartProgramInJob(job, updater, installer, current, block.Get())
             : StartProgram(updater, installer, current, block.Get(),
                            inherit_only);
}

// True if the folder of `updater` holds a file "zvr.exe", the application
// the updater restarts by bare name.
inline bool ApplicationBeside(const char* updater) {
  char folder[MAX_PATH];
  char application[MAX_PATH];
  if (!FolderOf(updater, folder) ||
      !Join(application, MAX_PATH, folder, kApplicationFileName))
    return false;
  const DWORD attributes = GetFileAttributesA(application);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Writes the updater.exe beside `application` into `updater` (MAX_PATH
// bytes).
inline bool UpdaterBeside(const char* application, char* updater) {
  char folder[MAX_PATH];
  return FolderOf(application, folder) &&
         Join(updater, MAX_PATH, folder, kUpdaterFileName);
}

// Fills `application` with this process's exe and `updater` with the
// updater.exe beside it (MAX_PATH bytes each). True if `updater_path`
// names that updater.
inline bool IsOurUpdater(const char* updater_path, char* application,
                         char* updater) {
  return OwnExePath(application) == 0 && UpdaterBeside(application, updater) &&
         SamePath(updater_path, updater);
}

// As IsOurUpdater, and the install is per-machine: only then may the
// updater run elevated.
inline bool IsOurPerMachineUpdater(const char* updater_path, char* application,
                                   char* updater) {
  return IsOurUpdater(updater_path, application, updater) &&
         !IsPerUserInstall(updater, application);
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_UPDATER_START_H_
