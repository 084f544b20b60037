// What the application started after an update is told of it. The
// updater keeps no record and always exits 0, so the kit's record is all
// that tells an installed update from a failed one; a record that tells
// wrong makes an application report a failed update as done, or offer the
// same update at every start. The record lies where any program of the
// user's may write: whatever it holds, it tells nothing or one of the four
// states, never more.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <updater_caller/updater_caller.h>

#include "caller_fixture.h"
#include "fake_win32.h"

namespace caller_test {
namespace {

using updater_caller::kNoUpdate;
using updater_caller::kUpdateInstalled;
using updater_caller::kUpdateNotInstalled;
using updater_caller::kUpdateRefused;
using updater_caller::TakeUpdateOutcome;
using updater_caller::UpdateOutcome;
using updater_caller::UpdateState;

const char kRecordKey[] = "Software\\Zelvaro\\Update";
const char kRecordValue[] = "Outcome";
// What the installer leaves of the application's exe.
const int kUnchanged = -2;
const int kNoVersion = -1;

// How the application asks for its update.
enum class Road {
  kPerUser,          // StartUpdater, the updater started directly
  kHelper,           // StartUpdaterElevated, the helper's prompt
  kOverTheShoulder,  // the same, a standard user's: an administrator's
                     // password elevates the helper
};

struct OutcomeCase {
  const char* name;
  Road road;
  int application;  // product version before the update, or kNoVersion
  int installer;
  int after;  // the exe's version as the installer left it, or kUnchanged
  UpdateState state;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.name;
}

class OutcomeFixture : public CallerTest {
 protected:
  // The application with product version `version`, in the folder the
  // road takes it from; its path.
  std::string InstallFor(Road road, int version) {
    const bool per_user = road == Road::kPerUser;
    const std::string folder = per_user ? kUserAppFolder : kAppFolder;
    Install(
        folder, per_user ? Writers::kUser : Writers::kAdministrators,
        fake::ImageBytes("zvr version " + std::to_string(version), version));
    if (road == Road::kOverTheShoulder)
      platform().SetAccount(Account::kStandardUser);
    return folder + "\\zvr.exe";
  }

  // The application's start call for `road` with the installer `bytes`.
  HANDLE StartOn(Road road, const std::string& bytes) {
    platform().AddFile(kInstaller, bytes, Writers::kUser);
    const std::string digest = fake::Sha256Hex(bytes);
    if (road == Road::kPerUser)
      return StartUpdater((kUserAppFolder + "\\updater.exe").c_str(),
                          kInstaller.c_str(), digest.c_str());
    return StartUpdaterElevated(kUpdater.c_str(), kInstaller.c_str(),
                                digest.c_str());
  }

  // The restarted application's first look, then its second, holding the
  // mutex as it does.
  void ExpectTold(UpdateState state, DWORD code) {
    HANDLE running = updater_caller::HoldRunningMutex();
    ASSERT_NE(running, nullptr);
    const UpdateOutcome first = TakeUpdateOutcome();
    EXPECT_EQ(first.state, state);
    EXPECT_EQ(first.code, code);
    const UpdateOutcome again = TakeUpdateOutcome();
    EXPECT_EQ(again.state, kNoUpdate);
    EXPECT_EQ(again.code, 0u);
    EXPECT_FALSE(
        platform().RegistryHolds(HKEY_CURRENT_USER, kRecordKey, kRecordValue));
    // Still this process's, once: the look took nothing from it.
    EXPECT_TRUE(ReleaseMutex(running));
    EXPECT_FALSE(ReleaseMutex(running));
    CloseHandle(running);
  }
};

class OutcomeTest : public OutcomeFixture,
                    public testing::WithParamInterface<OutcomeCase> {};

// An update told as installed only where the application's exe carries
// the installer's version now; where versions cannot tell, only where
// the exe changed.
TEST_P(OutcomeTest, ToldOnceAsTheExeFoundIt) {
  const OutcomeCase& c = GetParam();
  const std::string application = InstallFor(c.road, c.application);
  HANDLE started = StartOn(c.road, fake::ImageBytes(kPayload, c.installer));
  ASSERT_NE(started, nullptr);
  CloseHandle(started);

  if (c.after != kUnchanged) {
    platform().AddFile(
        application,
        fake::ImageBytes("zvr as installed " + std::to_string(c.after),
                         c.after),
        c.road == Road::kPerUser ? Writers::kUser : Writers::kAdministrators);
  }
  ExpectTold(c.state, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, OutcomeTest,
    testing::Values(
        OutcomeCase{"PerUserInstalled", Road::kPerUser, 1, 2, 2,
                    kUpdateInstalled},
        OutcomeCase{"PerUserInstallerFailed", Road::kPerUser, 1, 2, kUnchanged,
                    kUpdateNotInstalled},
        OutcomeCase{"HelpersInstalled", Road::kHelper, 1, 2, 2,
                    kUpdateInstalled},
        OutcomeCase{"HelpersInstallerFailed", Road::kHelper, 1, 2, kUnchanged,
                    kUpdateNotInstalled},
        // The helper and the updater ran as the administrator; the record
        // is the standard user's, whose application is told.
        OutcomeCase{"OverTheShoulderInstalled", Road::kOverTheShoulder, 1, 2, 2,
                    kUpdateInstalled},
        OutcomeCase{"LaterVersionThanTheInstallersIsInstalled", Road::kPerUser,
                    1, 2, 3, kUpdateInstalled},
        // A half-done install may change the exe without its version.
        OutcomeCase{"ChangedButStillOlderIsNotInstalled", Road::kPerUser, 1, 2,
                    1, kUpdateNotInstalled},
        OutcomeCase{"UnversionedInstallerChangedTheExe", Road::kPerUser, 1,
                    kNoVersion, 1, kUpdateInstalled},
        OutcomeCase{"UnversionedInstallerLeftTheExe", Road::kPerUser, 1,
                    kNoVersion, kUnchanged, kUpdateNotInstalled},
        OutcomeCase{"ExeWithoutVersionNowChanged", Road::kPerUser, 1, 2,
                    kNoVersion, kUpdateInstalled},
        // The exe carried the installer's version before: only a change
        // tells that this update did anything.
        OutcomeCase{"SameVersionReinstalledUnchangedIsNotInstalled",
                    Road::kPerUser, 2, 2, kUnchanged, kUpdateNotInstalled},
        OutcomeCase{"SameVersionReinstalledChangedIsInstalled", Road::kPerUser,
                    2, 2, 2, kUpdateInstalled}),
    [](const testing::TestParamInfo<OutcomeCase>& info) {
      return std::string(info.param.name);
    });

// The application started again by hand while the first start still
// holds its mutex: the updater waits for it, and nothing is installed
// yet. Told then, "not installed" would be wrong, and the start the
// update makes afterwards would be told nothing.
TEST_F(OutcomeFixture, UpdateHeldBackByAnotherStartIsToldAfterIt) {
  const std::string application = InstallFor(Road::kPerUser, 1);
  HANDLE started = StartOn(Road::kPerUser, fake::ImageBytes(kPayload, 2));
  ASSERT_NE(started, nullptr);
  CloseHandle(started);
  platform().HoldMutexUntilSleep("Zelvaro", /*sleeps=*/0);

  HANDLE running = updater_caller::HoldRunningMutex();
  EXPECT_EQ(TakeUpdateOutcome().state, kNoUpdate);
  EXPECT_TRUE(
      platform().RegistryHolds(HKEY_CURRENT_USER, kRecordKey, kRecordValue));
  CloseHandle(running);

  platform().EndMutexHolder();
  platform().AddFile(application, fake::ImageBytes("zvr as installed", 2),
                     Writers::kUser);
  ExpectTold(kUpdateInstalled, 0);
}

// A start call that returned null is told as refused, with what it left
// in GetLastError(), whatever record an earlier update left.
struct RefusalCase {
  const char* name;
  void (*arrange)(fake::Win32& platform);
  HANDLE (*start)();
  DWORD code;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusalOutcomeTest : public OutcomeFixture,
                           public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalOutcomeTest, ToldAsRefusedWithTheCallsError) {
  const RefusalCase& c = GetParam();
  InstallFor(Road::kHelper, 1);
  // An earlier update the application was never told of.
  HANDLE earlier = StartOn(Road::kHelper, fake::ImageBytes(kPayload, 2));
  ASSERT_NE(earlier, nullptr);
  CloseHandle(earlier);
  c.arrange(platform());

  EXPECT_EQ(c.start(), nullptr);
  EXPECT_EQ(GetLastError(), c.code);
  ExpectTold(kUpdateRefused, c.code);
}

HANDLE StartElevated() {
  return StartUpdaterElevated(kUpdater.c_str(), kInstaller.c_str(),
                              kDigest.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalOutcomeTest,
    testing::Values(
        RefusalCase{"HelperRefused",
                    [](fake::Win32& platform) {
                      platform.AddFile(kInstaller, kPayload, Writers::kUser);
                      platform.ShellProcessEndsWith(
                          updater_caller::kHelperExitDowngrade);
                    },
                    StartElevated, updater_caller::kHelperExitDowngrade},
        RefusalCase{"PromptDeclined",
                    [](fake::Win32& platform) {
                      platform.AddFile(kInstaller, kPayload, Writers::kUser);
                      platform.DeclineElevation();
                    },
                    StartElevated, ERROR_CANCELLED},
        RefusalCase{"DownloadNotTheOneTheDigestNames",
                    [](fake::Win32& platform) {
                      platform.AddFile(kInstaller, "another installer",
                                       Writers::kUser);
                    },
                    StartElevated, updater_caller::kHelperExitDigestMismatch},
        // Refused by the UTF-16 form before any road was taken.
        RefusalCase{"PathThatCannotTravel", [](fake::Win32&) {},
                    [] {
                      return StartUpdater(static_cast<const wchar_t*>(nullptr),
                                          L"C:\\setup.exe", kDigest.c_str());
                    },
                    ERROR_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
      return std::string(info.param.name);
    });

// The record as another program of the user's may leave it: each tells
// nothing, and goes, so that the next start is not told either.
struct DamagedCase {
  const char* name;
  DWORD type;
  std::string bytes;
};
void PrintTo(const DamagedCase& c, std::ostream* os) {
  *os << c.name;
}

class DamagedRecordTest : public CallerTest,
                          public testing::WithParamInterface<DamagedCase> {};

// A well-formed record: refused with code 5.
std::string Record(DWORD magic = 0x3152565A, DWORD kind = 2, DWORD code = 5,
                   DWORD versions = 0) {
  std::string bytes;
  for (DWORD field : {magic, kind, code, versions, 0u, 0u, 0u, 0u})
    bytes.append(reinterpret_cast<const char*>(&field), sizeof(field));
  return bytes + std::string(32, '\0');
}

TEST_P(DamagedRecordTest, TellsNothingAndGoes) {
  const DamagedCase& c = GetParam();
  platform().SetRegistryBytes(HKEY_CURRENT_USER, kRecordKey, kRecordValue,
                              c.type, c.bytes);

  const UpdateOutcome told = TakeUpdateOutcome();

  EXPECT_EQ(told.state, kNoUpdate);
  EXPECT_EQ(told.code, 0u);
  EXPECT_FALSE(
      platform().RegistryHolds(HKEY_CURRENT_USER, kRecordKey, kRecordValue));
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, DamagedRecordTest,
    testing::Values(
        DamagedCase{"Empty", REG_BINARY, ""},
        DamagedCase{"CutShort", REG_BINARY, Record().substr(0, 63)},
        DamagedCase{"OneByteTooMany", REG_BINARY, Record() + "x"},
        DamagedCase{"FarTooLong", REG_BINARY, std::string(4096, 'Z')},
        DamagedCase{"AnotherForm", REG_BINARY, Record(0x3252565A)},
        DamagedCase{"UnknownKind", REG_BINARY, Record(0x3152565A, 3)},
        DamagedCase{"RefusedWithoutCause", REG_BINARY,
                    Record(0x3152565A, 2, 0)},
        DamagedCase{"RefusedWithVersions", REG_BINARY,
                    Record(0x3152565A, 2, 5, 1)},
        DamagedCase{"BegunWithACode", REG_BINARY, Record(0x3152565A, 1, 5)},
        DamagedCase{"BegunWithUnknownFlags", REG_BINARY,
                    Record(0x3152565A, 1, 0, 4)},
        DamagedCase{"StringOfTheRightSize", REG_SZ, Record()}),
    [](const testing::TestParamInfo<DamagedCase>& info) {
      return std::string(info.param.name);
    });

// Where the registry will not do what the record needs, nothing wrong is
// told: no stale record of an earlier update, and none told twice.
TEST_F(CallerTest, RecordThatCannotBeWrittenLeavesNoEarlierOne) {
  platform().SetRegistryBytes(HKEY_CURRENT_USER, kRecordKey, kRecordValue,
                              REG_BINARY, Record());
  platform().FailCall("RegSetKeyValueA", 1, ERROR_ACCESS_DENIED);

  HANDLE started = StartElevated();

  ASSERT_NE(started, nullptr);  // the update goes on regardless
  CloseHandle(started);
  EXPECT_EQ(TakeUpdateOutcome().state, kNoUpdate);
}

TEST_F(CallerTest, RecordIsToldOnlyOnceRemoved) {
  platform().SetRegistryBytes(HKEY_CURRENT_USER, kRecordKey, kRecordValue,
                              REG_BINARY, Record());
  platform().FailCall("RegDeleteKeyValueA", 1, ERROR_ACCESS_DENIED);

  // Told now, it would be told again at every start.
  EXPECT_EQ(TakeUpdateOutcome().state, kNoUpdate);
  const UpdateOutcome removed = TakeUpdateOutcome();
  EXPECT_EQ(removed.state, kUpdateRefused);
  EXPECT_EQ(removed.code, 5u);
  EXPECT_EQ(TakeUpdateOutcome().state, kNoUpdate);
}

// The updater's restart and the installer's own "run after install" may
// start the application at once, and both read the record before either
// removes it: only the start whose removal took it tells it, or the user
// hears of one update twice.
TEST_F(CallerTest, RecordTakenMeanwhileByAnotherStartIsNotToldAgain) {
  platform().SetRegistryBytes(HKEY_CURRENT_USER, kRecordKey, kRecordValue,
                              REG_BINARY, Record());
  platform().RemoveBeforeNextDelete(HKEY_CURRENT_USER, kRecordKey,
                                    kRecordValue);

  const UpdateOutcome told = TakeUpdateOutcome();

  EXPECT_EQ(told.state, kNoUpdate);
  EXPECT_EQ(told.code, 0u);
}

}  // namespace
}  // namespace caller_test
