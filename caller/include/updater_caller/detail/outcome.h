// How an error travels inside the kit: as a value that carries the code,
// from the platform call that failed to the public call that answers with
// it, so that no release of a resource on the way can change it. The
// public calls alone put it in GetLastError() (updater_caller.h).
#ifndef UPDATER_CALLER_DETAIL_OUTCOME_H_
#define UPDATER_CALLER_DETAIL_OUTCOME_H_

#include <windows.h>

namespace updater_caller {
namespace internal {

// What a routine that starts a process answers: the process's handle for
// the caller, or null and why not (`error`, never 0 where a routine
// promises a cause).
struct Started {
  HANDLE process;
  DWORD error;
};

// The error GetLastError() holds, or `otherwise` when it holds none.
inline DWORD LastErrorOr(DWORD otherwise) {
  const DWORD error = GetLastError();
  return error != 0 ? error : otherwise;
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_OUTCOME_H_
