// What the kit asks of the system itself, shared by its other headers:
// a call found in a DLL it loaded, whether this process is elevated and
// which exe it runs, random names nobody can guess, the process's
// environment read and written, security descriptors from SDDL, programs
// started by their UTF-16 paths with nothing inherited, and files found
// by a pattern deleted. Each is small and says what it leaves open; none
// holds state.
#ifndef UPDATER_CALLER_DETAIL_SYSTEM_H_
#define UPDATER_CALLER_DETAIL_SYSTEM_H_

#include <windows.h>
#include <sddl.h>
#include <wincrypt.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/outcome.h>
#include <updater_caller/detail/text.h>

namespace updater_caller {
namespace internal {

// This process's own window, where it has the foreground, else null:
// the elevation prompt asked for with it as its owner comes up in front
// of it, not as a flashing button behind the application. Another
// program's window is never made the prompt's owner.
inline HWND OwnForegroundWindow() {
  HWND window = GetForegroundWindow();
  DWORD process = 0;
  if (window == NULL || GetWindowThreadProcessId(window, &process) == 0 ||
      process != GetCurrentProcessId())
    return NULL;
  return window;
}

// GetProcAddress's result as the function type `Function`, from a DLL
// the kit loaded itself (null: none, and nothing found).
template <typename Function>
bool Find(HMODULE module, const char* name, Function* function) {
  const FARPROC found = module != NULL ? GetProcAddress(module, name) : NULL;
  // Through a plain function type: FARPROC names none of these.
  *function =
      reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(found));
  return found != NULL;
}

// True if this process runs with an elevated token.
inline bool IsElevated() {
  HANDLE opened;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
    return false;
  const UniqueHandle token(opened);
  TOKEN_ELEVATION elevation;
  DWORD size = 0;
  return GetTokenInformation(token.Get(), TokenElevation, &elevation,
                             sizeof(elevation), &size) &&
         elevation.TokenIsElevated != 0;
}

// This process's own exe, in its ANSI form (AnsiForm), into `path`
// (MAX_PATH bytes): GetModuleFileNameA would put a "?" for each character
// without an ANSI form, naming no file. 0, or why it could not be had
// whole.
inline DWORD OwnExePath(char* path) {
  wchar_t wide[MAX_PATH];
  const DWORD length = GetModuleFileNameW(/*hModule=*/NULL, wide, MAX_PATH);
  if (length == 0)
    return LastErrorOr(ERROR_GEN_FAILURE);
  if (length >= MAX_PATH)  // cut short
    return ERROR_INSUFFICIENT_BUFFER;
  return AnsiForm(wide, path);
}

// Fills `text` with 2 * `count` random lowercase hex digits and a NUL
// (`count` at most 32), from the system's cryptographic generator, so that
// nobody can name the result in advance. False if the generator failed.
inline bool RandomHex(size_t count, char* text) {
  unsigned char bytes[32];
  if (count > sizeof(bytes))
    return false;
  HCRYPTPROV acquired;
  if (!CryptAcquireContextA(&acquired, /*szContainer=*/NULL,
                            /*szProvider=*/NULL, PROV_RSA_AES,
                            CRYPT_VERIFYCONTEXT))
    return false;
  UniqueCryptProvider provider(acquired);
  const BOOL made =
      CryptGenRandom(provider.Get(), static_cast<DWORD>(count), bytes);
  provider.Reset();
  if (!made)
    return false;
  HexDigits(bytes, count, text);
  return true;
}

// Fills `attributes` (not inherited) with the security descriptor `sddl`
// describes. False if it does not parse.
//
// Needs: nothing. Leaves: the descriptor for the caller to LocalFree
// (attributes->lpSecurityDescriptor).
inline bool AttributesFromSddl(const char* sddl,
                               SECURITY_ATTRIBUTES* attributes) {
  attributes->nLength = sizeof(*attributes);
  attributes->lpSecurityDescriptor = NULL;
  attributes->bInheritHandle = FALSE;
  return ConvertStringSecurityDescriptorToSecurityDescriptorA(
             sddl, SDDL_REVISION_1, &attributes->lpSecurityDescriptor,
             /*SecurityDescriptorSize=*/NULL) != FALSE;
}

// The value of the environment variable `name` in a buffer the caller
// frees, or null when it is unset or empty (or memory ran out).
inline char* ReadVariable(const char* name) {
  const DWORD size = GetEnvironmentVariableA(name, /*lpBuffer=*/NULL, 0);
  if (size == 0)
    return NULL;
  UniqueMemory<char> value(static_cast<char*>(malloc(size)));
  if (!value.Valid())
    return NULL;
  const DWORD length = GetEnvironmentVariableA(name, value.Get(), size);
  if (length == 0 || length >= size)
    return NULL;
  value.Get()[length] = '\0';
  return value.Release();
}

// Sets `name` to `value` (null removes it); an empty value removes it too,
// since the platform's own environment cannot tell the two apart.
inline void WriteVariable(const char* name, const char* value) {
  SetEnvironmentVariableA(name,
                          value != NULL && value[0] != '\0' ? value : NULL);
}

// Starts `program` with `command_line`, `current_directory` (null: this
// process's) and the UTF-16 `environment` block (null: this process's),
// no handle inherited; with `inherit_only`, an attribute list that names
// the handles it inherits, those and no other. The program and its folder
// go in through the wide
// call, their short components expanded: a program started by a short or
// "?"-ridden name sees that name as its own. The command line goes in as
// the ANSI text the program reads back. With `suspended_thread`, the
// program starts suspended and its thread's handle goes there.
//
// Needs: nothing. Leaves: the process's handle with the caller, its
// thread's closed (or in `*suspended_thread`); or null and the cause.
inline Started StartProgram(const char* program, const char* command_line,
                            const char* current_directory,
                            const wchar_t* environment = NULL,
                            LPPROC_THREAD_ATTRIBUTE_LIST inherit_only = NULL,
                            HANDLE* suspended_thread = NULL) {
  wchar_t program_path[MAX_PATH];
  wchar_t folder[MAX_PATH];
  const int size = MultiByteToWideChar(CP_ACP, /*dwFlags=*/0, command_line,
                                       /*cbMultiByte=*/-1, NULL, 0);
  if (!LongWidePath(program, program_path) ||
      (current_directory != NULL && !LongWidePath(current_directory, folder)) ||
      size <= 0)
    return {NULL, ERROR_INVALID_NAME};
  // Its own copy: the platform may write into it.
  UniqueMemory<wchar_t> writable(static_cast<wchar_t*>(
      malloc(static_cast<size_t>(size) * sizeof(wchar_t))));
  if (!writable.Valid())
    return {NULL, ERROR_NOT_ENOUGH_MEMORY};
  MultiByteToWideChar(CP_ACP, /*dwFlags=*/0, command_line, /*cbMultiByte=*/-1,
                      writable.Get(), size);
  STARTUPINFOEXW startup;
  memset(&startup, 0, sizeof(startup));
  startup.StartupInfo.cb =
      inherit_only != NULL ? static_cast<DWORD>(sizeof(startup))
                           : static_cast<DWORD>(sizeof(startup.StartupInfo));
  startup.lpAttributeList = inherit_only;
  PROCESS_INFORMATION process;
  memset(&process, 0, sizeof(process));
  const BOOL started = CreateProcessW(
      program_path, writable.Get(), /*lpProcessAttributes=*/NULL,
      /*lpThreadAttributes=*/NULL,
      /*bInheritHandles=*/inherit_only != NULL ? TRUE : FALSE,
      /*dwCreationFlags=*/
      (environment != NULL ? CREATE_UNICODE_ENVIRONMENT : 0) |
          (inherit_only != NULL ? EXTENDED_STARTUPINFO_PRESENT : 0) |
          (suspended_thread != NULL ? CREATE_SUSPENDED : 0),
      /*lpEnvironment=*/const_cast<wchar_t*>(environment),
      current_directory != NULL ? folder : NULL, &startup.StartupInfo,
      &process);
  const DWORD error = GetLastError();
  writable.Reset();
  if (!started)
    return {NULL, error};
  UniqueHandle thread(process.hThread);
  if (suspended_thread != NULL)
    *suspended_thread = thread.Release();
  return {process.hProcess, 0};
}

// Calls `visit` with each entry `pattern` finds, in the order the search
// gives them.
//
// Needs: nothing. Leaves: no handle open.
template <typename Visit>
void ForEachFound(const char* pattern, Visit visit) {
  WIN32_FIND_DATAA found;
  const UniqueFind find(FindFirstFileA(pattern, &found));
  if (!find.Valid())
    return;
  do {
    visit(found);
  } while (FindNextFileA(find.Get(), &found));
}

// Deletes the files `pattern` (a folder, a backslash and a name with
// wildcards) finds in its folder; folders, and files in use, stay.
//
// Needs: nothing. Leaves: no handle open.
inline void DeleteFilesFound(const char* pattern) {
  char folder[MAX_PATH];
  if (!FolderOf(pattern, folder))
    return;
  ForEachFound(pattern, [&folder](const WIN32_FIND_DATAA& found) {
    char path[MAX_PATH];
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        Join(path, MAX_PATH, folder, found.cFileName))
      DeleteFileA(path);
  });
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_SYSTEM_H_
