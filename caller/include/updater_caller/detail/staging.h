// The installer as the elevated helper hands it to the updater: a copy in
// a fresh folder that only Administrators and SYSTEM can write, which the
// helper checks before anything runs it (helper.h).
//
// The download folder belongs to the user, so any program of theirs can
// replace the installer there after the user agreed to the prompt. The
// copy is taken through a handle that shuts out other writers (digest.h),
// into a folder created fresh under a name of its own with a protected
// DACL (a folder planted in advance under that name makes the creation
// fail; a link or a junction is never followed into, since the folder must
// be new).
//
// The folder is named after the update's id, as the update's job is
// (update_job.h). A copy the helper refuses goes at once, with its
// folder. One an updater was started from goes, with its folder, once the
// updater has ended: the application the update restarted removes it
// before it hands itself back (hand_back.h), and any later update's
// staging removes the folders whose job is gone. Nothing is ever booked
// for deletion at a restart: the system would carry that out by name, and
// a name set free can be taken by anyone, with a junction to elsewhere.
#ifndef UPDATER_CALLER_DETAIL_STAGING_H_
#define UPDATER_CALLER_DETAIL_STAGING_H_

#include <windows.h>
#include <aclapi.h>

#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include <updater_caller/detail/command_line.h>
#include <updater_caller/detail/digest.h>
#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/names.h>
#include <updater_caller/detail/system.h>
#include <updater_caller/detail/text.h>
#include <updater_caller/detail/update_job.h>

namespace updater_caller {
namespace internal {

// Below the Windows temp folder, never a folder the environment names:
// an elevated process takes its environment from the user's profile.
const char kStagingParent[] = "\\Temp";
// How long the application an update restarted waits for the update's
// other processes to end before it removes the staging folder.
const DWORD kStagingRemovalWaitMs = 60 * 1000;
// Owned by Administrators, not by whoever created it: under the policy
// "default owner for objects created by members of the Administrators
// group: object creator" the user would own it, and an owner may always
// rewrite the DACL. Protected (P): nothing inherited from the temp folder,
// whose entries let their creators in. Full access for SYSTEM and
// Administrators only; OWNER RIGHTS (OW) limits whoever comes to own a
// copy inside to reading it, in place of the owner's implicit right to
// change its DACL.
const char kStagingFolderSddl[] =
    "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;OW)";
// The copy's name when the installer's own has no ANSI form.
const char kAsciiCopyName[] = "installer.exe";

// Where one staged copy is.
struct StagedCopy {
  char folder[MAX_PATH];
  char path[MAX_PATH];
  unsigned char digest[kDigestSize];
};

// The folder under which copies are staged, into `root` (MAX_PATH bytes).
inline bool StagingRoot(char* root) {
  const UINT length = GetSystemWindowsDirectoryA(root, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return false;
  char windows[MAX_PATH];
  memcpy(windows, root, length + 1);
  return Join(root, MAX_PATH, windows, kStagingParent);
}

// Deletes the files in `folder` (a staging folder: files only); those in
// use stay.
inline void RemoveStagedFiles(const char* folder) {
  char pattern[MAX_PATH];
  if (Join(pattern, MAX_PATH, folder, "\\*"))
    DeleteFilesFound(pattern);
}

// Deletes a staging folder no updater runs from: its files, then the
// folder, which stays if anything is left in it.
inline void RemoveStagingFolder(const char* folder) {
  RemoveStagedFiles(folder);
  RemoveDirectoryA(folder);
}

// True if `folder` itself (not what a link there points to) is owned by
// Administrators or SYSTEM: only an elevated helper makes such a folder
// in the temp folder, and no unelevated program can change what is in it.
inline bool IsStagingFolderOfOurs(const char* folder) {
  const UniqueFile handle(CreateFileA(
      folder, READ_CONTROL,
      /*dwShareMode=*/FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      /*lpSecurityAttributes=*/NULL, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      /*hTemplateFile=*/NULL));
  if (!handle.Valid())
    return false;
  PSID owner = NULL;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  if (GetSecurityInfo(handle.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                      &owner,
                      /*ppsidGroup=*/NULL, /*ppDacl=*/NULL,
                      /*ppSacl=*/NULL, &descriptor) != ERROR_SUCCESS)
    return false;
  // The descriptor goes before the handle.
  const UniqueLocal held(descriptor);
  return IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(owner, WinLocalSystemSid);
}

// Calls `visit` with each real folder under `root` whose name begins with
// `prefix`, owned by Administrators or SYSTEM (anything else of that name
// was planted, and is left alone), and the rest of its name; the folder
// that holds `installer` is spared: an application restarted elevated by
// an earlier update runs with that update's staging folder as its temp
// folder, and may have downloaded the next installer there.
template <typename Visit>
void ForEachStagingFolder(const char* root, const char* prefix,
                          const char* installer, Visit visit) {
  char pattern[MAX_PATH];
  char installer_folder[MAX_PATH];
  if (!Join(pattern, MAX_PATH, root, "\\", prefix) ||
      !Join(pattern, MAX_PATH, pattern, "*") ||
      !FolderOf(installer, installer_folder))
    return;
  const size_t prefix_length = strlen(prefix);
  ForEachFound(pattern, [root, &installer_folder, prefix_length,
                         &visit](const WIN32_FIND_DATAA& found) {
    char folder[MAX_PATH];
    char as_folder[MAX_PATH];  // with its backslash, as FolderOf gives it
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
        strlen(found.cFileName) >= prefix_length &&
        Join(folder, MAX_PATH, root, "\\", found.cFileName) &&
        Join(as_folder, MAX_PATH, folder, "\\") &&
        !SamePath(as_folder, installer_folder) && IsStagingFolderOfOurs(folder))
      visit(folder, found.cFileName + prefix_length);
  });
}

// Removes what earlier updates staged under `root` and no longer use:
// the folders of updates whose job is gone (no process of theirs runs, no
// watcher waits), and the copies in the folders earlier versions of the
// kit booked for the restart (emptied only: see kBookedStagingPrefix). A
// job of another update that still runs keeps its folder.
//
// Needs: an elevated process, to delete what only Administrators can.
// Leaves: no handle open.
inline void RemoveEarlierStagedCopies(const char* root, const char* installer) {
  ForEachStagingFolder(
      root, kStagingPrefix, installer, [](const char* folder, const char* id) {
        UniqueHandle job;
        if (OpenUpdateJob(id, JOB_OBJECT_QUERY, &job) == ERROR_FILE_NOT_FOUND)
          RemoveStagingFolder(folder);
      });
  ForEachStagingFolder(
      root, kBookedStagingPrefix, installer,
      [](const char* folder, const char*) { RemoveStagedFiles(folder); });
}

// Removes the staging folder of the update `id`, which started this
// process, once this process is the only one of that update left: the
// updater, which started it last, has ended, and nothing the installer
// started runs on. Past the wait it stays, for a later update to remove.
// Its owner is not asked: the update made it fresh under that name, and
// only an administrator may remove or rename it, so it is the update's
// own; a link there is never followed all the same.
//
// Needs: an elevated process the update `id` started; `job`, that
// update's job, open to query it. Leaves: no handle open.
inline void RemoveOwnStagingFolder(HANDLE job, const char* id) {
  char root[MAX_PATH];
  char folder[MAX_PATH];
  if (!StagingRoot(root) ||
      !Join(folder, MAX_PATH, root, "\\", kStagingPrefix) ||
      !Join(folder, MAX_PATH, folder, id) ||
      !WaitForJobToShrink(job, /*most=*/1, kStagingRemovalWaitMs))
    return;
  const DWORD attributes = GetFileAttributesA(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return;
  RemoveStagingFolder(folder);
}

// Creates `folder`, which must not exist, with the protected DACL.
inline bool CreateProtectedFolder(const char* folder) {
  SECURITY_ATTRIBUTES attributes;
  if (!AttributesFromSddl(kStagingFolderSddl, &attributes))
    return false;
  const UniqueLocal descriptor(attributes.lpSecurityDescriptor);
  return CreateDirectoryA(folder, &attributes) != FALSE;
}

// The name the copy of `installer` gets, into `name` (MAX_PATH bytes):
// the installer's own long name when it converts exactly (ConvertsToAnsi;
// `installer` may be a short form, whose last name is a stub); when it
// does not, "installer.exe", since the updater reads the copy's path in
// the system's code page; the name as given when the long one cannot be
// had.
inline void CopyName(const char* installer, char* name) {
  Join(name, MAX_PATH, FileNameOf(installer), "");
  wchar_t wide[MAX_PATH];
  if (!LongWidePath(installer, wide))
    return;
  const wchar_t* long_name = FileNameOf(wide);
  if (long_name[0] == L'\0' || wcschr(long_name, L':') != NULL ||
      !ConvertsToAnsi(long_name, name, MAX_PATH))
    Join(name, MAX_PATH, kAsciiCopyName, "");
}

// Copies `installer`, a full path on a drive, into a new protected folder
// named after the update `id` (after removing those of earlier updates)
// and fills `staged` with where it is and its SHA-256. The copy keeps the
// installer's file name where the updater can read it (CopyName). Returns
// false, leaving nothing behind, if any step failed.
//
// Needs: an elevated process; the update's job made, so that no other
// update takes the folder for an ended one's. Leaves: no handle open (the
// updater must be able to start the copy); the copy and its folder, for
// the caller to remove, or for the updater's run to end before they go.
inline bool StageInstaller(const char* installer, const char* id,
                           StagedCopy* staged) {
  const char* name = FileNameOf(installer);
  char root[MAX_PATH];
  if (!IsDrivePath(installer) || name[0] == '\0' || strcmp(name, ".") == 0 ||
      strcmp(name, "..") == 0 || strchr(name, ':') != NULL ||
      !StagingRoot(root))
    return false;
  RemoveEarlierStagedCopies(root, installer);
  char copy_name[MAX_PATH];
  CopyName(installer, copy_name);
  if (!Join(staged->folder, MAX_PATH, root, "\\", kStagingPrefix) ||
      !Join(staged->folder, MAX_PATH, staged->folder, id) ||
      !Join(staged->path, MAX_PATH, staged->folder, "\\", copy_name) ||
      !CreateProtectedFolder(staged->folder))
    return false;

  bool copied = false;
  {  // both closed before the folder is removed or booked
    const UniqueFile source(OpenShuttingOutWriters(installer));
    if (source.Valid()) {
      const UniqueFile copy(CreateFileA(
          staged->path, GENERIC_WRITE, /*dwShareMode=*/0,
          /*lpSecurityAttributes=*/NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
          /*hTemplateFile=*/NULL));
      if (copy.Valid())
        copied = HashAndCopy(source.Get(), copy.Get(), staged->digest);
    }
  }
  if (!copied) {
    RemoveStagingFolder(staged->folder);
    return false;
  }
  return true;
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_STAGING_H_
