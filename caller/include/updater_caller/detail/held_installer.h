// The installer held for the updater on the per-user road. The updater
// runs it by its path only after the application has exited, from the
// user's own download, which any program of the user's may replace in
// between. So the kit hashes it through a handle that shares reading
// alone (no writer, no deleter, no rename), and the updater inherits that
// very handle, and no other: while the updater lives, the file stays the
// bytes the kit compared. The updater never uses it; Windows's own start
// of the installer, which reads and executes it sharing reading, still
// works.
#ifndef UPDATER_CALLER_DETAIL_HELD_INSTALLER_H_
#define UPDATER_CALLER_DETAIL_HELD_INSTALLER_H_

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <updater_caller/codes.h>
#include <updater_caller/detail/digest.h>
#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/outcome.h>
#include <updater_caller/detail/updater_start.h>

namespace updater_caller {
namespace internal {

struct AttributeListTraits {  // InitializeProcThreadAttributeList's
  using Type = LPPROC_THREAD_ATTRIBUTE_LIST;
  static Type Invalid() { return NULL; }
  static void Close(Type value) { DeleteProcThreadAttributeList(value); }
};
using UniqueAttributeList = Unique<AttributeListTraits>;

// Starts the updater as StartUpdaterWith does, passing it `held` (a file
// handle of HoldCheckedInstaller's, or INVALID_HANDLE_VALUE for none) as
// the one handle it inherits. The handle is inheritable for this start
// only: another start of this process's that passes on every inheritable
// handle could take it meanwhile. Where the list that names it cannot be
// made, nothing starts.
//
// Needs: full paths; `environment` as StartUpdaterWith takes it, freed
// here. Leaves: `held` closed, this process's copy; the updater's handle
// with the caller, or null and the cause.
inline Started StartUpdaterHolding(const char* updater, const char* installer,
                                   HANDLE held, wchar_t* environment) {
  UniqueFile file(held);
  UniqueMemory<wchar_t> block(environment);
  if (!file.Valid())
    return StartUpdaterWith(updater, installer, block.Release());
  // Windows reads the handles from here when the updater starts.
  HANDLE inherited[1] = {file.Get()};
  SIZE_T size = 0;
  DWORD error = 0;
  // The first call only sizes the list: its answer is a failure.
  if (InitializeProcThreadAttributeList(/*lpAttributeList=*/NULL,
                                        /*dwAttributeCount=*/1,
                                        /*dwFlags=*/0, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
    error = LastErrorOr(ERROR_INVALID_PARAMETER);
  // Freed after the list is deleted.
  UniqueMemory<BYTE> memory(error == 0 ? static_cast<BYTE*>(malloc(size))
                                       : NULL);
  if (error == 0 && !memory.Valid())
    error = ERROR_NOT_ENOUGH_MEMORY;
  UniqueAttributeList list;
  if (error == 0) {
    const LPPROC_THREAD_ATTRIBUTE_LIST made =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.Get());
    if (InitializeProcThreadAttributeList(made, /*dwAttributeCount=*/1,
                                          /*dwFlags=*/0, &size))
      list.Reset(made);
    else
      error = LastErrorOr(ERROR_INVALID_PARAMETER);
  }
  if (error == 0 &&
      !UpdateProcThreadAttribute(list.Get(), /*dwFlags=*/0,
                                 PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof(inherited),
                                 /*lpPreviousValue=*/NULL,
                                 /*lpReturnSize=*/NULL))
    error = LastErrorOr(ERROR_INVALID_PARAMETER);
  if (error == 0 && !SetHandleInformation(file.Get(), HANDLE_FLAG_INHERIT,
                                          HANDLE_FLAG_INHERIT))
    error = LastErrorOr(ERROR_INVALID_HANDLE);
  Started started = {NULL, error};
  if (error == 0) {
    started = StartUpdaterWith(updater, installer, block.Release(), list.Get());
    if (started.process == NULL && started.error == 0)
      started.error = ERROR_GEN_FAILURE;
  }
  // The list goes first, then its memory, the block and the file.
  return started;
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_HELD_INSTALLER_H_
