
// The elevated helper: the application's own exe, run as administrator
// with the helper's command line (command_line.h), after the one prompt
// an unelevated application asked for. It starts only the updater.exe
// beside the application's exe, on a per-machine install, and only with a
// copy of the installer that it staged where no unelevated program can
// change it (staging.h) and checked: the SHA-256 the application took
// before it asked (digest.h), for a signed application the signer and one
// signature alone (authenticode.h), and a version no older than the
// application's (version_resource.h). The updater runs in the update's
// job (update_job.h), in an environment made from the system alone
// (environment_block.h). An application the user elevated themselves
// takes the same road without a prompt. The helper's exit code is its
// verdict: 0 once the updater started, else the code that refused it.
#ifndef UPDATER_CALLER_DETAIL_HELPER_H_
#define UPDATER_CALLER_DETAIL_HELPER_H_

#include <windows.h>

#include <string.h>

#include <updater_caller/codes.h>
#include <updater_caller/detail/authenticode.h>
#include <updater_caller/detail/command_line.h>
#include <updater_caller/detail/digest.h>
#include <updater_caller/detail/environment_block.h>
#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/install_scope.h>
#include <updater_caller/detail/staging.h>
#include <updater_caller/detail/system.h>
#include <updater_caller/detail/text.h>
#include <updater_caller/detail/update_job.h>
#include <updater_caller/detail/updater_start.h>
#include <updater_caller/detail/version_resource.h>

namespace updater_caller {
namespace internal {

// 0 if the staged copy may run for `application`, else the kHelperExit
// code that refuses it: its SHA-256 is not `digest` (when given), it is
// not signed like the application, or it is older than the application.
inline DWORD CheckStagedCopy(const char* application, const StagedCopy& staged,
                             const unsigned char* digest) {
  if (digest != NULL && memcmp(staged.digest, digest, kDigestSize) != 0)
    return kHelperExitDigestMismatch;
  if (!SignedLikeApplication(application, staged.path))
    return kHelperExitSignerMismatch;
  if (!NoOlderThanApplication(application, staged.path))
    return kHelperExitDowngrade;
  return 0;
}

// The update `id`, run from a checked copy of `installer`: the update's
// job made fresh, the copy staged in the folder named after it, checked
// (CheckStagedCopy), and the updater started in the job with the elevated
// roads' environment and `hand_back_id`. 0 with the updater's handle in
// `*started`, or why not, with nothing of the update left: the job goes
// with its handle, since nothing runs in it.
//
// Needs: an elevated process; `updater`, the updater beside
// `application`, held. Leaves: `*started` with the caller.
inline DWORD RunFromCheckedCopy(const char* application, const char* updater,
                                const char* installer,
                                const unsigned char* digest, const char* id,
                                const char* hand_back_id, HANDLE* started) {
  const UniqueHandle job(CreateUpdateJob(id));
  if (!job.Valid())
    return GetLastError();
  StagedCopy staged;
  if (!StageInstaller(installer, id, &staged))
    return kHelperExitStagingFailed;
  DWORD refused = CheckStagedCopy(application, staged, digest);
  if (refused == 0) {
    // TEMP and TMP name the protected folder: installers unpack their
    // parts there, and the user's own temp folder is open to every
    // program of the user's while the installer runs elevated.
    *started = StartUpdaterWith(
        updater, staged.path, ElevatedEnvironment(staged.folder, hand_back_id),
        /*inherit_only=*/NULL, job.Get());
    if (*started != NULL)
      return 0;
    refused = GetLastError() != 0 ? GetLastError() : ERROR_GEN_FAILURE;
  }
  RemoveStagingFolder(staged.folder);
  return refused;
}

// Starts the updater.exe beside the application with a checked copy of
// `installer`: on a per-machine install only, with "zvr.exe" beside it,
// the copy staged where no unelevated program can change it, its SHA-256
// equal to `digest` (null: none given, which is refused), for a signed
// application signed by the same signer, and no older than the
// application. The updater gets the elevated roads'
// environment, with `hand_back_id` ("" for none), and runs in the
// update's job (update_job.h), named after `hand_back_id` or, without
// one, a random id.
//
// Needs: an elevated process; `updater_path` naming the updater beside
// the application's own exe. Leaves: the updater's handle with the
// caller, running in the job, its copy staged for the application it
// restarts to remove; or null with a kHelperExit code, the start's
// error or the updater's own open error in GetLastError(), and nothing
// staged, made or running.
inline HANDLE StartUpdaterWithCheckedCopy(const char* updater_path,
                                          const char* installer,
                                          const unsigned char* digest,
                                          const char* hand_back_id) {
  char application[MAX_PATH];
  char updater[MAX_PATH];
  if (!IsOurUpdater(updater_path, application, updater)) {
    SetLastError(kHelperExitNotOurUpdater);
    return NULL;
  }
  // Held open from the check to the start, so that neither the updater
  // nor its folder can be renamed or replaced in between.
  UniqueFile held(OpenShuttingOutWriters(updater));
  if (!held.Valid())
    return NULL;
  char id[kHandBackIdLength + 1];
  DWORD refused;
  HANDLE started = NULL;
  if (IsPerUserInstall(updater, application))
    refused = kHelperExitNotOurUpdater;
  else if (!ApplicationBeside(updater))
    refused = kHelperExitNoApplication;
  else if (digest == NULL)
    refused = kHelperExitNoDigest;
  else if (hand_back_id[0] != '\0' ? !Join(id, sizeof(id), hand_back_id, "")
                                   : !RandomHex(kHandBackIdSize, id))
    refused = ERROR_GEN_FAILURE;
  else
    refused = RunFromCheckedCopy(application, updater, installer, digest, id,
                                 hand_back_id, &started);
  held.Reset();
  SetLastError(refused);
  return started;
}

// The helper's whole road, in the elevated copy of the application.
//
// Needs: an elevated process and a well-formed request. Leaves: no handle
// open. Returns the helper's exit code.
inline int ServeAsHelper(const HelperRequest& request) {
  const UniqueHandle started(
      StartUpdaterWithCheckedCopy(request.updater, request.installer,
                                  request.digest, request.hand_back_id));
  return started.Valid() ? 0 : static_cast<int>(GetLastError());
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_HELPER_H_
