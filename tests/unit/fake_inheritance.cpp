// The fake's handle inheritance: which handles may pass to a new process
// (HANDLE_FLAG_INHERIT), the attribute list that names exactly those a
// start passes on (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), and what a started
// process holds until it ends. As strict as Windows: a listed handle must
// be inheritable, the list is read only with bInheritHandles, and the
// list's size comes from the first of two calls.
#include <string.h>

#include <string>
#include <vector>

#include "fake_internal.h"
#include "fake_win32.h"

namespace fake {

using internal::Bool;
using internal::HexNumber;
using internal::Pointer;

namespace {

// What Windows's list takes for itself: a header, then one entry an
// attribute (the sizes of the 32-bit target, which are what matter only
// in that a buffer too small is refused).
const SIZE_T kListHeader = 24;
const SIZE_T kListEntry = 24;

bool IsKernelKind(const std::string& kind) {
  static const char* const kKernelKinds[] = {"mutex",  "event", "process",
                                             "thread", "file",  "token"};
  for (const char* kernel : kKernelKinds) {
    if (kind == kernel)
      return true;
  }
  return false;
}

}  // namespace

DWORD Win32::HandlesPassedOn(ProcessStart* start) {
  const bool extended =
      (start->creation_flags & EXTENDED_STARTUPINFO_PRESENT) != 0;
  // Windows reads a STARTUPINFOEX only when the record says it is one.
  if (extended && start->startup.cb != sizeof(STARTUPINFOEXA))
    return ERROR_INVALID_PARAMETER;
  const AttributeList* list = NULL;
  if (extended && start->attribute_list != NULL) {
    auto found = attribute_lists_.find(start->attribute_list);
    if (found == attribute_lists_.end())
      return ERROR_INVALID_PARAMETER;  // never initialized, or deleted
    list = &found->second;
  }
  std::vector<HANDLE> passed;
  if (list != NULL && list->handles != NULL) {
    // Without bInheritHandles, a list would pass nothing it names: the
    // fake cannot tell what the caller meant, and refuses.
    if (!start->inherit_handles)
      return ERROR_INVALID_PARAMETER;
    for (SIZE_T i = 0; i < list->handles_size / sizeof(HANDLE); ++i) {
      HANDLE handle = list->handles[i];
      OpenHandle* open = Find(handle, "");
      // Only an inheritable handle may be listed.
      if (open == NULL || open->object_name.empty() ||
          !IsKernelKind(objects_[open->object_name].kind) || !open->inherit)
        return ERROR_INVALID_PARAMETER;
      passed.push_back(handle);
    }
  } else if (start->inherit_handles) {
    for (HANDLE handle : issue_order_) {
      auto open = handles_.find(handle);
      if (open != handles_.end() && open->second.inherit &&
          !open->second.object_name.empty() &&
          IsKernelKind(objects_[open->second.object_name].kind))
        passed.push_back(handle);
    }
  }
  start->inherited.clear();
  for (HANDLE handle : passed) {
    const OpenHandle& open = handles_[handle];
    const Object& object = objects_[open.object_name];
    start->inherited.push_back(
        InheritedHandle{handle, open.label, object.kind, object.node,
                        open.access, object.kind == "file" ? object.share : 0});
  }
  return 0;
}

void Win32::HandOver(int process_id, const ProcessStart& start) {
  Process& process = processes_[process_id];
  for (const InheritedHandle& inherited : start.inherited) {
    const std::string object_name = handles_[inherited.handle].object_name;
    ++objects_[object_name].references;
    process.held.push_back(object_name);
  }
}

BOOL Win32::SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  DWORD error = 0;
  OpenHandle* open = Find(handle, "");
  if (FailsNow("SetHandleInformation", &error)) {
  } else if (open == NULL || open->object_name.empty() ||
             !IsKernelKind(objects_[open->object_name].kind)) {
    error = ERROR_INVALID_HANDLE;
  } else if ((mask & ~static_cast<DWORD>(HANDLE_FLAG_INHERIT)) != 0) {
    // Protection from closing is not part of the fake.
    error = ERROR_INVALID_PARAMETER;
  } else if ((mask & HANDLE_FLAG_INHERIT) != 0) {
    open->inherit = (flags & HANDLE_FLAG_INHERIT) != 0;
  }
  if (error != 0)
    last_error_ = error;
  log_.push_back("SetHandleInformation(" + Label(handle) + ", " +
                 HexNumber(mask) + ", " + HexNumber(flags) +
                 ") = " + Bool(error == 0));
  return error == 0;
}

BOOL Win32::InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list,
                                              DWORD count, DWORD flags,
                                              PSIZE_T size) {
  DWORD error = 0;
  const SIZE_T needed = kListHeader + kListEntry * count;
  if (FailsNow("InitializeProcThreadAttributeList", &error)) {
  } else if (size == NULL) {
    error = ERROR_NOACCESS;
  } else if (flags != 0) {
    error = ERROR_INVALID_PARAMETER;
  } else if (list == NULL || *size < needed) {
    // The first of the two calls: the size, and a failure.
    *size = needed;
    error = ERROR_INSUFFICIENT_BUFFER;
  } else {
    // Windows writes the list into the caller's buffer.
    memset(list, 0xA5, needed);
    *size = needed;
    auto earlier = attribute_lists_.find(list);
    if (earlier != attribute_lists_.end()) {
      handles_.erase(earlier->second.label);
      attribute_lists_.erase(earlier);
    }
    AttributeList made;
    made.count = count;
    made.size = needed;
    made.label = Issue("attribute list", "", 0);
    attribute_lists_[list] = made;
  }
  if (error != 0)
    last_error_ = error;
  log_.push_back("InitializeProcThreadAttributeList(" + Pointer(list) + ", " +
                 std::to_string(count) + ") = " + Bool(error == 0));
  return error == 0;
}

BOOL Win32::UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list,
                                      DWORD flags, DWORD_PTR attribute,
                                      PVOID value, SIZE_T size,
                                      PVOID previous_value,
                                      PSIZE_T return_size) {
  DWORD error = 0;
  auto found = attribute_lists_.find(list);
  if (FailsNow("UpdateProcThreadAttribute", &error)) {
  } else if (found == attribute_lists_.end()) {
    error = ERROR_INVALID_PARAMETER;  // never initialized, or deleted
  } else if (flags != 0 || previous_value != NULL || return_size != NULL) {
    error = ERROR_INVALID_PARAMETER;
  } else if (attribute != PROC_THREAD_ATTRIBUTE_HANDLE_LIST) {
    error = ERROR_NOT_SUPPORTED;  // no other attribute is part of the fake
  } else if (value == NULL || size == 0 || size % sizeof(HANDLE) != 0) {
    error = ERROR_BAD_LENGTH;
  } else if (found->second.handles != NULL ||
             found->second.attributes.size() >= found->second.count) {
    error = ERROR_INVALID_PARAMETER;  // given twice, or beyond the count
  } else {
    found->second.attributes.push_back(attribute);
    found->second.handles = static_cast<const HANDLE*>(value);
    found->second.handles_size = size;
  }
  if (error != 0)
    last_error_ = error;
  log_.push_back("UpdateProcThreadAttribute(" + Pointer(list) + ", " +
                 HexNumber(static_cast<DWORD>(attribute)) + ", " +
                 std::to_string(size) + ") = " + Bool(error == 0));
  return error == 0;
}

void Win32::DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
  auto found = attribute_lists_.find(list);
  if (found != attribute_lists_.end()) {
    handles_.erase(found->second.label);
    attribute_lists_.erase(found);
  }
  log_.push_back("DeleteProcThreadAttributeList(" + Pointer(list) + ")");
}

}  // namespace fake

extern "C" {

BOOL WINAPI SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  return fake::Platform().SetHandleInformation(handle, mask, flags);
}
BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list,
                                              DWORD count, DWORD flags,
                                              PSIZE_T size) {
  return fake::Platform().InitializeProcThreadAttributeList(list, count, flags,
                                                            size);
}
BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list,
                                      DWORD flags, DWORD_PTR attribute,
                                      PVOID value, SIZE_T size,
                                      PVOID previous_value,
                                      PSIZE_T return_size) {
  return fake::Platform().UpdateProcThreadAttribute(
      list, flags, attribute, value, size, previous_value, return_size);
}
void WINAPI DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
  fake::Platform().DeleteProcThreadAttributeList(list);
}

}  // extern "C"
