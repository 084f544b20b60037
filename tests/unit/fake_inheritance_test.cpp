// The fake's handle inheritance, where the kit's hold on the installer
// leans on it: the list's two-call size, what a start with a handle list
// refuses as Windows does, what passes without one, and a file handle
// whose share modes last as long as the process that inherited it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "fake_win32.h"

namespace {

const char kFile[] = "C:\\Users\\me\\Downloads\\a.exe";
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle list naming `handle`, in `memory` (freed by the caller after
// DeleteProcThreadAttributeList).
LPPROC_THREAD_ATTRIBUTE_LIST ListOf(HANDLE* handle, void** memory) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(NULL, 1, 0, &size);
  *memory = malloc(size);
  LPPROC_THREAD_ATTRIBUTE_LIST list =
      static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(*memory);
  EXPECT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
  EXPECT_TRUE(UpdateProcThreadAttribute(list, 0,
                                        PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        handle, sizeof(*handle), NULL, NULL));
  return list;
}

// Starts a program with `startup`; the start as the fake recorded it.
fake::ProcessStart Start(STARTUPINFOEXW* startup, BOOL inherit, DWORD flags) {
  wchar_t command[] = L"C:\\Elsewhere\\some.exe";
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(NULL, command, NULL, NULL, inherit, flags, NULL, NULL,
                     &startup->StartupInfo, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  return fake::Platform().starts().back();
}

class InheritanceTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::Platform().AddFile(kFile, "bytes", fake::Writers::kUser);
    file_ = CreateFileA(kFile, GENERIC_READ, FILE_SHARE_READ, NULL,
                        OPEN_EXISTING, 0, NULL);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  }
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(InheritanceTest, ListIsSizedByAFirstCallThatFails) {
  SIZE_T size = 0;
  EXPECT_FALSE(InitializeProcThreadAttributeList(NULL, 1, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GT(size, 0u);
  void* memory = malloc(size);
  SIZE_T short_size = size - 1;
  EXPECT_FALSE(InitializeProcThreadAttributeList(
      static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory), 1, 0, &short_size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  free(memory);
}

// How a start with a handle list goes, as Windows answers.
struct ListCase {
  const char* name;
  bool inheritable;  // the listed handle, by SetHandleInformation
  BOOL inherit_handles;
  bool extended_record;  // cb of a STARTUPINFOEXW
  bool deleted_first;    // the list deleted before the start
  DWORD error;           // 0: started, holding the listed handle
};
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class ListTest : public InheritanceTest,
                 public testing::WithParamInterface<ListCase> {};

TEST_P(ListTest, OnlyAnInheritableListedHandlePasses) {
  const ListCase& c = GetParam();
  if (c.inheritable) {
    ASSERT_TRUE(
        SetHandleInformation(file_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  }
  void* memory = NULL;
  LPPROC_THREAD_ATTRIBUTE_LIST list = ListOf(&file_, &memory);
  if (c.deleted_first)
    DeleteProcThreadAttributeList(list);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb =
      c.extended_record ? sizeof(startup) : sizeof(startup.StartupInfo);
  startup.lpAttributeList = list;

  const fake::ProcessStart start =
      Start(&startup, c.inherit_handles, EXTENDED_STARTUPINFO_PRESENT);

  EXPECT_EQ(start.created, c.error == 0);
  if (c.error != 0) {
    EXPECT_EQ(GetLastError(), c.error);
  } else {
    ASSERT_EQ(start.inherited.size(), 1u);
    EXPECT_EQ(start.inherited[0].handle, file_);
  }
  if (!c.deleted_first)
    DeleteProcThreadAttributeList(list);
  free(memory);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ListTest,
    testing::Values(ListCase{"InheritableHandleListed", true, TRUE, true, false,
                             0},
                    ListCase{"HandleNotInheritable", false, TRUE, true, false,
                             ERROR_INVALID_PARAMETER},
                    ListCase{"ListWithoutInheritHandles", true, FALSE, true,
                             false, ERROR_INVALID_PARAMETER},
                    ListCase{"PlainRecordWithTheExtendedFlag", true, TRUE,
                             false, false, ERROR_INVALID_PARAMETER},
                    ListCase{"ListDeletedBeforeTheStart", true, TRUE, true,
                             true, ERROR_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<ListCase>& info) {
      return std::string(info.param.name);
    });

// Without a list, bInheritHandles passes every inheritable handle, and
// only those.
TEST_F(InheritanceTest, WithoutAListEveryInheritableHandlePasses) {
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), NULL, TRUE};
  HANDLE event = CreateEventA(&inheritable, TRUE, FALSE, "passed");
  HANDLE kept = CreateEventA(NULL, TRUE, FALSE, "kept");
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup.StartupInfo);

  const fake::ProcessStart start = Start(&startup, TRUE, 0);

  ASSERT_TRUE(start.created);
  ASSERT_EQ(start.inherited.size(), 1u);
  EXPECT_EQ(start.inherited[0].handle, event);
  CloseHandle(event);
  CloseHandle(kept);
}

// A file handle a process inherited keeps its share modes after its
// parent closed its own, until that process ends.
TEST_F(InheritanceTest, InheritedFileShutsOutWritersUntilItsHolderEnds) {
  SetHandleInformation(file_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  void* memory = NULL;
  LPPROC_THREAD_ATTRIBUTE_LIST list = ListOf(&file_, &memory);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup);
  startup.lpAttributeList = list;
  const fake::ProcessStart start =
      Start(&startup, TRUE, EXTENDED_STARTUPINFO_PRESENT);
  DeleteProcThreadAttributeList(list);
  free(memory);
  CloseHandle(file_);
  ASSERT_TRUE(start.created);

  EXPECT_FALSE(
      fake::Platform().OpenByAttacker(kFile, GENERIC_WRITE, kShareAll));
  EXPECT_FALSE(fake::Platform().SwapFileByAttacker(kFile, "other"));
  fake::Platform().EndProcess(start.process_id);
  EXPECT_TRUE(fake::Platform().SwapFileByAttacker(kFile, "other"));
}

}  // namespace
