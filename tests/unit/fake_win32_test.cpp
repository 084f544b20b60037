// The fake itself, where the kit's tests lean on it: a SHA-256 that gives
// the published digests, security read back as the file system holds it,
// and refusals Windows makes that a kinder fake would let through.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fake_internal.h"
#include "fake_win32.h"

namespace {

struct DigestCase {
  const char* name;
  std::string bytes;
  const char* digest;
};
void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class DigestTest : public testing::TestWithParam<DigestCase> {};

TEST_P(DigestTest, Sha256GivesThePublishedDigest) {
  EXPECT_EQ(fake::Sha256Hex(GetParam().bytes), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, DigestTest,
    testing::Values(
        DigestCase{"Empty", "",
                   "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b"
                   "7852b855"},
        DigestCase{"Abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61"
                   "f20015ad"},
        DigestCase{"TwoBlocks",
                   "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd4"
                   "19db06c1"},
        DigestCase{"MillionAs", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39cc"
                   "c7112cd0"}),
    [](const testing::TestParamInfo<DigestCase>& info) {
      return std::string(info.param.name);
    });

const char kFolder[] = "C:\\Users\\me\\Downloads";
const char kFile[] = "C:\\Users\\me\\Downloads\\a.txt";

HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileA(path, access, share, /*lpSecurityAttributes=*/NULL,
                     disposition, /*dwFlagsAndAttributes=*/0,
                     /*hTemplateFile=*/NULL);
}

// A process started by this one; its handle, with all access.
HANDLE StartSome() {
  char command[] = "C:\\Elsewhere\\some.exe";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                 &process);
  CloseHandle(process.hThread);
  return process.hProcess;
}

// A named event "e" made by this process with the descriptor `sddl`.
HANDLE EventWithSddl(const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = NULL;
  ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                       &descriptor, NULL);
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  HANDLE event = CreateEventA(&attributes, TRUE, FALSE, "e");
  LocalFree(descriptor);
  return event;
}

const std::string kMe = fake::kMySid;

// A named job "j" made by this process with the descriptor `sddl`.
HANDLE JobWithSddl(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = NULL;
  ConvertStringSecurityDescriptorToSecurityDescriptorA(
      sddl.c_str(), SDDL_REVISION_1, &descriptor, NULL);
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  HANDLE job = CreateJobObjectA(&attributes, "j");
  LocalFree(descriptor);
  return job;
}

// What QueryInformationJobObject counts of `job`: the processes ever in
// it, then those running; {-1, -1} when it refuses.
std::pair<int, int> CountsOf(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  memset(&accounting, 0xA5, sizeof(accounting));
  DWORD returned = 0;
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                 &accounting, sizeof(accounting), &returned))
    return {-1, -1};
  EXPECT_EQ(returned, sizeof(accounting));
  EXPECT_EQ(accounting.TotalUserTime.QuadPart, 0);
  EXPECT_EQ(accounting.TotalTerminatedProcesses, 0u);
  return {static_cast<int>(accounting.TotalProcesses),
          static_cast<int>(accounting.ActiveProcesses)};
}

// The owner, group and DACL of kFile into `descriptor` (`size` bytes).
void SecurityOfTheFile(char* descriptor, DWORD size) {
  DWORD needed = 0;
  GetFileSecurityA(kFile,
                   OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                       DACL_SECURITY_INFORMATION,
                   descriptor, size, &needed);
}

// AccessCheck of `token` on kFile, for the most it may have.
BOOL AccessCheckOnTheFile(HANDLE token) {
  char descriptor[512];
  SecurityOfTheFile(descriptor, sizeof(descriptor));
  GENERIC_MAPPING mapping = {};
  PRIVILEGE_SET privileges;
  DWORD size = sizeof(privileges);
  DWORD granted;
  BOOL status;
  return AccessCheck(descriptor, token, MAXIMUM_ALLOWED, &mapping,
                     &privileges, &size, &granted, &status);
}

// The security of a mutex that admits only its owner, `owner_sid`.
const std::string kMine = "O:" + kMe + "D:(A;;GA;;;OW)";
const std::string kSomeoneElses =
    "O:S-1-5-21-1004336348-1177238915-682003330-1002D:(A;;GA;;;OW)";

// Session 2, where another process holds an object "m" of `kind` with
// `sddl`'s security.
void InSessionTwo(const std::string& kind, const std::string& sddl) {
  fake::Platform().AddSession(2);
  fake::Platform().HoldInSession(2, kind, "m", sddl);
}

// Runs `act`, which returns false where Windows refuses; the error then.
struct StrictCase {
  const char* name;
  std::function<bool()> act;
  DWORD error;
};
void PrintTo(const StrictCase& c, std::ostream* os) { *os << c.name; }

class StrictTest : public testing::TestWithParam<StrictCase> {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::Platform().AddFile(kFile, "bytes", fake::Writers::kUser);
  }
};

TEST_P(StrictTest, RefusesAsWindowsDoes) {
  SetLastError(0);
  EXPECT_FALSE(GetParam().act());
  EXPECT_EQ(GetLastError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, StrictTest,
    testing::Values(
        StrictCase{"CreateNewOverAFile",
                   [] {
                     return Open(kFile, GENERIC_WRITE, 0, CREATE_NEW) !=
                            INVALID_HANDLE_VALUE;
                   },
                   ERROR_FILE_EXISTS},
        StrictCase{"SecondOpenAgainstShareMode",
                   [] {
                     Open(kFile, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
                     return Open(kFile, GENERIC_WRITE, FILE_SHARE_READ,
                                 OPEN_EXISTING) != INVALID_HANDLE_VALUE;
                   },
                   ERROR_SHARING_VIOLATION},
        StrictCase{"ReadWithoutReadAccess",
                   [] {
                     HANDLE file = Open(kFile, GENERIC_WRITE, 0, OPEN_EXISTING);
                     char byte;
                     DWORD read;
                     return ReadFile(file, &byte, 1, &read, NULL) != FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"WriteWithoutWriteAccess",
                   [] {
                     HANDLE file = Open(kFile, GENERIC_READ, 0, OPEN_EXISTING);
                     DWORD written;
                     return WriteFile(file, "x", 1, &written, NULL) != FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"DeleteWhileOpenWithoutShareDelete",
                   [] {
                     Open(kFile, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
                     return DeleteFileA(kFile) != FALSE;
                   },
                   ERROR_SHARING_VIOLATION},
        StrictCase{"RemoveFolderThatIsNotEmpty",
                   [] { return RemoveDirectoryA(kFolder) != FALSE; },
                   ERROR_DIR_NOT_EMPTY},
        StrictCase{"CreateFolderOverAJunction",
                   [] {
                     fake::Platform().AddJunction(
                         "C:\\Windows\\Temp\\x", kFolder);
                     return CreateDirectoryA("C:\\Windows\\Temp\\x", NULL) !=
                            FALSE;
                   },
                   ERROR_ALREADY_EXISTS},
        // Windows takes no default character, and no flag but this one,
        // for UTF-8.
        StrictCase{"UsedDefaultAskedOfUtf8",
                   [] {
                     char text[8];
                     BOOL used = FALSE;
                     return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, text, 8,
                                                NULL, &used) != 0;
                   },
                   ERROR_INVALID_PARAMETER},
        StrictCase{"NoBestFitAskedOfUtf8",
                   [] {
                     char text[8];
                     return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS,
                                                L"a", -1, text, 8, NULL,
                                                NULL) != 0;
                   },
                   ERROR_INVALID_FLAGS},
        StrictCase{"InvalidCharactersAskedOfAnAnsiCodePage",
                   [] {
                     char text[8];
                     return WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS,
                                                L"a", -1, text, 8, NULL,
                                                NULL) != 0;
                   },
                   ERROR_INVALID_FLAGS},
        // The long form of a path names each entry as it stands: no dot
        // taken off its end, no missing entry made up.
        StrictCase{"LongFormOfANameWithATrailingDot",
                   [] {
                     wchar_t path[MAX_PATH];
                     return GetLongPathNameW(
                                L"C:\\Users\\me\\Downloads\\a.txt.", path,
                                MAX_PATH) != 0;
                   },
                   ERROR_FILE_NOT_FOUND},
        StrictCase{"ShortFormOfAMissingFile",
                   [] {
                     wchar_t path[MAX_PATH];
                     return GetShortPathNameW(
                                L"C:\\Users\\me\\Downloads\\b.txt", path,
                                MAX_PATH) != 0;
                   },
                   ERROR_FILE_NOT_FOUND},
        StrictCase{"CreateFolderInAdministratorsFolderUnelevated",
                   [] {
                     return CreateDirectoryA("C:\\Windows\\x", NULL) != FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"DeleteAtRestartUnelevated",
                   [] {
                     return MoveFileExA(kFile, NULL,
                                        MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"SecurityIntoTooSmallABuffer",
                   [] {
                     DWORD needed = 0;
                     char small[8];
                     return GetFileSecurityA(kFile,
                                             OWNER_SECURITY_INFORMATION,
                                             small, sizeof(small),
                                             &needed) != FALSE;
                   },
                   ERROR_INSUFFICIENT_BUFFER},
        StrictCase{"AccessCheckWithAPrimaryToken",
                   [] {
                     HANDLE token;
                     OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY,
                                      &token);
                     return AccessCheckOnTheFile(token) != FALSE;
                   },
                   ERROR_NO_IMPERSONATION_TOKEN},
        // A check Windows could not make: the caller must not read an
        // answer into it.
        StrictCase{"AccessCheckThatCouldNotBeMade",
                   [] {
                     fake::Platform().FailCall("AccessCheck", 1,
                                               ERROR_NOT_ENOUGH_MEMORY);
                     HANDLE own;
                     OpenProcessToken(GetCurrentProcess(),
                                      TOKEN_QUERY | TOKEN_DUPLICATE, &own);
                     HANDLE token = NULL;
                     DuplicateToken(own, SecurityIdentification, &token);
                     return AccessCheckOnTheFile(token) != FALSE;
                   },
                   ERROR_NOT_ENOUGH_MEMORY},
        StrictCase{"OwnerOfADescriptorThatCouldNotBeRead",
                   [] {
                     fake::Platform().FailCall("GetSecurityDescriptorOwner",
                                               1,
                                               ERROR_INVALID_SECURITY_DESCR);
                     char descriptor[512];
                     SecurityOfTheFile(descriptor, sizeof(descriptor));
                     PSID owner = NULL;
                     BOOL defaulted = FALSE;
                     return GetSecurityDescriptorOwner(descriptor, &owner,
                                                       &defaulted) != FALSE;
                   },
                   ERROR_INVALID_SECURITY_DESCR},
        StrictCase{"LinkedTokenWithoutUac",
                   [] {
                     fake::Platform().SetAccount(
                         fake::Account::kAdminWithoutUac);
                     HANDLE token;
                     OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY,
                                      &token);
                     TOKEN_LINKED_TOKEN linked;
                     DWORD size;
                     return GetTokenInformation(token, TokenLinkedToken,
                                                &linked, sizeof(linked),
                                                &size) != FALSE;
                   },
                   ERROR_NO_SUCH_LOGON_SESSION},
        StrictCase{"MissingVariable",
                   [] {
                     char value[8];
                     return GetEnvironmentVariableA("NOT_SET", value,
                                                    sizeof(value)) != 0;
                   },
                   ERROR_ENVVAR_NOT_FOUND},
        StrictCase{"WaitOnAnEventOpenedOnlyToSetIt",
                   [] {
                     CloseHandle(CreateEventA(NULL, TRUE, FALSE, "e"));
                     HANDLE keep = CreateEventA(NULL, TRUE, FALSE, "e");
                     (void)keep;
                     HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, "e");
                     return WaitForSingleObject(event, 0) != WAIT_FAILED;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"AceBeyondTheCount",
                   [] {
                     PSECURITY_DESCRIPTOR descriptor = NULL;
                     ConvertStringSecurityDescriptorToSecurityDescriptorA(
                         "D:(A;;FA;;;SY)", SDDL_REVISION_1, &descriptor,
                         NULL);
                     BOOL present = FALSE;
                     BOOL defaulted = FALSE;
                     PACL dacl = NULL;
                     GetSecurityDescriptorDacl(descriptor, &present, &dacl,
                                               &defaulted);
                     void* ace = NULL;
                     return GetAce(dacl, 1, &ace) != FALSE;
                   },
                   ERROR_INVALID_PARAMETER},
        StrictCase{"SidTextOfWhatIsNoSid",
                   [] {
                     BYTE junk[12] = {7, 1};
                     char* text = NULL;
                     return ConvertSidToStringSidA(junk, &text) != FALSE;
                   },
                   ERROR_INVALID_SID},
        StrictCase{"TokenUserIntoARecordWithNoRoomForTheSid",
                   [] {
                     HANDLE token;
                     OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY,
                                      &token);
                     TOKEN_USER user;
                     DWORD size = 0;
                     return GetTokenInformation(token, TokenUser, &user,
                                                sizeof(user), &size) != FALSE;
                   },
                   ERROR_INSUFFICIENT_BUFFER},
        StrictCase{"TerminateThroughAHandleWithoutTheRight",
                   [] {
                     HANDLE process = StartSome();
                     HANDLE waitable = NULL;
                     DuplicateHandle(GetCurrentProcess(), process,
                                     GetCurrentProcess(), &waitable,
                                     SYNCHRONIZE, FALSE, 0);
                     return TerminateProcess(waitable, 1) != FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"TerminateAProcessThatEnded",
                   [] {
                     HANDLE process = StartSome();
                     TerminateProcess(process, 1);
                     return TerminateProcess(process, 1) != FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"OpenAnEventForMoreThanItsDaclGrants",
                   [] {
                     EventWithSddl(
                         ("D:(A;;GA;;;SY)(A;;0x100000;;;" + kMe + ")").c_str());
                     return OpenEventA(EVENT_MODIFY_STATE, FALSE, "e") != NULL;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"AnotherAccountOpensAnEventOfTheUsersDefaultDacl",
                   [] {
                     CreateEventA(NULL, TRUE, FALSE, "e");
                     fake::Platform().SetAccount(
                         fake::Account::kOtherAdminElevated);
                     return OpenEventA(SYNCHRONIZE, FALSE, "e") != NULL;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"CreateAnEventOverOneThatShutsTheCallerOut",
                   [] {
                     fake::Platform().SquatEvent(
                         "e", "D:(D;;GA;;;" + kMe + ")(A;;GA;;;SY)");
                     return CreateEventA(NULL, TRUE, FALSE, "e") != NULL;
                   },
                   ERROR_ACCESS_DENIED},
        // Windows maps a job's generic read to querying alone.
        StrictCase{"OpenAJobForMoreThanItsDaclGrants",
                   [] {
                     JobWithSddl("D:(A;;GA;;;SY)(A;;GR;;;" + kMe + ")");
                     return OpenJobObjectA(JOB_OBJECT_ASSIGN_PROCESS, FALSE,
                                           "j") != NULL;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"WaitOnAJobWhoseDaclGrantsOnlyReading",
                   [] {
                     JobWithSddl("D:(A;;GA;;;SY)(A;;GR;;;" + kMe + ")");
                     return OpenJobObjectA(SYNCHRONIZE, FALSE, "j") != NULL;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"OpenAJobNoneMade",
                   [] {
                     return OpenJobObjectA(JOB_OBJECT_QUERY, FALSE, "j") !=
                            NULL;
                   },
                   ERROR_FILE_NOT_FOUND},
        StrictCase{"OpenAnEventAsAJob",
                   [] {
                     CreateEventA(NULL, TRUE, FALSE, "j");
                     return OpenJobObjectA(JOB_OBJECT_QUERY, FALSE, "j") !=
                            NULL;
                   },
                   ERROR_INVALID_HANDLE},
        // "Local\" names the same session namespace as no prefix.
        StrictCase{"CreateAJobUnderAnEventsName",
                   [] {
                     CreateEventA(NULL, TRUE, FALSE, "j");
                     return CreateJobObjectA(NULL, "Local\\j") != NULL;
                   },
                   ERROR_INVALID_HANDLE},
        // Windows opens a job of the name for all access, or not at all.
        StrictCase{"CreateAJobOverOneThatShutsTheCallerOut",
                   [] {
                     fake::Platform().SquatJob(
                         "j", "D:(D;;GA;;;" + kMe + ")(A;;GA;;;SY)");
                     return CreateJobObjectA(NULL, "j") != NULL;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"CreateAJobOverOneThatGrantsLessThanAllAccess",
                   [] {
                     fake::Platform().SquatJob("j", "D:(A;;GRGWGX;;;" + kMe +
                                                        ")(A;;GA;;;SY)");
                     return CreateJobObjectA(NULL, "j") != NULL;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"AssignThroughAJobHandleWithoutTheAssignRight",
                   [] {
                     CreateJobObjectA(NULL, "j");
                     HANDLE job = OpenJobObjectA(
                         JOB_OBJECT_QUERY | SYNCHRONIZE, FALSE, "j");
                     return AssignProcessToJobObject(job, StartSome()) !=
                            FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"AssignThroughAProcessHandleWithoutTheQuotaRight",
                   [] {
                     HANDLE job = CreateJobObjectA(NULL, NULL);
                     HANDLE process = NULL;
                     DuplicateHandle(GetCurrentProcess(), StartSome(),
                                     GetCurrentProcess(), &process,
                                     PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                     0);
                     return AssignProcessToJobObject(job, process) != FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"AssignAProcessThatEnded",
                   [] {
                     HANDLE job = CreateJobObjectA(NULL, NULL);
                     HANDLE process = StartSome();
                     TerminateProcess(process, 1);
                     return AssignProcessToJobObject(job, process) != FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        // A job with processes in it cannot nest below another one: that
        // would move them too.
        StrictCase{"AssignAProcessInAJobToAnotherThatHoldsOthers",
                   [] {
                     HANDLE first = CreateJobObjectA(NULL, NULL);
                     HANDLE second = CreateJobObjectA(NULL, NULL);
                     HANDLE process = StartSome();
                     AssignProcessToJobObject(first, process);
                     AssignProcessToJobObject(second, StartSome());
                     return AssignProcessToJobObject(second, process) !=
                            FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"QueryThroughAJobHandleWithoutTheQueryRight",
                   [] {
                     CreateJobObjectA(NULL, "j");
                     HANDLE job = OpenJobObjectA(JOB_OBJECT_ASSIGN_PROCESS,
                                                 FALSE, "j");
                     return CountsOf(job).first != -1;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"AskWhetherInAJobThroughAHandleWithoutTheQueryRight",
                   [] {
                     CreateJobObjectA(NULL, "j");
                     HANDLE job = OpenJobObjectA(JOB_OBJECT_ASSIGN_PROCESS,
                                                 FALSE, "j");
                     BOOL in = FALSE;
                     return IsProcessInJob(GetCurrentProcess(), job, &in) !=
                            FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"QueryIntoTooSmallARecord",
                   [] {
                     JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
                     return QueryInformationJobObject(
                                CreateJobObjectA(NULL, NULL),
                                JobObjectBasicAccountingInformation,
                                &accounting, sizeof(accounting) - 1,
                                NULL) != FALSE;
                   },
                   ERROR_BAD_LENGTH},
        // The fake keeps no limits: it refuses to make some up.
        StrictCase{"QueryWhatTheFakeDoesNotKeep",
                   [] {
                     char information[256] = {};
                     return QueryInformationJobObject(
                                CreateJobObjectA(NULL, NULL),
                                JobObjectBasicLimitInformation, information,
                                sizeof(information), NULL) != FALSE;
                   },
                   ERROR_INVALID_PARAMETER},
        StrictCase{"ResumeAProcessHandle",
                   [] {
                     return ResumeThread(StartSome()) !=
                            static_cast<DWORD>(-1);
                   },
                   ERROR_INVALID_HANDLE},
        StrictCase{"CopyOverAFileWhenToldToFail",
                   [] {
                     const char other[] = "C:\\Users\\me\\Downloads\\b.txt";
                     fake::Platform().AddFile(other, "", fake::Writers::kUser);
                     return CopyFileA(kFile, other, TRUE) != FALSE;
                   },
                   ERROR_FILE_EXISTS},
        StrictCase{"WriteTheExeOfARunningProcess",
                   [] {
                     fake::Platform().SetModuleFileName(kFile);
                     return Open(kFile, GENERIC_WRITE, FILE_SHARE_READ,
                                 OPEN_EXISTING) != INVALID_HANDLE_VALUE;
                   },
                   ERROR_SHARING_VIOLATION},
        StrictCase{"DeleteTheExeOfARunningProcess",
                   [] {
                     fake::Platform().SetModuleFileName(kFile);
                     return DeleteFileA(kFile) != FALSE;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"VolumeOfADriveNamedWithoutItsRoot",
                   [] {
                     DWORD flags = 0;
                     return GetVolumeInformationA("C:", NULL, 0, NULL, NULL,
                                                  &flags, NULL, 0) != FALSE;
                   },
                   ERROR_INVALID_NAME},
        StrictCase{"ProcedureOfAFreedLibrary",
                   [] {
                     HMODULE module = LoadLibraryExA(
                         "wintrust.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
                     FreeLibrary(module);
                     return GetProcAddress(module, "WinVerifyTrust") != NULL;
                   },
                   ERROR_MOD_NOT_FOUND},
        StrictCase{"CloseALibraryAsAHandle",
                   [] {
                     return CloseHandle(LoadLibraryExA(
                                "crypt32.dll", NULL,
                                LOAD_LIBRARY_SEARCH_SYSTEM32)) != FALSE;
                   },
                   ERROR_INVALID_HANDLE},
        StrictCase{"FreeAnEnvironmentBlockWithLocalFree",
                   [] {
                     return LocalFree(GetEnvironmentStringsW()) == NULL;
                   },
                   ERROR_INVALID_HANDLE},
        StrictCase{"FreeOtherMemoryAsAnEnvironmentBlock",
                   [] {
                     PSECURITY_DESCRIPTOR descriptor = NULL;
                     ConvertStringSecurityDescriptorToSecurityDescriptorA(
                         "D:(A;;FA;;;SY)", SDDL_REVISION_1, &descriptor,
                         NULL);
                     return FreeEnvironmentStringsW(
                                static_cast<LPWSTR>(descriptor)) != FALSE;
                   },
                   ERROR_INVALID_PARAMETER},
        StrictCase{"CreateAFileBelowAFile",
                   [] {
                     return Open("C:\\Users\\me\\Downloads\\a.txt\\x.exe",
                                 GENERIC_WRITE, 0,
                                 CREATE_NEW) != INVALID_HANDLE_VALUE;
                   },
                   ERROR_PATH_NOT_FOUND},
        StrictCase{"CreateAFolderBelowAFile",
                   [] {
                     return CreateDirectoryA(
                                "C:\\Users\\me\\Downloads\\a.txt\\x",
                                NULL) != FALSE;
                   },
                   ERROR_PATH_NOT_FOUND},
        StrictCase{"CloseAFindHandle",
                   [] {
                     WIN32_FIND_DATAA found;
                     return CloseHandle(FindFirstFileA(
                                "C:\\Users\\me\\Downloads\\*", &found)) !=
                            FALSE;
                   },
                   ERROR_INVALID_HANDLE},
        // Another session's objects are reached only through its number.
        StrictCase{"OpenAnotherSessionsMutexByItsBareName",
                   [] {
                     InSessionTwo("mutex", kMine);
                     return OpenMutexA(SYNCHRONIZE, FALSE, "m") != NULL;
                   },
                   ERROR_FILE_NOT_FOUND},
        StrictCase{"OpenAMutexInASessionThatIsNone",
                   [] {
                     return OpenMutexA(SYNCHRONIZE, FALSE, "Session\\2\\m") !=
                            NULL;
                   },
                   ERROR_PATH_NOT_FOUND},
        StrictCase{"OpenAMutexInAListenersSession",
                   [] {
                     fake::Platform().AddSession(65536, WTSListen);
                     return OpenMutexA(SYNCHRONIZE, FALSE,
                                       "Session\\65536\\m") != NULL;
                   },
                   ERROR_PATH_NOT_FOUND},
        StrictCase{"OpenASessionByANumberWindowsDoesNotSpell",
                   [] {
                     InSessionTwo("mutex", kMine);
                     return OpenMutexA(SYNCHRONIZE, FALSE, "Session\\02\\m") !=
                            NULL;
                   },
                   ERROR_PATH_NOT_FOUND},
        StrictCase{"OpenAnotherUsersMutexInAnotherSession",
                   [] {
                     InSessionTwo("mutex", kSomeoneElses);
                     return OpenMutexA(SYNCHRONIZE, FALSE, "Session\\2\\m") !=
                            NULL;
                   },
                   ERROR_ACCESS_DENIED},
        StrictCase{"OpenAnotherSessionsEventAsAMutex",
                   [] {
                     InSessionTwo("event", kMine);
                     return OpenMutexA(SYNCHRONIZE, FALSE, "Session\\2\\m") !=
                            NULL;
                   },
                   ERROR_INVALID_HANDLE},
        StrictCase{"MakeAMutexInAnotherSessionsNamespace",
                   [] {
                     fake::Platform().AddSession(2);
                     return CreateMutexA(NULL, FALSE, "Session\\2\\m") != NULL;
                   },
                   ERROR_ACCESS_DENIED},
        // Session 0's namespace is the global one, not this session's.
        StrictCase{"OpenThisSessionsMutexThroughSessionZero",
                   [] {
                     CreateMutexA(NULL, FALSE, "m");
                     return OpenMutexA(SYNCHRONIZE, FALSE, "Session\\0\\m") !=
                            NULL;
                   },
                   ERROR_FILE_NOT_FOUND},
        StrictCase{"ListTheSessionsInAnotherVersion",
                   [] {
                     PWTS_SESSION_INFOA sessions = NULL;
                     DWORD count = 0;
                     return WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0,
                                                  2, &sessions,
                                                  &count) != FALSE;
                   },
                   ERROR_INVALID_PARAMETER},
        StrictCase{"FreeASessionListWithLocalFree",
                   [] {
                     PWTS_SESSION_INFOA sessions = NULL;
                     DWORD count = 0;
                     WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1,
                                           &sessions, &count);
                     return LocalFree(sessions) == NULL;
                   },
                   ERROR_INVALID_HANDLE},
        StrictCase{"SessionOfNoProcess",
                   [] {
                     DWORD session = 0;
                     return ProcessIdToSessionId(4242, &session) != FALSE;
                   },
                   ERROR_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<StrictCase>& info) {
      return std::string(info.param.name);
    });

// One object, reached by each name Windows gives it: from its own session
// bare, as "Local\" or through its number; from anywhere through its
// session's number; a global one as "Global\" or through session 0.
TEST(FakeTest, NamedObjectIsReachedThroughEachOfItsNamespacesNames) {
  fake::Reset();
  fake::Platform().AddSession(2);
  HANDLE local = CreateMutexA(NULL, FALSE, "m");
  HANDLE global = CreateMutexA(NULL, FALSE, "Global\\g");
  const char* const kNames[] = {"m", "Local\\m", "Session\\1\\m", "Global\\g",
                                "Session\\0\\g"};
  for (const char* name : kNames) {
    HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, name);
    EXPECT_NE(opened, nullptr) << name;
    CloseHandle(opened);
  }
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "g"), nullptr);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Session\\2\\m"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  CloseHandle(global);
  CloseHandle(local);
}

// The sessions as Windows lists them, in one block that WTSFreeMemory
// alone gives back; and as Wine lists them: none, and nothing to free.
TEST(FakeTest, SessionsAreListedInOneBlockToFree) {
  fake::Reset();
  fake::Platform().AddSession(2, WTSDisconnected);
  PWTS_SESSION_INFOA sessions = NULL;
  DWORD count = 0;

  ASSERT_TRUE(WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions,
                                    &count));

  ASSERT_EQ(count, 3u);
  EXPECT_EQ(sessions[0].SessionId, 0u);
  EXPECT_STREQ(sessions[0].pWinStationName, "Services");
  EXPECT_EQ(sessions[1].SessionId, 1u);
  EXPECT_EQ(sessions[1].State, WTSActive);
  EXPECT_EQ(sessions[2].SessionId, 2u);
  EXPECT_EQ(sessions[2].State, WTSDisconnected);
  EXPECT_EQ(fake::Platform().OpenHandles().size(), 1u);
  WTSFreeMemory(sessions);
  EXPECT_TRUE(fake::Platform().OpenHandles().empty());

  fake::Platform().ListNoSessions();
  count = 7;
  ASSERT_TRUE(WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions,
                                    &count));
  EXPECT_EQ(sessions, nullptr);
  EXPECT_EQ(count, 0u);
}

// A failure FailCall scripted strikes the one call it names, and no other.
TEST(FakeTest, ScriptedFailureStrikesOnlyTheNthCall) {
  fake::Reset();
  fake::Platform().AddFile(kFile, "bytes", fake::Writers::kUser);
  char descriptor[512];
  SecurityOfTheFile(descriptor, sizeof(descriptor));
  fake::Platform().FailCall("GetSecurityDescriptorOwner", 2,
                            ERROR_INVALID_SECURITY_DESCR);
  PSID owner = NULL;
  BOOL defaulted = FALSE;

  EXPECT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  EXPECT_FALSE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  EXPECT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
}

TEST(FakeTest, VerificationStateLeftOpenShowsAsAHandle) {
  fake::Reset();
  fake::Platform().AddFile(kFile, "unsigned", fake::Writers::kUser);
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, kFile, -1, wide, MAX_PATH);
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = wide;
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

  EXPECT_EQ(WinVerifyTrust(NULL, &action, &data), TRUST_E_NOSIGNATURE);
  EXPECT_EQ(fake::Platform().OpenHandles(),
            std::vector<std::string>{"trust1"});

  data.dwStateAction = WTD_STATEACTION_CLOSE;
  EXPECT_EQ(WinVerifyTrust(NULL, &action, &data), 0);
  EXPECT_TRUE(fake::Platform().OpenHandles().empty());
}

}  // namespace

namespace {

// What GetFileSecurityA gives for `path`, in a buffer of the size it asked.
std::vector<char> SecurityOf(const char* path) {
  const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION |
                                      GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityA(path, wanted, NULL, 0, &size);
  std::vector<char> descriptor(size);
  EXPECT_TRUE(GetFileSecurityA(path, wanted, descriptor.data(), size, &size));
  return descriptor;
}

// The SID's text, freed again.
std::string SidText(PSID sid) {
  char* text = NULL;
  if (!ConvertSidToStringSidA(sid, &text))
    return "";
  const std::string copy = text;
  EXPECT_EQ(LocalFree(text), nullptr);
  return copy;
}

TEST(FakeTest, OwnerAndEntriesReadBackAsTheFileSystemHoldsThem) {
  fake::Reset();
  fake::Platform().AddFile(kFile, "bytes", fake::Writers::kUser);
  std::vector<char> descriptor = SecurityOf(kFile);

  PSID owner = NULL;
  BOOL defaulted = TRUE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor.data(), &owner,
                                         &defaulted));
  EXPECT_EQ(SidText(owner), kMe);
  BOOL present = FALSE;
  PACL dacl = NULL;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl,
                                        &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  // SYSTEM, Administrators, then the user, each with full access.
  ASSERT_EQ(dacl->AceCount, 3);
  void* entry = NULL;
  ASSERT_TRUE(GetAce(dacl, 2, &entry));
  const ACCESS_ALLOWED_ACE* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_EQ(SidText(const_cast<DWORD*>(&ace->SidStart)), kMe);

  // A null DACL: present, with no ACL behind it.
  fake::Platform().SetSecurity(kFile, "D:NO_ACCESS_CONTROL");
  descriptor = SecurityOf(kFile);
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl,
                                        &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(dacl, nullptr);
  EXPECT_TRUE(fake::Platform().OpenHandles().empty());
}

TEST(FakeTest, SidTextLeftUnfreedShowsAsAHandle) {
  fake::Reset();
  HANDLE token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // The size first, then the record with the SID behind it.
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, NULL, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<char> user(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  char* text = NULL;
  ASSERT_TRUE(ConvertSidToStringSidA(
      reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text));
  EXPECT_EQ(std::string(text), kMe);
  CloseHandle(token);

  EXPECT_EQ(fake::Platform().OpenHandles(),
            std::vector<std::string>{"sid text1"});
  LocalFree(text);
  EXPECT_TRUE(fake::Platform().OpenHandles().empty());
}

// Windows reads an environment block as UTF-16 only under
// CREATE_UNICODE_ENVIRONMENT: a block passed without it starts no process
// with the variables meant.
TEST(FakeTest, WideEnvironmentBlockCountsOnlyUnderItsFlag) {
  fake::Reset();
  fake::Platform().AddFile("C:\\Programs\\p.exe", "p");
  const wchar_t block[] = L"A=1\0B=2\0";
  for (DWORD flags : {static_cast<DWORD>(CREATE_UNICODE_ENVIRONMENT),
                      static_cast<DWORD>(0)}) {
    char command[] = "p";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA("C:\\Programs\\p.exe", command, NULL, NULL,
                               FALSE, flags, const_cast<wchar_t*>(block),
                               NULL, &startup, &process));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  const fake::Environment meant = {{"A", "1"}, {"B", "2"}};
  EXPECT_EQ(fake::Platform().starts()[0].environment, meant);
  EXPECT_NE(fake::Platform().starts()[1].environment, meant);
}

// A block is read as Windows reads it: the first entry of a name (in any
// letter case) is the variable, whatever a later one says, and a test
// sees a name given twice and names out of Windows's order, which a
// kinder reading would hide.
struct BlockCase {
  const char* name;
  std::vector<std::string> entries;  // in the block's order
  fake::Environment environment;     // what the new process sees
  std::vector<std::string> duplicate_names;
  bool sorted;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockTest : public testing::TestWithParam<std::tuple<BlockCase, bool>> {};

// `entries` as a block, each ended by a NUL, the block by one more.
template <typename Char>
std::basic_string<Char> BlockOf(const std::vector<std::string>& entries) {
  std::basic_string<Char> block;
  for (const std::string& entry : entries) {
    block.append(entry.begin(), entry.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

TEST_P(BlockTest, NewProcessSeesTheFirstEntryOfEachName) {
  const BlockCase& c = std::get<0>(GetParam());
  const bool wide = std::get<1>(GetParam());
  fake::Reset();
  fake::Platform().AddFile("C:\\Programs\\p.exe", "p");
  std::wstring wide_block = BlockOf<wchar_t>(c.entries);
  std::string ansi_block = BlockOf<char>(c.entries);
  char command[] = "p";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(
      CreateProcessA("C:\\Programs\\p.exe", command, NULL, NULL, FALSE,
                     wide ? CREATE_UNICODE_ENVIRONMENT : 0,
                     wide ? static_cast<void*>(&wide_block[0]) : &ansi_block[0],
                     NULL, &startup, &process));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  const fake::ProcessStart& start = fake::Platform().starts().at(0);
  EXPECT_EQ(start.environment, c.environment);
  EXPECT_EQ(start.duplicate_names, c.duplicate_names);
  EXPECT_EQ(start.environment_sorted, c.sorted);
  EXPECT_EQ(fake::Platform().environment_block_faults().empty(),
            c.duplicate_names.empty() && c.sorted);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockTest,
    testing::Combine(
        testing::Values(
            BlockCase{"DriveFoldersComeFirstAndAreVariables",
                      {"=C:=C:\\Users", "Path=C:\\Windows", "TEMP=C:\\T"},
                      {{"=C:", "C:\\Users"},
                       {"Path", "C:\\Windows"},
                       {"TEMP", "C:\\T"}},
                      {},
                      true},
            BlockCase{"FirstEntryOfANameWins",
                      {"A=1", "B=first", "B=second"},
                      {{"A", "1"}, {"B", "first"}},
                      {"B"},
                      true},
            // As the kit's block would hold an application's own layer
            // that it took for another name.
            BlockCase{
                "SameNameInAnotherCaseIsTheSameVariable",
                {"__compat_layer=HighDpiAware", "__COMPAT_LAYER=RunAsInvoker"},
                {{"__compat_layer", "HighDpiAware"}},
                {"__compat_layer"},
                true},
            BlockCase{"NameGivenThriceIsNamedOnce",
                      {"a=1", "A=2", "a=3"},
                      {{"a", "1"}},
                      {"a"},
                      true},
            BlockCase{"NamesOutOfOrder",
                      {"TMP=C:\\T", "PATH=C:\\Windows"},
                      {{"PATH", "C:\\Windows"}, {"TMP", "C:\\T"}},
                      {},
                      false},
            // Windows orders names by their upper-case forms, so '_'
            // (after 'Z') follows every letter.
            BlockCase{"LettersInAnyCaseComeBeforeUnderscore",
                      {"windir=C:\\Windows", "ZELVARO=1", "__COMPAT_LAYER=x"},
                      {{"windir", "C:\\Windows"},
                       {"ZELVARO", "1"},
                       {"__COMPAT_LAYER", "x"}},
                      {},
                      true},
            BlockCase{"UnderscoreBeforeALetterIsOutOfOrder",
                      {"__COMPAT_LAYER=x", "windir=C:\\Windows"},
                      {{"windir", "C:\\Windows"}, {"__COMPAT_LAYER", "x"}},
                      {},
                      false},
            BlockCase{"PrefixComesFirst",
                      {"PATH=a", "PATHEXT=.EXE"},
                      {{"PATH", "a"}, {"PATHEXT", ".EXE"}},
                      {},
                      true},
            // Only a name followed by '=' is looked up.
            BlockCase{"EntryWithoutEqualsIsNoVariable",
                      {"A", "B=", "C=3"},
                      {{"B", ""}, {"C", "3"}},
                      {},
                      true}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<BlockCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "Utf16" : "Ansi");
    });

// Starts `program` with the UTF-16 block of `entries`; the error, or 0.
DWORD StartWithBlock(const char* program,
                     const std::vector<std::string>& entries) {
  std::wstring block = BlockOf<wchar_t>(entries);
  char command[] = "program";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program, command, NULL, NULL, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, &block[0], NULL, &startup,
                      &process))
    return GetLastError();
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

// Windows looks up the first __COMPAT_LAYER only: RunAsInvoker in a later
// entry of the name does not turn its installer detection off.
TEST(FakeTest, LayerBehindAnotherEntryOfItsNameDoesNotCount) {
  fake::Reset();
  const char setup[] = "C:\\Programs\\setup.exe";
  fake::Platform().AddFile(setup, "setup");
  fake::Platform().RequireElevation(setup);

  EXPECT_EQ(StartWithBlock(setup, {"__compat_layer=HighDpiAware",
                                   "__COMPAT_LAYER=RunAsInvoker"}),
            static_cast<DWORD>(ERROR_ELEVATION_REQUIRED));
  EXPECT_EQ(StartWithBlock(setup, {"__compat_layer=RunAsInvoker",
                                   "__COMPAT_LAYER=HighDpiAware"}),
            0u);
}

// A block's faults stay on record when the fake goes on to play the
// process started, whose own records start empty.
TEST(FakeTest, BlockFaultsOfEveryProcessAreKept) {
  fake::Reset();
  const char program[] = "C:\\Programs\\p.exe";
  fake::Platform().AddFile(program, "p");
  ASSERT_EQ(StartWithBlock(program, {"B=1", "A=2", "b=3"}), 0u);

  fake::Platform().BecomeProcess(fake::Platform().starts().at(0));

  EXPECT_TRUE(fake::Platform().starts().empty());
  EXPECT_EQ(fake::Platform().environment_block_faults(),
            (std::vector<std::string>{
                "CreateProcessA(\"program\"): B twice",
                "CreateProcessA(\"program\"): names out of order"}));
  EXPECT_EQ(fake::Platform().environment(),
            (fake::Environment{{"A", "2"}, {"B", "1"}}));
}

// A test that scripts a file below a file would have the kit find what
// Windows can never hold.
// What the ANSI calls make of a name outside the ANSI code page: a '?'
// for each letter, which names no file; the short name does.
TEST(FakeTest, NameWithoutAnAnsiFormIsFoundByItsShortName) {
  fake::Reset();
  const std::string folder = u8"C:\\Program Files\\Зельваро";
  fake::Platform().AddFile(folder + "\\zvr.exe", "zvr");
  fake::Platform().SetModuleFileName(folder + "\\zvr.exe");
  const std::string short_name = fake::Platform().ShortNameOf(folder);
  ASSERT_FALSE(short_name.empty());
  const std::string short_path =
      "C:\\" + fake::Platform().ShortNameOf("C:\\Program Files") + "\\" +
      short_name + "\\zvr.exe";
  char ansi[MAX_PATH];

  ASSERT_GT(GetModuleFileNameA(NULL, ansi, MAX_PATH), 0u);
  EXPECT_STREQ(ansi, "C:\\Program Files\\????????\\zvr.exe");
  EXPECT_EQ(GetFileAttributesA(ansi), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA(short_path.c_str()), INVALID_FILE_ATTRIBUTES);
  wchar_t wide[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(NULL, wide, MAX_PATH), 0u);
  wchar_t short_form[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(wide, short_form, MAX_PATH), 0u);
  EXPECT_EQ(fake::internal::Utf8(short_form), short_path);
  wchar_t long_form[MAX_PATH];
  ASSERT_GT(GetLongPathNameW(short_form, long_form, MAX_PATH), 0u);
  EXPECT_EQ(fake::internal::Utf8(long_form), folder + "\\zvr.exe");
}

TEST(FakeTest, ScriptingAddsNothingBelowAFile) {
  fake::Reset();
  fake::Win32& platform = fake::Platform();
  platform.AddFile(kFile, "bytes", fake::Writers::kUser);
  const std::string below = std::string(kFile) + "\\x.exe";
  platform.AddFile(below, "payload", fake::Writers::kUser);
  platform.AddFolder(below + "\\y", fake::Writers::kUser);
  EXPECT_FALSE(platform.FileExists(below));
  EXPECT_FALSE(platform.FolderExists(below + "\\y"));
  EXPECT_EQ(platform.FileBytes(kFile), "bytes");
}

TEST(FakeTest, TerminatedProcessEndsWithTheCodeGiven) {
  fake::Reset();
  HANDLE process = StartSome();
  const int id = fake::Platform().starts().at(0).process_id;
  ASSERT_TRUE(fake::Platform().ProcessRunning(id));

  ASSERT_TRUE(TerminateProcess(process, ERROR_CANCELLED));

  EXPECT_FALSE(fake::Platform().ProcessRunning(id));
  EXPECT_EQ(fake::Platform().ExitCodeOf(id),
            static_cast<DWORD>(ERROR_CANCELLED));
  CloseHandle(process);
}

}  // namespace

namespace {

TEST(FakeTest, LibraryLoadedBareFindsAPlantedCopyFirst) {
  fake::Reset();
  fake::Platform().SetModuleFileName("C:\\Users\\me\\Downloads\\zvr.exe");
  fake::Platform().AddFile("C:\\Users\\me\\Downloads\\wintrust.dll", "planted",
                           fake::Writers::kUser);

  HMODULE planted = LoadLibraryExA("wintrust.dll", NULL, 0);
  HMODULE system = LoadLibraryExA("wintrust.dll", NULL,
                                  LOAD_LIBRARY_SEARCH_SYSTEM32);

  EXPECT_EQ(fake::Platform().module_loads(),
            (std::vector<std::string>{
                "C:\\Users\\me\\Downloads\\wintrust.dll",
                "C:\\Windows\\System32\\wintrust.dll"}));
  EXPECT_EQ(GetProcAddress(planted, "WinVerifyTrust"), nullptr);
  EXPECT_NE(GetProcAddress(system, "WinVerifyTrust"), nullptr);
  FreeLibrary(planted);
  FreeLibrary(system);
  EXPECT_TRUE(fake::Platform().OpenHandles().empty());
}

}  // namespace

namespace {

// Starts `command` with `flags`; its record, the handles closed unless
// asked for.
const fake::ProcessStart& StartWith(const char* command, DWORD flags,
                                    PROCESS_INFORMATION* kept = NULL) {
  std::string line = command;
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  EXPECT_TRUE(CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, flags, NULL,
                             NULL, &startup, &process));
  if (kept != NULL) {
    *kept = process;
  } else {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  return fake::Platform().starts().back();
}

// A process the kit starts suspended runs only once it is in the job; the
// job then holds it, and every process it starts, whichever process the
// fake plays. Its name lasts only while a handle is open: here its
// members hold one each, as one duplicated into them would.
TEST(FakeTest, JobHoldsTheProcessesItsMemberStarts) {
  fake::Reset();
  fake::Win32& platform = fake::Platform();
  HANDLE job = CreateJobObjectA(NULL, "j");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  PROCESS_INFORMATION first = {};
  StartWith("C:\\Elsewhere\\first.exe", CREATE_SUSPENDED, &first);
  const int first_id = platform.starts().back().process_id;
  EXPECT_TRUE(platform.Suspended(first_id));
  ASSERT_TRUE(AssignProcessToJobObject(job, first.hProcess));
  EXPECT_EQ(CountsOf(job), std::make_pair(1, 1));

  EXPECT_EQ(ResumeThread(first.hThread), 1u);
  EXPECT_FALSE(platform.Suspended(first_id));
  EXPECT_TRUE(platform.starts().back().resumed);
  EXPECT_EQ(ResumeThread(first.hThread), 0u);
  BOOL in = FALSE;
  EXPECT_TRUE(IsProcessInJob(first.hProcess, job, &in));
  EXPECT_TRUE(in);
  EXPECT_TRUE(IsProcessInJob(GetCurrentProcess(), NULL, &in));
  EXPECT_FALSE(in);  // the starter itself is in none
  ASSERT_TRUE(platform.HoldInProcess(first_id, "j"));
  CloseHandle(first.hThread);
  CloseHandle(first.hProcess);
  CloseHandle(job);
  EXPECT_TRUE(platform.OpenHandles().empty());

  platform.BecomeProcess(platform.starts().back());
  EXPECT_TRUE(platform.JobExists("j"));  // its running member's handle
  EXPECT_TRUE(IsProcessInJob(GetCurrentProcess(), NULL, &in));
  EXPECT_TRUE(in);
  const int second_id =
      StartWith("C:\\Elsewhere\\second.exe", 0).process_id;
  EXPECT_TRUE(platform.InJob(second_id, "j"));
  ASSERT_TRUE(platform.HoldInProcess(second_id, "j"));
  job = OpenJobObjectA(JOB_OBJECT_QUERY, FALSE, "j");
  EXPECT_EQ(CountsOf(job), std::make_pair(2, 2));
  EXPECT_EQ(platform.OpenHandles(), std::vector<std::string>{"job2"});
  CloseHandle(job);

  // The process the fake played ends: it leaves the running count.
  platform.BecomeProcess(platform.starts().back());
  job = OpenJobObjectA(JOB_OBJECT_QUERY, FALSE, "j");
  EXPECT_EQ(CountsOf(job), std::make_pair(2, 1));
  EXPECT_TRUE(IsProcessInJob(GetCurrentProcess(), job, &in));
  EXPECT_TRUE(in);
  CloseHandle(job);
}

// A job lives while a handle is open to it or a process runs in it, but
// keeps its name only while a handle is open, as Windows keeps the name of
// any temporary object (ZwMakeTemporaryObject: "A temporary object has a
// name only as long as its handle count is greater than zero"). A process
// running in it holds the job, never its name. Once the name is free, a
// job made under it is a new one.
TEST(FakeTest, JobNameGoesWithItsLastHandle) {
  fake::Reset();
  fake::Win32& platform = fake::Platform();
  HANDLE job = CreateJobObjectA(NULL, "j");
  HANDLE process = StartSome();
  ASSERT_TRUE(AssignProcessToJobObject(job, process));
  const int member = platform.starts().back().process_id;
  CloseHandle(job);
  EXPECT_FALSE(platform.JobExists("j"));
  SetLastError(0);
  EXPECT_EQ(OpenJobObjectA(JOB_OBJECT_QUERY, FALSE, "j"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Anyone may take the name while the first job still runs its process.
  HANDLE taken = CreateJobObjectA(NULL, "j");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_FALSE(platform.InJob(member, "j"));
  CloseHandle(taken);
  TerminateProcess(process, 1);
  CloseHandle(process);

  // A handle kept holds the name, while and after its process runs.
  job = CreateJobObjectA(NULL, "j");
  process = StartSome();
  ASSERT_TRUE(AssignProcessToJobObject(job, process));
  EXPECT_EQ(CountsOf(job), std::make_pair(1, 1));

  ASSERT_TRUE(TerminateProcess(process, 1));
  EXPECT_EQ(CountsOf(job), std::make_pair(1, 0));
  EXPECT_TRUE(platform.JobExists("j"));  // the handle holds it
  CloseHandle(job);
  EXPECT_FALSE(platform.JobExists("j"));
  SetLastError(0);
  EXPECT_EQ(OpenJobObjectA(JOB_OBJECT_QUERY, FALSE, "j"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  job = CreateJobObjectA(NULL, "j");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(CountsOf(job), std::make_pair(0, 0));
  const int ended = platform.starts().back().process_id;
  EXPECT_FALSE(platform.InJob(ended, "j"));  // it was in the old one
  CloseHandle(job);
  CloseHandle(process);
  EXPECT_TRUE(platform.OpenHandles().empty());
}

// Since Windows 8 a process in a job may join an empty one, which then
// nests below the first: the process is in both, and counts in both.
TEST(FakeTest, ProcessInAJobJoinsAnEmptyOneNestedBelowIt) {
  fake::Reset();
  HANDLE outer = CreateJobObjectA(NULL, "outer");
  HANDLE inner = CreateJobObjectA(NULL, "inner");
  HANDLE process = StartSome();
  ASSERT_TRUE(AssignProcessToJobObject(outer, process));
  ASSERT_TRUE(AssignProcessToJobObject(inner, process));
  const int id = fake::Platform().starts().back().process_id;
  EXPECT_TRUE(fake::Platform().InJob(id, "outer"));
  EXPECT_TRUE(fake::Platform().InJob(id, "inner"));
  EXPECT_EQ(CountsOf(outer), std::make_pair(1, 1));
  EXPECT_EQ(CountsOf(inner), std::make_pair(1, 1));

  // The inner job and the process hold the outer one, but not its name,
  // which goes with its last handle.
  CloseHandle(outer);
  EXPECT_FALSE(fake::Platform().JobExists("outer"));
  BOOL in = FALSE;
  EXPECT_TRUE(IsProcessInJob(process, inner, &in));
  EXPECT_TRUE(in);
  TerminateProcess(process, 1);
  CloseHandle(inner);
  CloseHandle(process);
}

// Closing the handles of a process started suspended ends nothing: it
// stays, never having run, as on Windows.
TEST(FakeTest, SuspendedProcessOutlivesItsHandles) {
  fake::Reset();
  const fake::ProcessStart& start =
      StartWith("C:\\Elsewhere\\some.exe", CREATE_SUSPENDED);
  EXPECT_TRUE(fake::Platform().ProcessRunning(start.process_id));
  EXPECT_TRUE(fake::Platform().Suspended(start.process_id));
  EXPECT_FALSE(start.resumed);
  EXPECT_TRUE(fake::Platform().OpenHandles().empty());
}

// Until its thread resumes, nothing a process does can end it: a caller
// that waits for it without resuming it waits for ever.
TEST(FakeTest, ProcessLeftSuspendedNeverEnds) {
  fake::Reset();
  PROCESS_INFORMATION process = {};
  StartWith("C:\\Elsewhere\\some.exe", CREATE_SUSPENDED, &process);

  EXPECT_EQ(WaitForSingleObject(process.hProcess, 10),
            static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_FAILED);
  EXPECT_EQ(fake::Platform().log().back(),
            "WaitForSingleObject(process1, INFINITE) = 0xFFFFFFFF (hangs for "
            "ever)");
  ASSERT_EQ(ResumeThread(process.hThread), 1u);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE),
            static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// Who starts a process decides its jobs: the shell starts a program in
// the asker's own process, but the prompt's process is started by the
// system's elevation service, in none of the asker's jobs.
struct ShellJobCase {
  const char* name;
  fake::Account account;
  const char* verb;
  bool in_job;
};
void PrintTo(const ShellJobCase& c, std::ostream* os) { *os << c.name; }

class ShellJobTest : public testing::TestWithParam<ShellJobCase> {};

TEST_P(ShellJobTest, StartedProcessIsInTheAskersJobOnlyWithoutThePrompt) {
  fake::Reset();
  fake::Platform().SetAccount(GetParam().account);
  HANDLE job = CreateJobObjectA(NULL, "j");
  ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = GetParam().verb;
  info.lpFile = "C:\\Elsewhere\\helper.exe";
  info.nShow = SW_SHOWNORMAL;
  ASSERT_TRUE(ShellExecuteExA(&info));

  const int id = fake::Platform().shell_starts().at(0).process_id;
  EXPECT_EQ(fake::Platform().InJob(id, "j"), GetParam().in_job);
  EXPECT_EQ(fake::Platform().InAnyJob(id), GetParam().in_job);
  EXPECT_EQ(CountsOf(job), GetParam().in_job ? std::make_pair(2, 2)
                                             : std::make_pair(1, 1));
  CloseHandle(info.hProcess);
  CloseHandle(job);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, ShellJobTest,
    testing::Values(
        ShellJobCase{"PromptForAnAdministrator",
                     fake::Account::kAdminUnelevated, "runas", false},
        ShellJobCase{"PromptForAStandardUser", fake::Account::kStandardUser,
                     "runas", false},
        ShellJobCase{"OpenedWithoutThePrompt",
                     fake::Account::kAdminUnelevated, "open", true}),
    [](const testing::TestParamInfo<ShellJobCase>& info) {
      return std::string(info.param.name);
    });

// A job made with a descriptor gets its DACL, and the caller's default
// owner where the descriptor names none; a job another program made stays
// as that one set it up.
TEST(FakeTest, JobKeepsTheSecurityItWasMadeWith) {
  fake::Reset();
  HANDLE job = JobWithSddl("D:(A;;GA;;;SY)");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(fake::Platform().JobSecurityOf("j"), "O:" + kMe + "D:(A;;GA;;;SY)");
  CloseHandle(job);

  fake::Platform().SquatJob("Local\\squat", "D:(A;;GA;;;" + kMe + ")");
  job = JobWithSddl("O:BAD:(A;;GA;;;SY)");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_OWNER));
  job = CreateJobObjectA(NULL, "squat");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(fake::Platform().JobSecurityOf("squat"),
            "O:" + kMe + "D:(A;;GA;;;" + kMe + ")");
  EXPECT_EQ(fake::Platform().OpenHandles(), std::vector<std::string>{"job2"});
  CloseHandle(job);
}

}  // namespace
