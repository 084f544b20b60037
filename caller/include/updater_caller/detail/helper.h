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
#include <updater_caller/detail/outcome.h>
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
// roads' environment and `hand_back_id`. The updater's handle, or null and
// why not, with nothing of the update left: the job goes with its handle,
// since nothing runs in it.
//
// Needs: an elevated process; `updater`, the updater beside
// `application`, held. Leaves: the updater's handle with the caller.
inline Started RunFromCheckedCopy(const char* application, const char* updater,
                                  const char* installer,
                                  const unsigned char* digest, const char* id,
                                  const char* hand_back_id) {
  UniqueHandle job;
  const DWORD made = CreateUpdateJob(id, &job);
  if (made != 0)
    return {NULL, made};
  StagedCopy staged;
  if (!StageInstaller(installer, id, &staged))
    return {NULL, kHelperExitStagingFailed};
  Started started = {NULL, CheckStagedCopy(application, staged, digest)};
  if (started.error == 0) {
    // TEMP and TMP name the protected folder: installers unpack their
    // parts there, and the user's own temp folder is open to every
    // program of the user's while the installer runs elevated.
    started = StartUpdaterWith(updater, staged.path,
                               ElevatedEnvironment(staged.folder, hand_back_id),
                               /*inherit_only=*/NULL, job.Get());
    if (started.process != NULL)
      return started;
    if (started.error == 0)
      started.error = ERROR_GEN_FAILURE;
  }
  RemoveStagingFolder(staged.folder);
  return started;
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
// error or the updater's own open error, and nothing staged, made or
// running.
inline Started StartUpdaterWithCheckedCopy(const char* updater_path,
                                           const char* installer,
                                           const unsigned char* digest,
                                           const char* hand_back_id) {
  char application[MAX_PATH];
  char updater[MAX_PATH];
  if (!IsOurUpdater(updater_path, application, updater))
    return {NULL, kHelperExitNotOurUpdater};
  // Held open from the check to the start, so that neither the updater
  // nor its folder can be renamed or replaced in between.
  UniqueFile held(OpenShuttingOutWriters(updater));
  if (!held.Valid())
    return {NULL, GetLastError()};
  char id[kHandBackIdLength + 1];
  Started started = {NULL, 0};
  if (IsPerUserInstall(updater, application))
    started.error = kHelperExitNotOurUpdater;
  else if (!ApplicationBeside(updater))
    started.error = kHelperExitNoApplication;
  else if (digest == NULL)
    started.error = kHelperExitNoDigest;
  else if (hand_back_id[0] != '\0' ? !Join(id, sizeof(id), hand_back_id, "")
                                   : !RandomHex(kHandBackIdSize, id))
    started.error = ERROR_GEN_FAILURE;
  else
    started = RunFromCheckedCopy(application, updater, installer, digest, id,
                                 hand_back_id);
  held.Reset();
  return started;
}

// The helper's whole road, in the elevated copy of the application.
//
// Needs: an elevated process and a well-formed request. Leaves: no handle
// open. Returns the helper's exit code.
inline int ServeAsHelper(const HelperRequest& request) {
  const Started started = StartUpdaterWithCheckedCopy(
      request.updater, request.installer, request.digest, request.hand_back_id);
  const UniqueHandle updater(started.process);
  return updater.Valid() ? 0 : static_cast<int>(started.error);
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_HELPER_H_
