// The fake's environment, named objects, sessions, events and jobs:
// environment variables with their size protocol, named mutexes, events
// and jobs shared between processes (with the access the DACL they were
// created with gives, or their creator's default DACL), each in its
// session's namespace or the global one, the sessions Windows lists, the
// processes in each job, and handles duplicated into another process.
#include <string.h>

#include "fake_internal.h"
#include "fake_win32.h"

namespace fake {

using internal::Bool;
using internal::HexNumber;
using internal::Quote;

namespace {

const GENERIC_MAPPING kMutexMapping = {
    STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE, STANDARD_RIGHTS_WRITE,
    STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTEX_ALL_ACCESS};
const GENERIC_MAPPING kEventMapping = {
    STANDARD_RIGHTS_READ | EVENT_QUERY_STATE,
    STANDARD_RIGHTS_WRITE | EVENT_MODIFY_STATE,
    STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, EVENT_ALL_ACCESS};

// As Windows maps a job's generic rights: reading is querying only, and
// neither reading nor writing lets a holder wait on it.
const GENERIC_MAPPING kJobMapping = {
    STANDARD_RIGHTS_READ | JOB_OBJECT_QUERY,
    STANDARD_RIGHTS_WRITE | JOB_OBJECT_ASSIGN_PROCESS |
        JOB_OBJECT_SET_ATTRIBUTES | JOB_OBJECT_TERMINATE,
    STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, JOB_OBJECT_ALL_ACCESS};

// Where the objects of the session `session` live. Session 0's own
// namespace is the global one, as on Windows.
std::string NamespaceOf(DWORD session) {
  return session == 0 ? "\\BaseNamedObjects\\"
                      : "\\Sessions\\" + std::to_string(session) +
                            "\\BaseNamedObjects\\";
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// --- Environment ---------------------------------------------------------------

DWORD Win32::GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  DWORD result = 0;
  auto variable = name == NULL ? environment_.end() : environment_.find(name);
  if (name == NULL) {
    last_error_ = ERROR_INVALID_PARAMETER;
  } else if (variable == environment_.end()) {
    last_error_ = ERROR_ENVVAR_NOT_FOUND;
  } else if (variable->second.empty()) {
    // Set but empty: 0, and the last error is left as it was, so only a
    // caller that cleared it first can tell this from a missing variable.
    result = 0;
  } else if (size > variable->second.size() && buffer != NULL) {
    memcpy(buffer, variable->second.c_str(), variable->second.size() + 1);
    result = static_cast<DWORD>(variable->second.size());
  } else {
    // Too small: the size it needs, NUL included; what the buffer holds
    // then is not promised.
    if (buffer != NULL && size > 0)
      memset(buffer, 0xA5, size);
    result = static_cast<DWORD>(variable->second.size() + 1);
  }
  log_.push_back("GetEnvironmentVariableA(" + Quote(name) + ", " +
                 std::to_string(size) + ") = " + std::to_string(result));
  return result;
}

BOOL Win32::SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  DWORD error = 0;
  if (name == NULL || name[0] == '\0' || strchr(name + 1, '=') != NULL) {
    error = ERROR_INVALID_PARAMETER;
  } else if (value == NULL) {
    if (environment_.erase(name) == 0)
      error = ERROR_ENVVAR_NOT_FOUND;
  } else {
    environment_[name] = value;
  }
  if (error != 0)
    last_error_ = error;
  log_.push_back("SetEnvironmentVariableA(" + Quote(name) + ", " +
                 Quote(value) + ") = " + Bool(error == 0));
  return error == 0;
}

LPWSTR Win32::GetEnvironmentStringsW() {
  // The block as the process holds it: sorted by name, each "name=value"
  // ended by a NUL, the block by one more.
  std::basic_string<WCHAR> block;
  for (const auto& variable : environment_) {
    for (char c : variable.first + "=" + variable.second)
      block.push_back(internal::Widen(static_cast<unsigned char>(c)));
    block.push_back(0);
  }
  if (block.empty())
    block.push_back(0);
  block.push_back(0);
  const std::string bytes(reinterpret_cast<const char*>(block.data()),
                          block.size() * sizeof(WCHAR));
  LPWSTR result = static_cast<LPWSTR>(
      AllocateLocal(bytes, "environment block", "environment"));
  log_.push_back("GetEnvironmentStringsW() = " + Label(result));
  return result;
}

BOOL Win32::FreeEnvironmentStringsW(LPWSTR block) {
  OpenHandle* open = block == NULL ? NULL : Find(block, "environment");
  BOOL freed = FALSE;
  if (open == NULL) {
    last_error_ = ERROR_INVALID_PARAMETER;
  } else {
    const std::string name = open->object_name;
    log_.push_back("FreeEnvironmentStringsW(" + Label(block) + ")");
    handles_.erase(block);
    Release(name);
    local_memory_.erase(block);  // freed: a later read shows
    return TRUE;
  }
  log_.push_back("FreeEnvironmentStringsW(" + Label(block) + ") = FALSE");
  return freed;
}

// --- Named objects and sessions ----------------------------------------------

// Windows's prefixes, like object names, are compared with case. Another
// session's namespace is reached through its number as Windows spells it
// (no sign, no leading zero), and only while the session has one; it
// admits new objects from that session's own processes only (and from
// Administrators, whom the fake does not let: it is never kinder).
DWORD Win32::ObjectKey(const std::string& name, bool making,
                       std::string* key) const {
  const DWORD own = processes_.at(process_id_).session;
  const std::string global = "Global\\";
  const std::string local = "Local\\";
  const std::string other = "Session\\";
  if (StartsWith(name, global)) {
    *key = NamespaceOf(0) + name.substr(global.size());
    return 0;
  }
  if (!StartsWith(name, other)) {
    *key = NamespaceOf(own) +
           (StartsWith(name, local) ? name.substr(local.size()) : name);
    return 0;
  }
  const size_t end = name.find('\\', other.size());
  const std::string number =
      end == std::string::npos ? ""
                               : name.substr(other.size(), end - other.size());
  for (const auto& session : sessions_) {
    if (std::to_string(session.first) != number)
      continue;
    if (session.second.state == WTSListen)
      break;
    if (making && session.first != own && session.first != 0)
      return ERROR_ACCESS_DENIED;
    *key = NamespaceOf(session.first) + name.substr(end + 1);
    return 0;
  }
  return ERROR_PATH_NOT_FOUND;
}

std::string Win32::KeyOf(const std::string& name) const {
  std::string key;
  return ObjectKey(name, /*making=*/false, &key) == 0 ? key : "";
}

void Win32::AddSession(DWORD session, WTS_CONNECTSTATE_CLASS state) {
  sessions_[session] =
      Session{state, state == WTSListen ? "RDP-Tcp"
                                        : "RDP-Tcp#" + std::to_string(session)};
}

void Win32::HoldInSession(DWORD session, const std::string& kind,
                          const std::string& name, const std::string& sddl) {
  SquatNamed(kind, NamespaceOf(session) + name, sddl).manual_reset =
      kind == "event";
}

BOOL Win32::ProcessIdToSessionId(DWORD process_id, DWORD* session) {
  DWORD error = 0;
  auto process = processes_.find(static_cast<int>(process_id));
  if (FailsNow("ProcessIdToSessionId", &error)) {
    // as FailCall scripted
  } else if (session == NULL || process == processes_.end() ||
             !process->second.running) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    *session = process->second.session;
  }
  if (error != 0)
    last_error_ = error;
  log_.push_back("ProcessIdToSessionId(" + std::to_string(process_id) +
                 ") = " + Bool(error == 0));
  return error == 0;
}

BOOL Win32::WTSEnumerateSessionsA(HANDLE server, DWORD reserved, DWORD version,
                                  PWTS_SESSION_INFOA* sessions, DWORD* count) {
  DWORD error = 0;
  if (server != WTS_CURRENT_SERVER_HANDLE) {
    error = ERROR_INVALID_HANDLE;
  } else if (reserved != 0 || version != 1 || sessions == NULL ||
             count == NULL) {
    error = ERROR_INVALID_PARAMETER;
  } else if (FailsNow("WTSEnumerateSessionsA", &error)) {
    // as FailCall scripted
  } else if (!sessions_listed_) {
    *sessions = NULL;
    *count = 0;
  } else {
    // One block, the records and then the stations' names they point
    // to, that WTSFreeMemory alone gives back.
    const size_t records = sessions_.size() * sizeof(WTS_SESSION_INFOA);
    std::string bytes(records, '\0');
    for (const auto& session : sessions_)
      bytes += session.second.station + '\0';
    char* block =
        static_cast<char*>(AllocateLocal(bytes, "session list", "wts"));
    WTS_SESSION_INFOA* record = reinterpret_cast<WTS_SESSION_INFOA*>(block);
    size_t at = records;
    for (const auto& session : sessions_) {
      record->SessionId = session.first;
      record->pWinStationName = block + at;
      record->State = session.second.state;
      at += session.second.station.size() + 1;
      ++record;
    }
    *sessions = reinterpret_cast<WTS_SESSION_INFOA*>(block);
    *count = static_cast<DWORD>(sessions_.size());
  }
  if (error != 0)
    last_error_ = error;
  log_.push_back("WTSEnumerateSessionsA(" + HexNumber(reserved) + ", " +
                 std::to_string(version) + ") = " + Bool(error == 0));
  return error == 0;
}

void Win32::WTSFreeMemory(PVOID memory) {
  // Nothing else may be given back through it, and nothing it handed out
  // through another call: what stays shows among the open handles.
  OpenHandle* open = memory == NULL ? NULL : Find(memory, "wts");
  log_.push_back("WTSFreeMemory(" + Label(memory) + ")" +
                 (open == NULL ? " ignored" : ""));
  if (open == NULL)
    return;
  const std::string name = open->object_name;
  handles_.erase(memory);
  Release(name);
  local_memory_.erase(memory);
}

BOOL Win32::ReleaseMutex(HANDLE mutex) {
  OpenHandle* open = Find(mutex, "mutex");
  Object* object = open != NULL ? &objects_[open->object_name] : NULL;
  DWORD error = 0;
  if (object == NULL)
    error = ERROR_INVALID_HANDLE;
  else if (object->mutex_owner != process_id_ || object->foreign)
    error = ERROR_NOT_OWNER;
  else if (--object->mutex_count == 0)
    object->mutex_owner = 0;
  if (error != 0)
    last_error_ = error;
  log_.push_back("ReleaseMutex(" + Label(mutex) + ") = " + Bool(error == 0));
  return error == 0;
}

HANDLE Win32::OpenMutexA(DWORD access, BOOL inherit, LPCSTR name) {
  HANDLE handle = OpenNamed("mutex", access, inherit, name, kMutexMapping);
  log_.push_back("OpenMutexA(" + HexNumber(access) + ", " + Bool(inherit) +
                 ", " + Quote(name) + ") = " + Label(handle));
  return handle;
}

// --- Events ---------------------------------------------------------------------

bool Win32::MayOpen(const Object& object, DWORD access) const {
  const GENERIC_MAPPING& mapping = object.kind == "job"     ? kJobMapping
                                   : object.kind == "mutex" ? kMutexMapping
                                                            : kEventMapping;
  const DWORD wanted = internal::MapGeneric(access, mapping);
  return wanted != 0 &&
         internal::Evaluate(TokenOf(account_), object.owner,
                            object.dacl_present, object.dacl, wanted,
                            mapping) == wanted;
}

DWORD Win32::CheckCreation(LPSECURITY_ATTRIBUTES attributes, LPCSTR name,
                           internal::Descriptor* given,
                           std::string* sddl) const {
  const Token token = TokenOf(account_);
  const void* descriptor =
      attributes == NULL ? NULL : attributes->lpSecurityDescriptor;
  if (descriptor != NULL) {
    auto known = sddl_of_descriptor_.find(const_cast<void*>(descriptor));
    *sddl = known == sddl_of_descriptor_.end() ? "<not from a string>"
                                               : known->second;
  }
  if (name != NULL && strlen(name) >= MAX_PATH)
    return ERROR_FILENAME_EXCED_RANGE;
  if (attributes != NULL &&
      attributes->nLength != sizeof(SECURITY_ATTRIBUTES))
    return ERROR_INVALID_PARAMETER;
  if (descriptor != NULL && !internal::DecodeDescriptor(descriptor, given))
    return ERROR_INVALID_SECURITY_DESCR;
  if (!given->owner.empty() && given->owner != token.default_owner &&
      !token.enabled.count(given->owner))
    return ERROR_INVALID_OWNER;
  return 0;
}

namespace {

// The owner and DACL a new event or job gets from its creator: those of
// the descriptor given, or else the creator's default owner and DACL (its
// default owner, the user or Administrators for an elevated creator, and
// SYSTEM).
void SetCreatorSecurity(const internal::Descriptor& given,
                        const Win32::Token& token, Win32::Object* object) {
  object->owner = given.owner.empty() ? token.default_owner : given.owner;
  if (given.dacl_present || given.dacl_null) {
    object->dacl_present = !given.dacl_null;
    object->dacl = given.dacl;
  } else {
    object->dacl = {Win32::Ace{true, 0, GENERIC_ALL, token.default_owner},
                    Win32::Ace{true, 0, GENERIC_ALL, kSystemSid}};
  }
}

// How a creation is written in the log: the SDDL its descriptor was made
// from, if any.
std::string AttributesText(LPSECURITY_ATTRIBUTES attributes,
                           const std::string& sddl) {
  return attributes == NULL ? "NULL"
         : sddl.empty()     ? "attrs"
                            : "\"" + sddl + "\"";
}

}  // namespace

Win32::Object& Win32::SquatNamed(const std::string& kind,
                                 const std::string& key,
                                 const std::string& sddl) {
  internal::Descriptor parsed;
  DWORD error = 0;
  internal::ParseSddl(sddl, &parsed, &error);
  Object& object = objects_[key];
  object = Object();
  object.kind = kind;
  object.references = 1;
  object.foreign = true;
  object.owner = parsed.owner.empty() ? kMySid : parsed.owner;
  object.dacl_present = !parsed.dacl_null;
  object.dacl = parsed.dacl;
  return object;
}

void Win32::SquatEvent(const std::string& name, const std::string& sddl) {
  SquatNamed("event", KeyOf(name), sddl).manual_reset = true;
}

std::string Win32::NamedSecurityOf(const std::string& kind,
                                   const std::string& name) const {
  auto object = objects_.find(KeyOf(name));
  if (object == objects_.end() || object->second.kind != kind)
    return "";
  internal::Descriptor descriptor;
  descriptor.owner = object->second.owner;
  descriptor.dacl_present = object->second.dacl_present;
  descriptor.dacl_null = !object->second.dacl_present;
  descriptor.dacl = object->second.dacl;
  return internal::DescriptorString(descriptor);
}

std::string Win32::EventSecurityOf(const std::string& name) const {
  return NamedSecurityOf("event", name);
}

HANDLE Win32::CreateNamed(const std::string& kind,
                          LPSECURITY_ATTRIBUTES attributes, LPCSTR name,
                          DWORD all_access, Object** made,
                          std::string* sddl) {
  *made = NULL;
  HANDLE handle = NULL;
  internal::Descriptor given;
  DWORD error = CheckCreation(attributes, name, &given, sddl);
  std::string key;
  if (name == NULL)
    key = NewObjectName(kind);
  else if (error == 0)
    error = ObjectKey(name, /*making=*/true, &key);
  auto existing = objects_.find(key);
  if (error != 0) {
    last_error_ = error;
  } else if (existing != objects_.end() && existing->second.kind != kind) {
    last_error_ = ERROR_INVALID_HANDLE;
  } else if (existing != objects_.end() &&
             !MayOpen(existing->second, all_access)) {
    // An existing one is opened for all access, as its DACL allows, or not
    // at all.
    last_error_ = ERROR_ACCESS_DENIED;
  } else if (existing != objects_.end()) {
    // Someone made it first: this is theirs, as they set it up; the
    // descriptor given is not used.
    handle = Issue(kind, key, all_access);
    last_error_ = ERROR_ALREADY_EXISTS;
  } else {
    Object& object = objects_[key];
    object.kind = kind;
    SetCreatorSecurity(given, TokenOf(account_), &object);
    handle = Issue(kind, key, all_access);
    *made = &objects_[key];
    last_error_ = 0;
  }
  if (handle != NULL)
    handles_[handle].inherit = attributes != NULL && attributes->bInheritHandle;
  return handle;
}

HANDLE Win32::OpenNamed(const std::string& kind, DWORD access, BOOL inherit,
                        LPCSTR name, const GENERIC_MAPPING& mapping) {
  HANDLE handle = NULL;
  std::string key;
  const DWORD error = name == NULL ? ERROR_INVALID_PARAMETER
                                   : ObjectKey(name, /*making=*/false, &key);
  auto existing = objects_.find(key);
  if (error != 0) {
    last_error_ = error;
  } else if (existing == objects_.end()) {
    last_error_ = ERROR_FILE_NOT_FOUND;
  } else if (existing->second.kind != kind) {
    last_error_ = ERROR_INVALID_HANDLE;
  } else if (!MayOpen(existing->second, access)) {
    last_error_ = ERROR_ACCESS_DENIED;
  } else {
    // The handle carries exactly the access asked for.
    handle = Issue(kind, existing->first, internal::MapGeneric(access, mapping));
    handles_[handle].inherit = inherit != FALSE;
  }
  return handle;
}

HANDLE Win32::CreateEventA(LPSECURITY_ATTRIBUTES attributes,
                           BOOL manual_reset, BOOL initial_state,
                           LPCSTR name) {
  Object* made;
  std::string sddl;
  HANDLE handle =
      CreateNamed("event", attributes, name, EVENT_ALL_ACCESS, &made, &sddl);
  if (made != NULL) {
    made->manual_reset = manual_reset != FALSE;
    made->signaled = initial_state != FALSE;
  }
  log_.push_back("CreateEventA(" + AttributesText(attributes, sddl) + ", " +
                 Bool(manual_reset) + ", " + Bool(initial_state) + ", " +
                 Quote(name) + ") = " + Label(handle));
  return handle;
}

HANDLE Win32::OpenEventA(DWORD access, BOOL inherit, LPCSTR name) {
  HANDLE handle = OpenNamed("event", access, inherit, name, kEventMapping);
  log_.push_back("OpenEventA(" + HexNumber(access) + ", " + Bool(inherit) +
                 ", " + Quote(name) + ") = " + Label(handle));
  return handle;
}

BOOL Win32::SetEvent(HANDLE event) {
  BOOL done = FALSE;
  OpenHandle* open = Find(event, "event");
  if (open == NULL) {
    last_error_ = ERROR_INVALID_HANDLE;
  } else if ((open->access & EVENT_MODIFY_STATE) == 0) {
    last_error_ = ERROR_ACCESS_DENIED;
  } else {
    objects_[open->object_name].signaled = true;
    done = TRUE;
  }
  log_.push_back("SetEvent(" + Label(event) + ") = " + Bool(done));
  return done;
}

// --- Jobs ------------------------------------------------------------------------

void Win32::SquatJob(const std::string& name, const std::string& sddl,
                     DWORD ended_processes) {
  const std::string key = KeyOf(name);
  Object& job = SquatNamed("job", key, sddl);
  job.job = ++jobs_made_;
  job.total_processes = ended_processes;
  job_keys_[job.job] = key;
}

bool Win32::HoldInProcess(int process_id, const std::string& name) {
  auto object = objects_.find(KeyOf(name));
  auto process = processes_.find(process_id);
  if (object == objects_.end() || process == processes_.end() ||
      !process->second.running)
    return false;
  ++object->second.references;
  process->second.held.push_back(object->first);
  return true;
}

std::string Win32::JobSecurityOf(const std::string& name) const {
  return NamedSecurityOf("job", name);
}

bool Win32::JobExists(const std::string& name) const {
  auto job = objects_.find(KeyOf(name));
  return job != objects_.end() && job->second.kind == "job";
}

bool Win32::InJob(int process_id, const std::string& name) const {
  auto job = objects_.find(KeyOf(name));
  auto process = processes_.find(process_id);
  if (job == objects_.end() || job->second.kind != "job" ||
      process == processes_.end())
    return false;
  for (int in : process->second.jobs) {
    if (in == job->second.job)
      return true;
  }
  return false;
}

bool Win32::InAnyJob(int process_id) const {
  auto process = processes_.find(process_id);
  return process != processes_.end() && !process->second.jobs.empty();
}

std::string Win32::JobKey(int job) const {
  auto key = job_keys_.find(job);
  return key == job_keys_.end() ? "" : key->second;
}

std::vector<int> Win32::JobChain(int job) const {
  std::vector<int> chain;
  for (int at = job; at != 0;) {
    chain.insert(chain.begin(), at);
    auto object = objects_.find(JobKey(at));
    at = object == objects_.end() ? 0 : object->second.parent_job;
  }
  return chain;
}

DWORD Win32::ActiveProcesses(int job) const {
  DWORD active = 0;
  for (const auto& process : processes_) {
    for (int in : process.second.jobs)
      active += process.second.running && in == job;
  }
  return active;
}

void Win32::JoinJobs(int process_id, const std::vector<int>& chain) {
  Process& process = processes_[process_id];
  for (int job : chain) {
    bool already = false;
    for (int in : process.jobs)
      already |= in == job;
    if (already)
      continue;
    Object& object = objects_[JobKey(job)];
    ++object.references;
    ++object.total_processes;
  }
  process.jobs = chain;
}

Win32::Object* Win32::JobFor(HANDLE job, DWORD access) {
  OpenHandle* open = Find(job, "job");
  if (open == NULL) {
    last_error_ = ERROR_INVALID_HANDLE;
    return NULL;
  }
  if ((open->access & access) != access) {
    last_error_ = ERROR_ACCESS_DENIED;
    return NULL;
  }
  return &objects_[open->object_name];
}

HANDLE Win32::CreateJobObjectA(LPSECURITY_ATTRIBUTES attributes,
                               LPCSTR name) {
  // An existing job: its security and the processes in it are its
  // maker's.
  Object* made;
  std::string sddl;
  HANDLE handle = CreateNamed("job", attributes, name, JOB_OBJECT_ALL_ACCESS,
                              &made, &sddl);
  if (made != NULL) {
    made->job = ++jobs_made_;
    job_keys_[made->job] = handles_[handle].object_name;
  }
  log_.push_back("CreateJobObjectA(" + AttributesText(attributes, sddl) +
                 ", " + Quote(name) + ") = " + Label(handle));
  return handle;
}

HANDLE Win32::OpenJobObjectA(DWORD access, BOOL inherit, LPCSTR name) {
  HANDLE handle = OpenNamed("job", access, inherit, name, kJobMapping);
  log_.push_back("OpenJobObjectA(" + HexNumber(access) + ", " +
                 Bool(inherit) + ", " + Quote(name) + ") = " + Label(handle));
  return handle;
}

BOOL Win32::AssignProcessToJobObject(HANDLE job, HANDLE process) {
  BOOL done = FALSE;
  Object* into = JobFor(job, JOB_OBJECT_ASSIGN_PROCESS);
  OpenHandle* open =
      process == INVALID_HANDLE_VALUE ? NULL : Find(process, "process");
  const int id = process == INVALID_HANDLE_VALUE ? process_id_
                 : open == NULL ? 0
                                : objects_[open->object_name].process_id;
  const Process* target =
      id == 0 || !processes_.count(id) ? NULL : &processes_[id];
  // The jobs the process would be in: a process in no job joins the job
  // and whatever it is nested in. One in jobs already (since Windows 8)
  // may join a job nested below its innermost one, or an empty job that
  // is nested in none, which then nests below its innermost one; any
  // other would take it out of a job it is in.
  std::vector<int> chain;
  bool nest = false;
  if (into == NULL) {
    // JobFor set the error.
  } else if (id == 0) {
    last_error_ = ERROR_INVALID_HANDLE;
  } else if (open != NULL && (open->access & (PROCESS_SET_QUOTA |
                                              PROCESS_TERMINATE)) !=
                                 (PROCESS_SET_QUOTA | PROCESS_TERMINATE)) {
    last_error_ = ERROR_ACCESS_DENIED;
  } else if (target == NULL || !target->running) {
    last_error_ = ERROR_ACCESS_DENIED;  // it has ended
  } else {
    chain = JobChain(into->job);
    bool already = false;
    bool below_innermost = target->jobs.empty();
    for (int in : target->jobs)
      already |= in == into->job;
    for (int above : chain)
      below_innermost |= !target->jobs.empty() && above == target->jobs.back();
    if (already) {
      last_error_ = ERROR_ACCESS_DENIED;
    } else if (below_innermost) {
      done = TRUE;
    } else if (into->parent_job == 0 && ActiveProcesses(into->job) == 0) {
      chain = target->jobs;
      chain.push_back(into->job);
      nest = true;
      done = TRUE;
    } else {
      last_error_ = ERROR_ACCESS_DENIED;
    }
  }
  if (nest) {
    // A nested job holds the one it is nested in.
    into->parent_job = target->jobs.back();
    ++objects_[JobKey(into->parent_job)].references;
  }
  if (done)
    JoinJobs(id, chain);
  log_.push_back("AssignProcessToJobObject(" + Label(job) + ", " +
                 Label(process) + ") = " + Bool(done));
  return done;
}

BOOL Win32::IsProcessInJob(HANDLE process, HANDLE job, PBOOL result) {
  BOOL done = FALSE;
  OpenHandle* open =
      process == INVALID_HANDLE_VALUE ? NULL : Find(process, "process");
  const int id = process == INVALID_HANDLE_VALUE ? process_id_
                 : open == NULL ? 0
                                : objects_[open->object_name].process_id;
  Object* in = job == NULL ? NULL : JobFor(job, JOB_OBJECT_QUERY);
  if (id == 0) {
    last_error_ = ERROR_INVALID_HANDLE;
  } else if (open != NULL &&
             (open->access & (PROCESS_QUERY_INFORMATION |
                              PROCESS_QUERY_LIMITED_INFORMATION)) == 0) {
    last_error_ = ERROR_ACCESS_DENIED;
  } else if (job != NULL && in == NULL) {
    // JobFor set the error.
  } else if (result == NULL) {
    last_error_ = ERROR_NOACCESS;
  } else {
    const std::vector<int>& jobs = processes_[id].jobs;
    *result = FALSE;
    for (int each : jobs)
      *result |= in == NULL || each == in->job;
    done = TRUE;
  }
  log_.push_back("IsProcessInJob(" + Label(process) + ", " + Label(job) +
                 ") = " +
                 (done ? (*result ? "in" : "not in") : std::string("FALSE")));
  return done;
}

BOOL Win32::QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS kind,
                                      LPVOID information, DWORD size,
                                      LPDWORD returned) {
  BOOL done = FALSE;
  Object* queried = NULL;
  if (kind != JobObjectBasicAccountingInformation) {
    // The only kind the fake keeps.
    last_error_ = ERROR_INVALID_PARAMETER;
  } else if (size < sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION)) {
    last_error_ = ERROR_BAD_LENGTH;
  } else if (job == NULL) {
    // Windows then reads the caller's own job: not part of the fake.
    last_error_ = ERROR_INVALID_HANDLE;
  } else if ((queried = JobFor(job, JOB_OBJECT_QUERY)) == NULL) {
    // JobFor set the error.
  } else if (information == NULL) {
    last_error_ = ERROR_NOACCESS;
  } else {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    accounting.TotalProcesses = queried->total_processes;
    accounting.ActiveProcesses = ActiveProcesses(queried->job);
    memcpy(information, &accounting, sizeof(accounting));
    if (returned != NULL)
      *returned = sizeof(accounting);
    done = TRUE;
  }
  log_.push_back("QueryInformationJobObject(" + Label(job) + ", " +
                 std::to_string(static_cast<int>(kind)) + ", " +
                 std::to_string(size) +
                 ") = " + Bool(done));
  return done;
}

BOOL Win32::DuplicateHandle(HANDLE source_process, HANDLE source,
                            HANDLE target_process, LPHANDLE target,
                            DWORD access, BOOL inherit, DWORD options) {
  BOOL done = FALSE;
  OpenHandle* open = Find(source, "");
  OpenHandle* process = target_process == INVALID_HANDLE_VALUE
                            ? NULL
                            : Find(target_process, "process");
  Process* into =
      process == NULL
          ? NULL
          : &processes_[objects_[process->object_name].process_id];
  static const char* const kKernelKinds[] = {
      "mutex", "event", "job", "process", "thread", "file", "token"};
  bool kernel = false;
  if (open != NULL && !open->object_name.empty()) {
    for (const char* kind : kKernelKinds)
      kernel |= objects_[open->object_name].kind == kind;
  }
  if (source_process != INVALID_HANDLE_VALUE || !kernel) {
    last_error_ = ERROR_INVALID_HANDLE;
  } else if (target_process != INVALID_HANDLE_VALUE && process == NULL) {
    last_error_ = ERROR_INVALID_HANDLE;
  } else if (process != NULL && (process->access & PROCESS_DUP_HANDLE) == 0) {
    last_error_ = ERROR_ACCESS_DENIED;
  } else if (into != NULL && !into->running) {
    last_error_ = ERROR_ACCESS_DENIED;  // that process has ended
  } else {
    const std::string object_name = open->object_name;
    const DWORD granted =
        (options & DUPLICATE_SAME_ACCESS) ? open->access : access;
    HANDLE duplicate;
    if (into == NULL) {
      duplicate = Issue(labels_[source].substr(
                            0, labels_[source].find_first_of("0123456789")),
                        object_name, granted);
      handles_[duplicate].inherit = inherit != FALSE;
    } else {
      // A handle in the other process: it keeps the object alive there,
      // and its value means nothing here.
      ++objects_[object_name].references;
      into->held.push_back(object_name);
      duplicate = reinterpret_cast<HANDLE>(next_handle_);
      next_handle_ += 4;
      labels_[duplicate] = "<handle in process " + std::to_string(into->id) +
                           ">";
    }
    if (target != NULL)
      *target = duplicate;
    if (options & DUPLICATE_CLOSE_SOURCE) {
      handles_.erase(source);
      Release(object_name);
    }
    done = TRUE;
  }
  log_.push_back("DuplicateHandle(" + Label(source_process) + ", " +
                 Label(source) + ", " + Label(target_process) + ", " +
                 HexNumber(access) + ", " + Bool(inherit) + ", " +
                 HexNumber(options) + ") = " + Bool(done));
  return done;
}

}  // namespace fake

extern "C" {

LPWSTR WINAPI GetEnvironmentStringsW(void) {
  return fake::Platform().GetEnvironmentStringsW();
}
BOOL WINAPI FreeEnvironmentStringsW(LPWSTR block) {
  return fake::Platform().FreeEnvironmentStringsW(block);
}
DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  return fake::Platform().GetEnvironmentVariableA(name, buffer, size);
}
BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  return fake::Platform().SetEnvironmentVariableA(name, value);
}
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes,
                           BOOL manual_reset, BOOL initial_state,
                           LPCSTR name) {
  return fake::Platform().CreateEventA(attributes, manual_reset,
                                       initial_state, name);
}
HANDLE WINAPI OpenEventA(DWORD access, BOOL inherit, LPCSTR name) {
  return fake::Platform().OpenEventA(access, inherit, name);
}
HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR name) {
  return fake::Platform().OpenMutexA(access, inherit, name);
}
BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  return fake::Platform().ReleaseMutex(mutex);
}
BOOL WINAPI ProcessIdToSessionId(DWORD process_id, DWORD* session) {
  return fake::Platform().ProcessIdToSessionId(process_id, session);
}
BOOL WINAPI WTSEnumerateSessionsA(HANDLE server, DWORD reserved, DWORD version,
                                  PWTS_SESSION_INFOA* sessions, DWORD* count) {
  return fake::Platform().WTSEnumerateSessionsA(server, reserved, version,
                                                sessions, count);
}
void WINAPI WTSFreeMemory(PVOID memory) {
  fake::Platform().WTSFreeMemory(memory);
}
BOOL WINAPI SetEvent(HANDLE event) { return fake::Platform().SetEvent(event); }
HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES attributes,
                               LPCSTR name) {
  return fake::Platform().CreateJobObjectA(attributes, name);
}
HANDLE WINAPI OpenJobObjectA(DWORD access, BOOL inherit, LPCSTR name) {
  return fake::Platform().OpenJobObjectA(access, inherit, name);
}
BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process) {
  return fake::Platform().AssignProcessToJobObject(job, process);
}
BOOL WINAPI IsProcessInJob(HANDLE process, HANDLE job, PBOOL result) {
  return fake::Platform().IsProcessInJob(process, job, result);
}
BOOL WINAPI QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS kind,
                                      LPVOID information, DWORD size,
                                      LPDWORD returned) {
  return fake::Platform().QueryInformationJobObject(job, kind, information,
                                                    size, returned);
}
BOOL WINAPI DuplicateHandle(HANDLE source_process, HANDLE source,
                            HANDLE target_process, LPHANDLE target,
                            DWORD access, BOOL inherit, DWORD options) {
  return fake::Platform().DuplicateHandle(source_process, source,
                                          target_process, target, access,
                                          inherit, options);
}

}  // extern "C"
