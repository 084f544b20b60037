// Stand-in for <wtsapi32.h> on the host: the session list the caller kit
// reads, with the 32-bit target's names, values and layouts. Defined by
// the fake, which hands the calls out only through the system's
// wtsapi32.dll.
#ifndef UPDATER_TESTS_UNIT_WIN32_WTSAPI32_H_
#define UPDATER_TESTS_UNIT_WIN32_WTSAPI32_H_

#include <windows.h>

#define WTS_CURRENT_SERVER_HANDLE ((HANDLE)NULL)

typedef enum _WTS_CONNECTSTATE_CLASS {
  WTSActive,
  WTSConnected,
  WTSConnectQuery,
  WTSShadow,
  WTSDisconnected,
  WTSIdle,
  WTSListen,
  WTSReset,
  WTSDown,
  WTSInit
} WTS_CONNECTSTATE_CLASS;

typedef struct _WTS_SESSION_INFOA {
  DWORD SessionId;
  LPSTR pWinStationName;
  WTS_CONNECTSTATE_CLASS State;
} WTS_SESSION_INFOA, *PWTS_SESSION_INFOA;

extern "C" {

BOOL WINAPI WTSEnumerateSessionsA(HANDLE hServer, DWORD Reserved, DWORD Version,
                                  PWTS_SESSION_INFOA* ppSessionInfo,
                                  DWORD* pCount);
void WINAPI WTSFreeMemory(PVOID pMemory);

}  // extern "C"

#endif  // UPDATER_TESTS_UNIT_WIN32_WTSAPI32_H_
