// The update's job: the mark of every process an elevated update starts.
//
// The elevated side starts the updater suspended, puts it into a job
// object made fresh for this update, and only then lets it run. Windows
// puts every process the updater starts (the installer, whatever the
// installer starts, the application restarted at the end) into the same
// job, whatever its command line. No unelevated program can put an
// elevated process into a job: that takes the process's own handle with
// rights only an elevated caller gets. So "this process is in the job of
// that name" is a mark no program of the user's can make, where a name
// in the environment or an object made first under the same name could.
//
// The job lives while any of its processes runs or any handle to it is
// open, but its name only while a handle is open: its processes hold the
// job, not the name. So the updater, which no unelevated program can end,
// is given a handle before it runs and holds the name to its exit; the
// watcher holds one too (hand_back.h), until it has started the
// application again. The job's counts tell when the update has ended:
// every process of it has exited.
#ifndef UPDATER_CALLER_DETAIL_UPDATE_JOB_H_
#define UPDATER_CALLER_DETAIL_UPDATE_JOB_H_

#include <windows.h>

#include <stddef.h>

#include <updater_caller/detail/command_line.h>
#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/names.h>
#include <updater_caller/detail/outcome.h>
#include <updater_caller/detail/system.h>
#include <updater_caller/detail/text.h>

namespace updater_caller {
namespace internal {

const size_t kUpdateJobNameSize = sizeof(kUpdateJobPrefix) + kHandBackIdLength;
// Owned by Administrators, not by the user whom the policy "default
// owner for objects created by members of the Administrators group:
// object creator" would make its owner, and who could then rewrite its
// DACL from any unelevated program. All access for SYSTEM and
// Administrators, whoever of them elevated;
// query, wait and read its owner for Authenticated Users, so that the
// watcher, running as the user who asked (who may be no administrator),
// can tell when the update has ended. 0x120004: READ_CONTROL | SYNCHRONIZE
// | JOB_OBJECT_QUERY. Nothing lets a user's program put a process in it.
const char kUpdateJobSddl[] =
    "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120004;;;AU)";
// How often the job's counts are looked at while waiting on them.
const DWORD kJobPollMs = 250;

// The job's name for the update `id` into `name` (kUpdateJobNameSize
// bytes); false for an id that is not one the kit makes.
inline bool UpdateJobName(const char* id, char* name) {
  return IsHandBackId(id) &&
         Join(name, kUpdateJobNameSize, kUpdateJobPrefix, id);
}

// Makes the job for the update `id`, fresh: a job of that name made
// before by anyone is refused (ERROR_ALREADY_EXISTS), since its maker
// could put processes of theirs into it.
//
// Needs: an elevated process; `*made` empty. Leaves: the job's handle in
// `*made`, or nothing made and the cause returned.
inline DWORD CreateUpdateJob(const char* id, UniqueHandle* made) {
  char name[kUpdateJobNameSize];
  SECURITY_ATTRIBUTES attributes;
  if (!UpdateJobName(id, name) ||
      !AttributesFromSddl(kUpdateJobSddl, &attributes))
    return ERROR_INVALID_NAME;
  UniqueLocal descriptor(attributes.lpSecurityDescriptor);
  UniqueHandle job(CreateJobObjectA(&attributes, name));
  DWORD error = GetLastError();
  if (job.Valid() && error != ERROR_ALREADY_EXISTS)
    error = 0;
  else if (error == 0)
    error = ERROR_GEN_FAILURE;
  descriptor.Reset();
  if (error == 0)
    made->Reset(job.Release());
  return error;  // else the job goes here, after the descriptor
}

// Opens the job of the update `id` with `access` into `*job`. 0, or why
// not (ERROR_FILE_NOT_FOUND: no such job, so no process of that update
// runs and no watcher waits for it).
inline DWORD OpenUpdateJob(const char* id, DWORD access, UniqueHandle* job) {
  char name[kUpdateJobNameSize];
  if (!UpdateJobName(id, name))
    return ERROR_INVALID_NAME;
  job->Reset(OpenJobObjectA(access, /*bInheritHandle=*/FALSE, name));
  return job->Valid() ? 0 : GetLastError();
}

// Whether this process is one the update `id` started.
enum UpdateMembership {
  kInTheUpdatesJob,  // it is in the job of that name
  // No job has that name any more, while this process is in a job: the
  // update's name goes with the updater's exit, and with the watcher's,
  // which any program of the user's may end, so the updater's restart may
  // find it gone.
  kUpdatesJobNameGone,
  kNotTheUpdates,
};

// This process's membership of the update `id`'s job, the job opened
// once (into `*job`, to query it) for every later question about it.
inline UpdateMembership MembershipOf(const char* id, UniqueHandle* job) {
  const DWORD opened = OpenUpdateJob(id, JOB_OBJECT_QUERY, job);
  BOOL in_job = FALSE;
  if (opened == 0) {
    if (IsProcessInJob(GetCurrentProcess(), job->Get(), &in_job) &&
        in_job != FALSE)
      return kInTheUpdatesJob;
    return kNotTheUpdates;
  }
  if (opened == ERROR_FILE_NOT_FOUND &&
      IsProcessInJob(GetCurrentProcess(), /*JobHandle=*/NULL, &in_job) &&
      in_job != FALSE)
    return kUpdatesJobNameGone;
  return kNotTheUpdates;
}

// How many processes of `job` run now, and how many ever joined it.
inline bool JobCounts(HANDLE job, DWORD* active, DWORD* total) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts;
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                 &counts, sizeof(counts),
                                 /*lpReturnLength=*/NULL))
    return false;
  *active = counts.ActiveProcesses;
  *total = counts.TotalProcesses;
  return true;
}

// Waits, at most `milliseconds`, until at most `most` processes of `job`
// still run, after at least one has joined it. False if the wait ran out
// or the counts could not be read.
inline bool WaitForJobToShrink(HANDLE job, DWORD most, DWORD milliseconds) {
  for (DWORD waited = 0;; waited += kJobPollMs) {
    DWORD active = 0;
    DWORD total = 0;
    if (!JobCounts(job, &active, &total))
      return false;
    if (total > 0 && active <= most)
      return true;
    if (waited >= milliseconds)
      return false;
    Sleep(kJobPollMs);
  }
}

// Starts `program` as StartProgram does, suspended, puts it into `job`,
// gives it a handle to the job
// and only then lets it run, so that nothing it starts escapes the job.
//
// Needs: `job` open with JOB_OBJECT_ASSIGN_PROCESS. Leaves: the process's
// handle with the caller; or null and the cause, and nothing running.
inline Started StartProgramInJob(HANDLE job, const char* program,
                                 const char* command_line,
                                 const char* current_directory,
                                 const wchar_t* environment) {
  HANDLE thread_handle = NULL;
  const Started started =
      StartProgram(program, command_line, current_directory, environment,
                   /*inherit_only=*/NULL, &thread_handle);
  UniqueHandle process(started.process);
  const UniqueHandle thread(thread_handle);
  if (!process.Valid())
    return started;
  // Let run only once it is in the job, and holds the job's name: a
  // name lasts only while a handle to its object is open, and neither the
  // processes in the job nor the watcher, which any program of the user's
  // may end, hold it for the update's whole life. The updater, which no
  // unelevated program can end, holds it until it exits, having started
  // the application last; it never knows it holds it.
  DWORD error = 0;
  HANDLE in_process = NULL;
  if (!AssignProcessToJobObject(job, process.Get()) ||
      !DuplicateHandle(GetCurrentProcess(), job, process.Get(), &in_process,
                       JOB_OBJECT_QUERY, /*bInheritHandle=*/FALSE,
                       /*dwOptions=*/0) ||
      ResumeThread(thread.Get()) == static_cast<DWORD>(-1))
    error = GetLastError();
  if (error != 0) {
    TerminateProcess(process.Get(), static_cast<UINT>(error));
    return {NULL, error};
  }
  return {process.Release(), 0};
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_UPDATE_JOB_H_
