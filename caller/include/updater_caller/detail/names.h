// Every name that crosses a process boundary, in one place: the names by
// which one of the update's processes finds what another left for it.
// The updater probes the mutex and restarts the application by its bare
// name; the application's own exe becomes the helper or the watcher by a
// switch on its command line; the updater and every process after it
// inherit the kit's environment variables; an update's job, its staging
// folder and the watcher's copy are found by name by later processes,
// later updates among them; the record of an update is found by the
// application's next start. Changing one changes what one process tells
// another: updater.exe, an earlier kit's helper and the processes an
// update already started must agree, so nothing else in the kit spells
// these strings.
#ifndef UPDATER_CALLER_DETAIL_NAMES_H_
#define UPDATER_CALLER_DETAIL_NAMES_H_

namespace updater_caller {

// The name of the mutex the updater probes: while it exists, the
// application still runs and the updater waits. Keep it in sync with
// updater.exe.
const char kRunningMutexName[] = "Zelvaro";

namespace internal {

// The link through which any session reaches the named objects of
// another, then its number and a backslash: Session\2\Zelvaro is the
// mutex of the application that runs in session 2 (sessions.h). Windows
// reserves the prefix for that link.
const char kSessionPrefix[] = "Session\\";

// Who may open the mutex "Zelvaro", with all access (0x1F0001:
// MUTEX_ALL_ACCESS): SYSTEM, Administrators, and its owner (OW), the
// application's user.
const char kRunningMutexSddl[] =
    "D:(A;;0x1F0001;;;SY)(A;;0x1F0001;;;BA)(A;;0x1F0001;;;OW)";

// The updater beside the application's own exe: the one program the
// kit starts to update it.
const char kUpdaterFileName[] = "updater.exe";
// The application the updater restarts, beside itself, and the command
// line it restarts it with: the one line on which an elevated application
// hands itself back.
const char kApplicationFileName[] = "zvr.exe";
const char kRestartCommandLine[] = "\"zvr.exe\" /silent";
// What the watcher starts the application again with, after its quoted
// path, as the updater's restart does.
const char kSilentSwitch[] = "/silent";

// The switches that make the application's own exe the elevated helper
// or the unelevated watcher (command_line.h).
const char kHelperSwitch[] = "--start-updater-helper";
const char kWatcherSwitch[] = "--updater-hand-back-watcher";

// Windows's compatibility layer, the layer that keeps a program
// unelevated, and the kit's own variables: the layer as it was before the
// kit added RunAsInvoker (install_scope.h), and the hand-back id of an
// elevated update (hand_back.h).
const char kCompatLayer[] = "__COMPAT_LAYER";
const char kCompatLayerBefore[] = "ZELVARO_UPDATE_COMPAT_LAYER";
const char kRunAsInvoker[] = "RunAsInvoker";
const char kHandBackVariable[] = "ZELVARO_UPDATE_HAND_BACK";

// The update's job, by the update's id (update_job.h). In the global
// namespace: an update in another session still finds its own job there,
// and its staging folder is never taken for an ended one.
const char kUpdateJobPrefix[] = "Global\\ZelvaroUpdate-";

// The staging folders, by the update's id (staging.h).
const char kStagingPrefix[] = "Zelvaro-staged-";
// The folders earlier versions of the kit staged in, each booked for
// deletion at the next restart: only ever emptied, never removed, so that
// their names stay taken until the system removes them.
const char kBookedStagingPrefix[] = "Zelvaro-update-";

// The record of the last update, in the current user's hive, that tells
// the application started after it what became of it (update_record.h):
// an earlier start of the application wrote it, a later one takes it.
const char kUpdateRecordKey[] = "Software\\Zelvaro\\Update";
const char kUpdateRecordValue[] = "Outcome";

// The watcher's copy in the user's temp folder: prefix, id, suffix
// (hand_back.h).
const char kWatcherCopyPrefix[] = "Zelvaro-watcher-";
const char kWatcherCopySuffix[] = ".exe";

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_NAMES_H_
