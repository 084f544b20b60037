// The fixed product version of a program's version resource, read from the
// file itself (pe_image.h), so that a copy of an older installer of the
// same signer (or its uninstaller, or another of its products) never runs
// in an update's place: the helper requires the copy's version to be no
// older than the application's own.
#ifndef UPDATER_CALLER_DETAIL_VERSION_RESOURCE_H_
#define UPDATER_CALLER_DETAIL_VERSION_RESOURCE_H_

#include <windows.h>

#include <stddef.h>

#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/pe_image.h>

namespace updater_caller {
namespace internal {

const WORD kResourceTypeVersion = 16;
// The resource entries looked at, at most.
const WORD kMaxResourceEntries = 256;
// VS_VERSIONINFO: three WORDs, L"VS_VERSION_INFO" with its NUL, padding to
// 32 bits, then VS_FIXEDFILEINFO.
const DWORD kFixedInfoOffset = 40;
const DWORD kFixedInfoSize = 52;
const DWORD kFixedInfoSignature = 0xFEEF04BD;

// The entry of the resource directory at `directory` (a file offset; `root`
// that of the resource section's root) whose id is `id`, or with `id` 0
// the first entry; its OffsetToData, or 0 if there is none.
inline DWORD ResourceEntry(HANDLE file, DWORD directory, WORD id) {
  BYTE header[16];
  if (!ReadAt(file, directory, header, sizeof(header)))
    return 0;
  const DWORD named = Word(header + 12);
  const DWORD total = named + Word(header + 14);
  for (DWORD i = 0; i < total && i < kMaxResourceEntries; ++i) {
    BYTE entry[8];
    if (!ReadAt(file, directory + 16 + 8 * i, entry, sizeof(entry)))
      return 0;
    if (id == 0 || (i >= named && Dword(entry) == id))
      return Dword(entry + 4);
  }
  return 0;
}

// Fills `*version` with the product version (high word first) of the
// version resource of the PE file `file`, or sets `*has_version` false
// where it carries none. False if it cannot be read as a PE file.
//
// Needs: `file` open for reading; it reads at offsets, wherever the file
// position stands. Leaves: the handle open.
inline bool ReadProductVersionOf(HANDLE file, bool* has_version,
                                 unsigned long long* version) {
  *has_version = false;
  ImageLayout layout;
  const bool image = ReadImageLayout(file, &layout);
  const DWORD root = image && layout.resource_rva != 0
                         ? OffsetOfRva(file, layout, layout.resource_rva)
                         : 0;
  // Type, then name, then language: the first two are subdirectories (the
  // high bit), the last a data entry.
  DWORD next = root != 0 ? ResourceEntry(file, root, kResourceTypeVersion) : 0;
  for (int level = 0; level < 2 && next != 0; ++level) {
    next = (next & 0x80000000u) != 0
               ? ResourceEntry(file, root + (next & 0x7FFFFFFFu), 0)
               : 0;
  }
  BYTE data[16];
  BYTE info[kFixedInfoOffset + kFixedInfoSize];
  if (next != 0 && (next & 0x80000000u) == 0 &&
      ReadAt(file, root + next, data, sizeof(data)) &&
      Dword(data + 4) >= sizeof(info)) {
    const DWORD at = OffsetOfRva(file, layout, Dword(data));
    static const char kKey[] = "VS_VERSION_INFO";
    bool keyed = at != 0 && ReadAt(file, at, info, sizeof(info)) &&
                 Word(info + 2) >= kFixedInfoSize &&
                 Dword(info + kFixedInfoOffset) == kFixedInfoSignature;
    for (size_t i = 0; keyed && i < sizeof(kKey); ++i)
      keyed = Word(info + 6 + 2 * i) == static_cast<WORD>(kKey[i]);
    if (keyed) {
      *has_version = true;
      *version =
          (static_cast<unsigned long long>(Dword(info + kFixedInfoOffset + 16))
           << 32) |
          Dword(info + kFixedInfoOffset + 20);
    }
  }
  return image;
}

// ReadProductVersionOf for the PE file at `path`.
//
// Needs: nothing. Leaves: no handle open.
inline bool ReadProductVersion(const char* path, bool* has_version,
                               unsigned long long* version) {
  *has_version = false;
  const UniqueFile file(OpenImage(path));
  return file.Valid() && ReadProductVersionOf(file.Get(), has_version, version);
}

// True unless the application's exe carries a product version and the
// copy's is lower, or the copy carries none: an older installer of the
// same signer (or its uninstaller, or another of its products) does not
// run in an update's place.
//
// Needs: full paths; `copy` a file no unelevated program can change.
// Leaves: no handle open.
inline bool NoOlderThanApplication(const char* application, const char* copy) {
  bool application_has = false;
  bool copy_has = false;
  unsigned long long application_version = 0;
  unsigned long long copy_version = 0;
  ReadProductVersion(application, &application_has, &application_version);
  if (!application_has)
    return true;
  ReadProductVersion(copy, &copy_has, &copy_version);
  return copy_has && copy_version >= application_version;
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_VERSION_RESOURCE_H_
