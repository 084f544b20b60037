// Whether the application runs in a session other than this process's.
// On a terminal server, or with fast user switching, several users run
// the application at once, each in a session of their own, and each holds
// "Zelvaro" in its session's own namespace. The updater probes the name in
// its own session only: it would not wait for the application of another,
// and a per-machine installer would overwrite files that application
// still has open. So before a per-machine update the kit looks for the
// name in every other session's namespace (kSessionPrefix), and refuses
// while it is held there.
//
// The sessions come from WTSEnumerateSessionsA, in wtsapi32.dll, loaded
// from the system folder only when it is needed, never imported: it is
// not a known DLL (see authenticode.h's TrustCalls).
#ifndef UPDATER_CALLER_DETAIL_SESSIONS_H_
#define UPDATER_CALLER_DETAIL_SESSIONS_H_

#include <windows.h>
#include <wtsapi32.h>

#include <stddef.h>

#include <updater_caller/codes.h>
#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/names.h>
#include <updater_caller/detail/outcome.h>
#include <updater_caller/detail/system.h>
#include <updater_caller/detail/text.h>

namespace updater_caller {
namespace internal {

// "Session\", a session's number (10 digits at most), "\", "Zelvaro".
const size_t kSessionMutexNameSize =
    sizeof(kSessionPrefix) + 10 + 1 + sizeof(kRunningMutexName);

// The name by which any session opens the mutex "Zelvaro" of the session
// `session`, into `name` (kSessionMutexNameSize bytes).
inline void SessionMutexName(DWORD session, char* name) {
  char number[12];  // the digits and the backslash after them
  char* first = number + sizeof(number);
  *--first = '\0';
  *--first = '\\';
  do {
    *--first = static_cast<char>('0' + session % 10);
    session /= 10;
  } while (session != 0);
  Join(name, kSessionMutexNameSize, kSessionPrefix, first, kRunningMutexName);
}

// Whether "Zelvaro" is held in the session `session`: opened, or there
// but shut to this user (another user's mutex admits only SYSTEM,
// Administrators and its owner), or held by an object of another kind,
// which the kit cannot tell from the application. Only no such name, or
// no such namespace (a session that ended meanwhile, or a listener, which
// has none), says it is free. So a program of another user that takes
// the name can keep updates from happening, never make one run while the
// application runs.
inline bool NameHeldIn(DWORD session) {
  char name[kSessionMutexNameSize];
  SessionMutexName(session, name);
  const UniqueHandle mutex(
      OpenMutexA(SYNCHRONIZE, /*bInheritHandle=*/FALSE, name));
  const DWORD error = mutex.Valid() ? 0 : GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The sessions' calls, from wtsapi32.dll loaded from the system folder.
struct SessionCalls {
  UniqueLibrary wtsapi32;
  BOOL(WINAPI* enumerate)(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOA*, DWORD*);
  void(WINAPI* free_memory)(PVOID);
};

// Loads the sessions' calls into `calls`. False if either is missing.
//
// Needs: nothing. Leaves: the module loaded in `calls`, which unloads it,
// whatever the result.
inline bool LoadSessionCalls(SessionCalls* calls) {
  calls->wtsapi32.Reset(LoadLibraryExA("wtsapi32.dll", /*hFile=*/NULL,
                                       LOAD_LIBRARY_SEARCH_SYSTEM32));
  const HMODULE wtsapi32 = calls->wtsapi32.Get();
  const bool enumerate =
      Find(wtsapi32, "WTSEnumerateSessionsA", &calls->enumerate);
  return Find(wtsapi32, "WTSFreeMemory", &calls->free_memory) && enumerate;
}

// 0 when no session but this process's holds "Zelvaro", else why a
// per-machine update must not start now: kErrorRunningInAnotherSession,
// or the Windows error that kept the sessions from being listed. Where
// they cannot be listed, the kit cannot tell, and refuses: Windows lists
// them through a service it cannot run without, and Wine, which has one
// session, lists none rather than fail. Session 0 is looked into too: its
// namespace is the global one, where an application that a service or a
// scheduled task started holds the name.
//
// Needs: nothing. Leaves: no handle open, wtsapi32 unloaded.
inline DWORD CheckNoOtherSessionRuns() {
  DWORD own = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &own))
    return LastErrorOr(ERROR_GEN_FAILURE);
  SessionCalls calls{};  // no module and no call until loaded
  if (!LoadSessionCalls(&calls))
    return LastErrorOr(ERROR_PROC_NOT_FOUND);
  PWTS_SESSION_INFOA sessions = NULL;
  DWORD count = 0;
  if (!calls.enumerate(WTS_CURRENT_SERVER_HANDLE, /*Reserved=*/0,
                       /*Version=*/1, &sessions, &count))
    return LastErrorOr(ERROR_GEN_FAILURE);
  bool elsewhere = false;
  for (DWORD i = 0; i < count && !elsewhere; ++i)
    elsewhere =
        sessions[i].SessionId != own && NameHeldIn(sessions[i].SessionId);
  // Wine answers no session with no list to free.
  if (sessions != NULL)
    calls.free_memory(sessions);
  return elsewhere ? kErrorRunningInAnotherSession : 0;
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_SESSIONS_H_
