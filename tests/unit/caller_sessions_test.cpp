// The application in another session: on a terminal server, or with fast
// user switching, another user's application (or the same user's, logged
// on twice) holds "Zelvaro" in its own session's namespace, which the
// updater never probes. A per-machine update would overwrite its files, so
// the kit refuses one before anything is asked or started; a per-user
// install is its user's alone. Wine has one session and lists none: this
// rests on the fake's sessions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <updater_caller/updater_caller.h>

#include "caller_fixture.h"
#include "fake_win32.h"

namespace caller_test {
namespace {

using updater_caller::kErrorRunningInAnotherSession;

// The mutex the application of `owner_sid` holds while it runs, as the
// kit's HoldRunningMutex makes it.
std::string RunningMutexOf(const std::string& owner_sid) {
  return "O:" + owner_sid + updater_caller::internal::kRunningMutexSddl;
}

// One of the public calls, with the paths as ANSI or UTF-16 text.
struct Call {
  const char* name;
  bool elevated;  // StartUpdaterElevated
  std::function<HANDLE(const std::string&, const std::string&, const char*)>
      start;
};
void PrintTo(const Call& call, std::ostream* os) {
  *os << call.name;
}

std::wstring Wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

const Call kCalls[] = {
    {"StartUpdater", false,
     [](const std::string& updater, const std::string& installer,
        const char* digest) {
       return StartUpdater(updater.c_str(), installer.c_str(), digest);
     }},
    {"StartUpdaterWide", false,
     [](const std::string& updater, const std::string& installer,
        const char* digest) {
       return StartUpdater(Wide(updater).c_str(), Wide(installer).c_str(),
                           digest);
     }},
    {"StartUpdaterElevated", true,
     [](const std::string& updater, const std::string& installer,
        const char* digest) {
       return StartUpdaterElevated(updater.c_str(), installer.c_str(), digest);
     }},
    {"StartUpdaterElevatedWide", true,
     [](const std::string& updater, const std::string& installer,
        const char* digest) {
       return StartUpdaterElevated(Wide(updater).c_str(),
                                   Wide(installer).c_str(), digest);
     }},
};

const DWORD kGoesOn = 0;
const Account kUnelevated = Account::kAdminUnelevated;
const Writers kPerMachine = Writers::kAdministrators;

struct SessionCase {
  const char* name;
  // What the machine holds besides this application, which runs in
  // session 1 and holds "Zelvaro" there.
  std::function<void(fake::Win32&)> machine;
  Account account = kUnelevated;  // the application's
  Writers install = kPerMachine;
  DWORD start_updater = kGoesOn;  // what StartUpdater leaves
  DWORD start_updater_elevated = kGoesOn;
};
void PrintTo(const SessionCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionTest
    : public CallerTest,
      public testing::WithParamInterface<std::tuple<SessionCase, Call>> {};

TEST_P(SessionTest, PerMachineUpdateWaitsForEveryOtherSession) {
  const SessionCase& c = std::get<0>(GetParam());
  const Call& call = std::get<1>(GetParam());
  const std::string folder =
      c.install == Writers::kUser ? kUserAppFolder : kAppFolder;
  if (folder != kAppFolder)
    Install(folder, c.install, "zvr version 1");
  platform().SetAccount(c.account);
  // A DLL of that name beside the application is never the one loaded.
  platform().AddFile(folder + "\\wtsapi32.dll", "planted", Writers::kUser);
  HANDLE running = updater_caller::HoldRunningMutex();
  ASSERT_NE(running, nullptr);
  c.machine(platform());

  HANDLE started =
      call.start(folder + "\\updater.exe", kInstaller, kDigest.c_str());

  const DWORD expected =
      call.elevated ? c.start_updater_elevated : c.start_updater;
  if (expected == kGoesOn) {
    EXPECT_NE(started, nullptr);
  } else {
    EXPECT_EQ(started, nullptr);
    EXPECT_EQ(GetLastError(), expected);
    // Refused before anything was asked or started: no prompt, no
    // watcher, no updater, nothing staged.
    EXPECT_TRUE(platform().shell_starts().empty());
    EXPECT_TRUE(platform().starts().empty());
    EXPECT_TRUE(StagingFolders().empty());
  }
  EXPECT_TRUE(platform().attacker_attempts().empty());
  if (started != nullptr)
    CloseHandle(started);
  CloseHandle(running);
  // The session list freed, wtsapi32 unloaded, every probe closed.
  EXPECT_EQ(platform().OpenHandles(), std::vector<std::string>{});
}

// Another session (2) where `owner_sid`'s application runs.
std::function<void(fake::Win32&)> ApplicationInSession(
    DWORD session, const std::string& owner_sid) {
  return [session, owner_sid](fake::Win32& machine) {
    machine.AddSession(session);
    machine.HoldInSession(session, "mutex", "Zelvaro",
                          RunningMutexOf(owner_sid));
  };
}

const DWORD kRefused = kErrorRunningInAnotherSession;

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionTest,
    testing::Combine(
        testing::Values(
            SessionCase{"OnlyItsOwnSessionGoesOn", [](fake::Win32&) {}},
            SessionCase{"AnotherSessionWithoutTheApplicationGoesOn",
                        [](fake::Win32& machine) { machine.AddSession(2); }},
            // A listener has no namespace: nothing can run there.
            SessionCase{"ListenerGoesOn",
                        [](fake::Win32& machine) {
                          machine.AddSession(65536, WTSListen);
                        }},
            // The mutex opens: the same user, logged on twice.
            SessionCase{"SameUsersApplicationInAnotherSessionIsRefused",
                        ApplicationInSession(2, fake::kMySid), kUnelevated,
                        kPerMachine, kRefused, kRefused},
            // The mutex admits SYSTEM, Administrators and its owner: an
            // unelevated prober is shut out, and that says it runs.
            SessionCase{"AnotherUsersApplicationIsRefused",
                        ApplicationInSession(2, kSomeoneElsesSid), kUnelevated,
                        kPerMachine, kRefused, kRefused},
            SessionCase{"AnotherUsersApplicationIsRefusedToAStandardUser",
                        ApplicationInSession(2, kSomeoneElsesSid),
                        Account::kStandardUser, kPerMachine, kRefused,
                        kRefused},
            // The longest name the kit spells: a session number of ten
            // digits.
            SessionCase{"ApplicationInTheHighestNumberedSessionIsRefused",
                        ApplicationInSession(0xFFFFFFFF, kSomeoneElsesSid),
                        kUnelevated, kPerMachine, kRefused, kRefused},
            SessionCase{"ApplicationInADisconnectedSessionIsRefused",
                        [](fake::Win32& machine) {
                          machine.AddSession(3, WTSDisconnected);
                          machine.HoldInSession(
                              3, "mutex", "Zelvaro",
                              RunningMutexOf(kSomeoneElsesSid));
                        },
                        kUnelevated, kPerMachine, kRefused, kRefused},
            // Session 0's namespace is the global one: an application a
            // scheduled task or a service started.
            SessionCase{"ApplicationInTheServicesSessionIsRefused",
                        [](fake::Win32& machine) {
                          machine.HoldInSession(
                              0, "mutex", "Zelvaro",
                              RunningMutexOf(fake::kSystemSid));
                        },
                        kUnelevated, kPerMachine, kRefused, kRefused},
            // The kit cannot tell another program's object from the
            // application: it may keep updates from happening, never
            // make one run while the application runs.
            SessionCase{"NameHeldByAnEventInAnotherSessionIsRefused",
                        [](fake::Win32& machine) {
                          machine.AddSession(2);
                          machine.HoldInSession(
                              2, "event", "Zelvaro",
                              "O:" + kSomeoneElsesSid + "D:(A;;GA;;;OW)");
                        },
                        kUnelevated, kPerMachine, kRefused, kRefused},
            // A per-user install is its user's alone; the elevated call
            // refuses it as ever.
            SessionCase{"PerUserInstallGoesOn",
                        ApplicationInSession(2, kSomeoneElsesSid), kUnelevated,
                        Writers::kUser, kGoesOn, ERROR_ACCESS_DENIED},
            // Elevated already, StartUpdater runs a checked copy at once:
            // the same per-machine installer.
            SessionCase{"ElevatedApplicationIsRefused",
                        ApplicationInSession(2, kSomeoneElsesSid),
                        Account::kAdminElevated, kPerMachine, kRefused,
                        kRefused},
            // Wine's answer: one session, listed as none.
            SessionCase{"NoSessionListedGoesOn",
                        [](fake::Win32& machine) { machine.ListNoSessions(); }},
            // Where the sessions cannot be told, neither can the kit.
            SessionCase{"SessionsThatCannotBeListedAreRefused",
                        [](fake::Win32& machine) {
                          machine.FailCall("WTSEnumerateSessionsA", 1,
                                           RPC_S_SERVER_UNAVAILABLE);
                        },
                        kUnelevated, kPerMachine, RPC_S_SERVER_UNAVAILABLE,
                        RPC_S_SERVER_UNAVAILABLE},
            SessionCase{"WithoutWtsapi32IsRefused",
                        [](fake::Win32& machine) {
                          machine.RemoveSystemDll("wtsapi32.dll");
                        },
                        kUnelevated, kPerMachine, ERROR_MOD_NOT_FOUND,
                        ERROR_MOD_NOT_FOUND},
            SessionCase{"OwnSessionThatCannotBeToldIsRefused",
                        [](fake::Win32& machine) {
                          machine.FailCall("ProcessIdToSessionId", 1,
                                           ERROR_ACCESS_DENIED);
                        },
                        kUnelevated, kPerMachine, ERROR_ACCESS_DENIED,
                        ERROR_ACCESS_DENIED}),
        testing::ValuesIn(kCalls)),
    [](const testing::TestParamInfo<std::tuple<SessionCase, Call>>& info) {
      return std::string(std::get<0>(info.param).name) +
             std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace caller_test
