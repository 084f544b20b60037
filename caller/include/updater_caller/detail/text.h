// Text and paths as the kit handles them: strings joined, paths split into
// folder and name, bytes as hex digits, and UTF-16 and the ANSI code pages
// converted only where the result is exact. The updater reads its command
// line in the system's ANSI code page, so a path goes to it only in a
// form it reads exactly as this process wrote it (AnsiForm), and two paths
// are compared as the file system compares them, never by their ANSI
// forms (SamePath). Each is small and says what it leaves open; none holds
// state.
#ifndef UPDATER_CALLER_DETAIL_TEXT_H_
#define UPDATER_CALLER_DETAIL_TEXT_H_

#include <windows.h>
#include <winreg.h>

#include <stddef.h>
#include <string.h>
#include <wchar.h>

namespace updater_caller {
namespace internal {

// Joins `first`, `second` and `third` into `out` (`size` bytes); `first`
// may be `out` itself. Returns false, with `out` empty, if they do not
// fit.
inline bool Join(char* out, size_t size, const char* first, const char* second,
                 const char* third = "") {
  const size_t a = strlen(first);
  const size_t b = strlen(second);
  const size_t c = strlen(third);
  if (a + b + c >= size) {
    if (size > 0)
      out[0] = '\0';
    return false;
  }
  memmove(out, first, a);
  memcpy(out + a, second, b);
  memcpy(out + a + b, third, c + 1);
  return true;
}

// Where the last path component of `path` (ANSI or UTF-16) begins (after
// the last '\' or '/'), or `path` itself when it has no folder.
template <typename Char>
const Char* FileNameOf(const Char* path) {
  const Char* name = path;
  for (const Char* p = path; *p != 0; ++p) {
    if (*p == '\\' || *p == '/')
      name = p + 1;
  }
  return name;
}

// Writes the folder of `path`, with its trailing backslash, into `folder`
// (MAX_PATH bytes). False if `path` names no folder or it does not fit.
inline bool FolderOf(const char* path, char* folder) {
  const size_t length = static_cast<size_t>(FileNameOf(path) - path);
  if (length == 0 || length >= MAX_PATH)
    return false;
  memcpy(folder, path, length);
  folder[length] = '\0';
  return true;
}

// Writes `count` bytes as 2 * `count` lowercase hex digits and a NUL.
inline void HexDigits(const unsigned char* bytes, size_t count, char* text) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  text[2 * count] = '\0';
}

// Converts `text` to `code_page` into `out` (`size` bytes), if every
// character has a form of its own there: no best fit ("\u0100" is not
// "A"), no default character ("?"). UTF-8 has a form for every character,
// and the platform takes neither flag for it.
inline bool ConvertsExactly(UINT code_page, const wchar_t* text, char* out,
                            int size) {
  BOOL used_default = FALSE;
  const bool utf8 = code_page == CP_UTF8;
  const int written = WideCharToMultiByte(
      code_page, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, text,
      /*cchWideChar=*/-1, out, size, /*lpDefaultChar=*/NULL,
      utf8 ? NULL : &used_default);
  return written > 0 && !used_default;
}

// The code page the updater reads its command line in: the system's ANSI
// code page, since it has no manifest to choose another. This process's
// own may differ (an application's manifest may choose UTF-8, or since
// Windows 11 any code page), and a text exact in one could reach the
// updater as a best-fit look-alike ("\uFF3C" as "\\"). 0 when it cannot
// be read.
inline UINT UpdaterCodePage() {
  wchar_t text[16];
  DWORD size = sizeof(text);
  if (RegGetValueW(HKEY_LOCAL_MACHINE,
                   L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", L"ACP",
                   RRF_RT_REG_SZ, /*pdwType=*/NULL, text,
                   &size) != ERROR_SUCCESS)
    return 0;
  UINT code_page = 0;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    if (*p < L'0' || *p > L'9' || code_page > 100000)
      return 0;
    code_page = code_page * 10 + static_cast<UINT>(*p - L'0');
  }
  return code_page;
}

// True if `text` is ASCII, which every ANSI code page holds as it is.
inline bool IsAscii(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80)
      return false;
  }
  return true;
}

// Converts `text` (at most MAX_PATH characters) to this process's ANSI
// code page into `ansi` (`size` bytes), if it is exact there, for the
// kit's own ANSI calls, and exact in the updater's code page too. Where
// that cannot be read, only ASCII.
inline bool ConvertsToAnsi(const wchar_t* text, char* ansi, int size) {
  if (!ConvertsExactly(GetACP(), text, ansi, size))
    return false;
  if (IsAscii(ansi))
    return true;
  const UINT updater = UpdaterCodePage();
  char scratch[4 * MAX_PATH];
  return updater != 0 && ConvertsExactly(updater, text, scratch,
                                         static_cast<int>(sizeof(scratch)));
}

// The form of the UTF-16 `path` the updater and the kit's ANSI calls can
// read, into `ansi` (MAX_PATH bytes): the path itself when it converts
// (ConvertsToAnsi), else its short (8.3) form when that does. The updater
// reads its command line in the ANSI code page: a path with a character
// outside it would reach it with a "?" in its place. 0, or
// ERROR_NO_UNICODE_TRANSLATION when neither converts (the file does not
// exist, or its volume keeps no short names), or ERROR_FILENAME_EXCED_RANGE
// for a path of MAX_PATH characters or more.
inline DWORD AnsiForm(const wchar_t* path, char* ansi) {
  if (wcslen(path) >= MAX_PATH)
    return ERROR_FILENAME_EXCED_RANGE;
  if (ConvertsToAnsi(path, ansi, MAX_PATH))
    return 0;
  wchar_t short_form[MAX_PATH];
  const DWORD length = GetShortPathNameW(path, short_form, MAX_PATH);
  if (length > 0 && length < MAX_PATH &&
      ConvertsToAnsi(short_form, ansi, MAX_PATH))
    return 0;
  ansi[0] = '\0';
  return ERROR_NO_UNICODE_TRANSLATION;
}

// The UTF-16 path the ANSI `path` names, into `wide` (MAX_PATH
// characters), its short components expanded where the file exists: the
// name the file system gives it, and the one a program started by it
// sees as its own. False if it does not fit.
inline bool LongWidePath(const char* path, wchar_t* wide) {
  if (MultiByteToWideChar(CP_ACP, /*dwFlags=*/0, path, /*cbMultiByte=*/-1, wide,
                          MAX_PATH) <= 0)
    return false;
  wchar_t long_form[MAX_PATH];
  const DWORD length = GetLongPathNameW(wide, long_form, MAX_PATH);
  if (length > 0 && length < MAX_PATH)
    memcpy(wide, long_form, (length + 1) * sizeof(wchar_t));
  return true;
}

// True if the paths `a` and `b` name the same file: compared as UTF-16,
// short components expanded, case folded as the file system folds it.
// Their ANSI forms cannot tell: one may be short and the other long, and
// the ANSI calls put a "?" for each character without an ANSI form.
inline bool SamePath(const char* a, const char* b) {
  wchar_t first[MAX_PATH];
  wchar_t second[MAX_PATH];
  return LongWidePath(a, first) && LongWidePath(b, second) &&
         CompareStringOrdinal(first, /*cchCount1=*/-1, second,
                              /*cchCount2=*/-1,
                              /*bIgnoreCase=*/TRUE) == CSTR_EQUAL;
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_TEXT_H_
