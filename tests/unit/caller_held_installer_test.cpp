// The per-user road with a digest: the updater runs the installer by its
// path only after the application has exited, from the user's own
// download. What it runs must be what the kit compared, so the updater
// inherits the one handle the kit hashed the installer through, which
// shuts out writers, deleters and renames until the updater ends. The
// attacker is another program of the same user.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <updater_caller/updater_caller.h>

#include "caller_fixture.h"
#include "fake_win32.h"
#include "launch_silent.h"

namespace caller_test {
namespace {

const std::string kUserUpdater = kUserAppFolder + "\\updater.exe";
const std::string kEvil = "the attacker's installer";

class HeldInstallerTest : public CallerTest {
 protected:
  void SetUp() override {
    CallerTest::SetUp();
    Install(kUserAppFolder, Writers::kUser, "zvr version 1");
    // As in the user's profile: the user may change anything in it.
    const std::string me = fake::kMySid;
    platform().SetSecurity("C:\\Users\\me\\AppData\\Local",
                           "O:" + me + "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" +
                               "(A;OICI;FA;;;" + me + ")");
  }

  // StartUpdater on the per-user road; its handle, and the updater's
  // start in `updater_` when it started.
  HANDLE Start(const char* digest) {
    HANDLE started =
        StartUpdater(kUserUpdater.c_str(), kInstaller.c_str(), digest);
    for (const fake::ProcessStart& start : platform().starts()) {
      if (start.created && start.application_name == kUserUpdater)
        updater_ = start;
    }
    return started;
  }
};

TEST_F(HeldInstallerTest, UpdaterInheritsOnlyTheInstallerSharedForReading) {
  // A handle of the application's own that it made inheritable for
  // programs of its own: it must not reach the updater.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), NULL, TRUE};
  HANDLE own = CreateEventA(&inheritable, TRUE, FALSE, "application's own");
  ASSERT_NE(own, nullptr);

  HANDLE started = Start(kDigest.c_str());

  ASSERT_NE(started, nullptr);
  EXPECT_TRUE(updater_.inherit_handles);
  EXPECT_NE(updater_.creation_flags & EXTENDED_STARTUPINFO_PRESENT, 0u);
  ASSERT_EQ(updater_.inherited.size(), 1u);
  const fake::InheritedHandle& held = updater_.inherited[0];
  EXPECT_EQ(held.kind, "file");
  EXPECT_EQ(held.path, kInstaller);
  EXPECT_EQ(held.share, static_cast<DWORD>(FILE_SHARE_READ));
  EXPECT_NE(held.access & FILE_READ_DATA, 0u);
  EXPECT_EQ(held.access & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE), 0u);
  // The application keeps only what it had and what it was given back.
  EXPECT_EQ(platform().OpenHandles(),
            (std::vector<std::string>{platform().LabelOf(own),
                                      platform().LabelOf(started)}));
  CloseHandle(started);
  CloseHandle(own);
}

// What another program of the user's tries once StartUpdater returned and
// the application exited: each is refused while the updater runs, and
// succeeds once it ended, the hold being the updater's alone.
struct AttackCase {
  const char* name;
  std::function<bool(fake::Win32&)> attack;
};
void PrintTo(const AttackCase& c, std::ostream* os) {
  *os << c.name;
}

class HeldInstallerAttackTest : public HeldInstallerTest,
                                public testing::WithParamInterface<AttackCase> {
};

TEST_P(HeldInstallerAttackTest, RefusedWhileTheUpdaterRuns) {
  HANDLE started = Start(kDigest.c_str());
  ASSERT_NE(started, nullptr);
  platform().BecomeProcess(updater_);  // the application has exited

  EXPECT_FALSE(GetParam().attack(platform()));
  EXPECT_EQ(platform().FileBytes(kInstaller), kPayload);
  // Windows's own start of the installer reads it while the hold lasts.
  HANDLE installer = LaunchSilent(kInstaller.c_str());
  ASSERT_NE(installer, nullptr);
  CloseHandle(installer);
  platform().EndProcess(platform().starts().back().process_id);

  platform().EndProcess(updater_.process_id);
  EXPECT_TRUE(GetParam().attack(platform()));
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HeldInstallerAttackTest,
    testing::Values(AttackCase{"OverwrittenInPlace",
                               [](fake::Win32& platform) {
                                 return platform.OpenByAttacker(
                                     kInstaller, GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE |
                                         FILE_SHARE_DELETE);
                               }},
                    AttackCase{"OpenedToDeleteOrRename",
                               [](fake::Win32& platform) {
                                 return platform.OpenByAttacker(
                                     kInstaller, DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE |
                                         FILE_SHARE_DELETE);
                               }},
                    AttackCase{"RenamedAsideAndReplaced",
                               [](fake::Win32& platform) {
                                 return platform.SwapFileByAttacker(kInstaller,
                                                                    kEvil);
                               }},
                    AttackCase{"FolderRenamedAsideAndReplaced",
                               [](fake::Win32& platform) {
                                 return platform.SwapFolderByAttacker(
                                     kUserTemp, "setup 2.exe", kEvil);
                               }}),
    [](const testing::TestParamInfo<AttackCase>& info) {
      return std::string(info.param.name);
    });

// The handle the updater holds is the one the kit read: a file changed
// between a hash and a later open would be held as the attacker left it.
TEST_F(HeldInstallerTest, DigestComparedIsOfTheBytesHeld) {
  platform().OverwriteWhenClosedAfterReading(kInstaller, kEvil);

  HANDLE started = Start(kDigest.c_str());

  ASSERT_NE(started, nullptr);
  ASSERT_EQ(platform().attacker_attempts().size(), 1u);
  EXPECT_FALSE(platform().attacker_attempts()[0].succeeded);
  platform().BecomeProcess(updater_);
  EXPECT_EQ(platform().FileBytes(kInstaller), kPayload);
}

// Without a digest the kit vouches for no bytes: nothing is held, and the
// updater inherits nothing, as before.
TEST_F(HeldInstallerTest, WithoutADigestNothingIsHeld) {
  HANDLE started = Start(/*digest=*/nullptr);

  ASSERT_NE(started, nullptr);
  EXPECT_FALSE(updater_.inherit_handles);
  EXPECT_EQ(updater_.creation_flags & EXTENDED_STARTUPINFO_PRESENT, 0u);
  EXPECT_TRUE(updater_.inherited.empty());
  EXPECT_EQ(platform().OpenHandles(),
            std::vector<std::string>{platform().LabelOf(started)});
  CloseHandle(started);
}

// Where the hold cannot be made or passed on, nothing starts, and nothing
// of it stays open.
struct HoldFailureCase {
  const char* name;
  std::function<void(fake::Win32&)> arrange;
  DWORD error;
};
void PrintTo(const HoldFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class HoldFailureTest : public HeldInstallerTest,
                        public testing::WithParamInterface<HoldFailureCase> {};

TEST_P(HoldFailureTest, RefusedWithTheErrorAndNothingStarted) {
  GetParam().arrange(platform());

  EXPECT_EQ(Start(kDigest.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), GetParam().error);
  for (const fake::ProcessStart& start : platform().starts())
    EXPECT_FALSE(start.created);
  EXPECT_TRUE(platform().OpenHandles().empty());
  // Nothing of the kit's holds the installer any more.
  EXPECT_TRUE(platform().OpenByAttacker(
      kInstaller, DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HoldFailureTest,
    testing::Values(
        HoldFailureCase{"InstallerOpenForWritingElsewhere",
                        [](fake::Win32& platform) {
                          platform.OpenByAttacker(kInstaller, GENERIC_WRITE,
                                                  FILE_SHARE_READ |
                                                      FILE_SHARE_WRITE |
                                                      FILE_SHARE_DELETE);
                        },
                        ERROR_SHARING_VIOLATION},
        HoldFailureCase{"ListCannotBeSized",
                        [](fake::Win32& platform) {
                          platform.FailCall("InitializeProcThreadAttributeList",
                                            1, ERROR_INVALID_PARAMETER);
                        },
                        ERROR_INVALID_PARAMETER},
        HoldFailureCase{"ListCannotBeMade",
                        [](fake::Win32& platform) {
                          platform.FailCall("InitializeProcThreadAttributeList",
                                            2, ERROR_NOT_ENOUGH_MEMORY);
                        },
                        ERROR_NOT_ENOUGH_MEMORY},
        HoldFailureCase{"HandleListRefused",
                        [](fake::Win32& platform) {
                          platform.FailCall("UpdateProcThreadAttribute", 1,
                                            ERROR_NOT_SUPPORTED);
                        },
                        ERROR_NOT_SUPPORTED},
        HoldFailureCase{"HandleCannotBeMadeInheritable",
                        [](fake::Win32& platform) {
                          platform.FailCall("SetHandleInformation", 1,
                                            ERROR_ACCESS_DENIED);
                        },
                        ERROR_ACCESS_DENIED},
        // The start itself fails: the loader cannot map an updater that
        // another program holds open without sharing.
        HoldFailureCase{"UpdaterCannotStart",
                        [](fake::Win32& platform) {
                          platform.OpenByAttacker(kUserUpdater, GENERIC_READ,
                                                  /*share=*/0);
                        },
                        ERROR_SHARING_VIOLATION}),
    [](const testing::TestParamInfo<HoldFailureCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace caller_test
