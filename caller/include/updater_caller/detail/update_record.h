// What became of the application's last update, told to the application
// that runs after it.
//
// The updater keeps no record: it always exits 0 and restarts the
// application with "/silent" alone, so a restarted application cannot tell
// an installed update from an installer that failed. The kit sits on both
// sides of the update, so it keeps the record itself:
//   - the application's start call, once the update goes on, records
//     what it should change: the installer's product version, and the
//     application's exe as it is (its product version and SHA-256); the
//     updater waits while the application holds its mutex, so nothing has
//     changed yet;
//   - when the call refuses, it records the refusal and its code instead;
//   - the application's next start (TakeUpdateOutcome) compares its own
//     exe with the record, removes the record and tells what it found.
//
// The record is the value "Outcome" of HKCU\Software\Zelvaro\Update, a
// fixed binary form. The current user's own hive, because the user who
// asked for the update is the user it is told to: the application's start
// call writes it as that user, never the elevated helper (whose hive may
// be an administrator's), and every road brings the application back as
// that user (hand_back.h). It outlives the application, the update and a
// restart of Windows, and lies nowhere an installer works. Any program of
// the user's may write there, so the record only ever tells: nothing in it
// selects code, and one out of form tells nothing.
#ifndef UPDATER_CALLER_DETAIL_UPDATE_RECORD_H_
#define UPDATER_CALLER_DETAIL_UPDATE_RECORD_H_

#include <windows.h>

#include <string.h>

#include <updater_caller/codes.h>
#include <updater_caller/detail/command_line.h>
#include <updater_caller/detail/digest.h>
#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/names.h>
#include <updater_caller/detail/pe_image.h>
#include <updater_caller/detail/system.h>
#include <updater_caller/detail/version_resource.h>

namespace updater_caller {
namespace internal {

// "ZVR1" read as a little-endian DWORD: the record's form, version 1.
const DWORD kUpdateRecordMagic = 0x3152565A;
// What the record says: an update began (the call went on to start it),
// or the call refused.
const DWORD kRecordBegun = 1;
const DWORD kRecordRefused = 2;
// Which product versions a begun record carries.
const DWORD kInstallerVersioned = 1;
const DWORD kApplicationVersioned = 2;

// The record as it lies in the registry: DWORDs in the order below, then
// the digest, with no padding (the same bytes for 32-bit and 64-bit
// builds of the application).
struct UpdateRecord {
  DWORD magic;
  DWORD kind;
  DWORD code;                    // the refusal's; 0 for a begun update
  DWORD versions;                // kInstallerVersioned | kApplicationVersioned
  DWORD installer_version[2];    // high DWORD first
  DWORD application_version[2];  // before the update
  unsigned char application_digest[kDigestSize];  // before the update
};
static_assert(sizeof(UpdateRecord) == 8 * sizeof(DWORD) + kDigestSize,
              "the record's bytes have no padding");

// True for a record of this form that says one thing only; anything else
// another program left there tells nothing.
inline bool WellFormed(const UpdateRecord& record) {
  if (record.magic != kUpdateRecordMagic)
    return false;
  if (record.kind == kRecordRefused)
    return record.code != 0 && record.versions == 0;
  return record.kind == kRecordBegun && record.code == 0 &&
         (record.versions & ~(kInstallerVersioned | kApplicationVersioned)) ==
             0;
}

// Removes the record. True once there is none.
inline bool ForgetUpdateRecord() {
  const LONG result = RegDeleteKeyValueA(HKEY_CURRENT_USER, kUpdateRecordKey,
                                         kUpdateRecordValue);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

// Writes `record` in place of any earlier one; where it cannot, removes
// the earlier one, so that no record tells of another update.
inline void WriteUpdateRecord(const UpdateRecord& record) {
  if (RegSetKeyValueA(HKEY_CURRENT_USER, kUpdateRecordKey, kUpdateRecordValue,
                      REG_BINARY, &record, sizeof(record)) != ERROR_SUCCESS)
    ForgetUpdateRecord();
}

// The application's own exe, as the record compares it: its SHA-256, and
// its product version where it carries one.
struct OwnExe {
  unsigned char digest[kDigestSize];
  bool versioned;
  unsigned long long version;
};

// Reads the application's own exe into `*exe`, both facts through one
// handle, so that they are of the same bytes. False where it cannot be
// read.
//
// Needs: nothing. Leaves: no handle open.
inline bool ReadOwnExe(OwnExe* exe) {
  char application[MAX_PATH];
  if (OwnExePath(application) != 0)
    return false;
  const UniqueFile file(OpenImage(application));
  if (!file.Valid() ||
      !HashAndCopy(file.Get(), INVALID_HANDLE_VALUE, exe->digest))
    return false;
  ReadProductVersionOf(file.Get(), &exe->versioned, &exe->version);
  return true;
}

// `version` (high DWORD first) into `halves`.
inline void SplitVersion(unsigned long long version, DWORD* halves) {
  halves[0] = static_cast<DWORD>(version >> 32);
  halves[1] = static_cast<DWORD>(version);
}

inline unsigned long long JoinVersion(const DWORD* halves) {
  return (static_cast<unsigned long long>(halves[0]) << 32) | halves[1];
}

// In a start call whose update goes on: records that an update of the
// application's own exe by `installer_path` began. Where the exe cannot
// be read, no record is left, and the next start is told nothing.
//
// Needs: nothing. Leaves: the record written, or none; no handle open.
inline void RecordUpdateBegun(const char* installer_path) {
  UpdateRecord record;
  memset(&record, 0, sizeof(record));
  record.magic = kUpdateRecordMagic;
  record.kind = kRecordBegun;
  OwnExe exe;
  if (!ReadOwnExe(&exe)) {
    ForgetUpdateRecord();
    return;
  }
  memcpy(record.application_digest, exe.digest, kDigestSize);
  if (exe.versioned) {
    record.versions |= kApplicationVersioned;
    SplitVersion(exe.version, record.application_version);
  }
  bool has = false;
  unsigned long long version = 0;
  ReadProductVersion(installer_path, &has, &version);
  if (has) {
    record.versions |= kInstallerVersioned;
    SplitVersion(version, record.installer_version);
  }
  WriteUpdateRecord(record);
}

// In a start call that refused with `code`: the refusal, in place of any
// earlier record.
//
// Needs: nothing. Leaves: the record written, or none.
inline void RecordRefusal(DWORD code) {
  UpdateRecord record;
  memset(&record, 0, sizeof(record));
  record.magic = kUpdateRecordMagic;
  record.kind = kRecordRefused;
  // A refusal always has a cause; one without would read as out of form.
  record.code = code != 0 ? code : ERROR_GEN_FAILURE;
  WriteUpdateRecord(record);
}

// What a begun update left: the application's exe, as it is now, against
// the record. Installed where it carries the installer's product version
// or a later one; where that cannot tell (either carries none, or the
// exe carried it already before the update), installed where the exe
// changed. kNoUpdate where the exe cannot be read.
inline UpdateOutcome OutcomeOfBegun(const UpdateRecord& record) {
  OwnExe now;
  if (!ReadOwnExe(&now))
    return {kNoUpdate, 0};
  const unsigned long long installer = JoinVersion(record.installer_version);
  const bool had_it_before =
      (record.versions & kApplicationVersioned) != 0 &&
      JoinVersion(record.application_version) >= installer;
  if (now.versioned && (record.versions & kInstallerVersioned) != 0 &&
      !had_it_before)
    return {now.version >= installer ? kUpdateInstalled : kUpdateNotInstalled,
            0};
  const bool changed =
      memcmp(now.digest, record.application_digest, kDigestSize) != 0;
  return {changed ? kUpdateInstalled : kUpdateNotInstalled, 0};
}

// Whether another start of the application owns "Zelvaro" now: the
// updater waits while it does, so the update a begun record tells of has
// not run yet. The mutex is left as it was: owned by this process, or by
// none, it is taken and let go again.
inline bool AnotherStartHoldsTheName() {
  const UniqueHandle mutex(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE,
                                      /*bInheritHandle=*/FALSE,
                                      kRunningMutexName));
  if (!mutex.Valid())
    return false;
  const DWORD waited = WaitForSingleObject(mutex.Get(), /*dwMilliseconds=*/0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
    ReleaseMutex(mutex.Get());
  return waited == WAIT_TIMEOUT;
}

// TakeUpdateOutcome: the record read, removed, then told. A begun update
// another start of the application still holds back is told to a later
// start. A record that cannot be removed tells nothing, since it would
// tell again at every start; nor does one that another start of the
// application removed between this one's read and its removal (the
// updater's restart and the installer's "run after install" come
// together): that start tells it.
//
// Needs: nothing. Leaves: no record; no handle open.
inline UpdateOutcome TakeRecordedOutcome() {
  const UpdateOutcome nothing = {kNoUpdate, 0};
  UpdateRecord record;
  DWORD type = 0;
  DWORD size = sizeof(record);
  const LONG read =
      RegGetValueA(HKEY_CURRENT_USER, kUpdateRecordKey, kUpdateRecordValue,
                   RRF_RT_REG_BINARY, &type, &record, &size);
  if (read == ERROR_FILE_NOT_FOUND)
    return nothing;
  const bool well_formed =
      read == ERROR_SUCCESS && size == sizeof(record) && WellFormed(record);
  if (well_formed && record.kind == kRecordBegun && AnotherStartHoldsTheName())
    return nothing;
  // Removed by this start, or told by none.
  if (RegDeleteKeyValueA(HKEY_CURRENT_USER, kUpdateRecordKey,
                         kUpdateRecordValue) != ERROR_SUCCESS ||
      !well_formed)
    return nothing;
  if (record.kind == kRecordRefused)
    return {kUpdateRefused, record.code};
  return OutcomeOfBegun(record);
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_UPDATE_RECORD_H_
