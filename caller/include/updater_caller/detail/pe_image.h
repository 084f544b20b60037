// The layout of a program file (a PE image) as the helper reads it, in a
// copy no unelevated program can change: where the certificate table
// lies, where the resources and the sections are. The signature check
// (authenticode.h) and the version check (version_resource.h) read the
// file through it.
//
// Every read is bounded by what the file's own headers promise and checked
// against what was read: a malformed file is refused, never read past.
#ifndef UPDATER_CALLER_DETAIL_PE_IMAGE_H_
#define UPDATER_CALLER_DETAIL_PE_IMAGE_H_

#include <windows.h>

#include <string.h>

namespace updater_caller {
namespace internal {

// Larger than any certificate table a vendor's installer carries, and
// than any offset of the PE headers.
const DWORD kMaxCertificateTable = 1024 * 1024;
const DWORD kSecurityDirectory = 4;
const DWORD kResourceDirectory = 2;
// The sections looked at, at most.
const WORD kMaxSections = 96;

inline WORD Word(const BYTE* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}

inline DWORD Dword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

// Reads exactly `size` bytes at `offset` of `file`. False if fewer were
// there.
inline bool ReadAt(HANDLE file, DWORD offset, void* buffer, DWORD size) {
  OVERLAPPED at;
  memset(&at, 0, sizeof(at));
  at.Offset = offset;
  DWORD read = 0;
  return ReadFile(file, buffer, size, &read, &at) && read == size;
}

// Where a PE file keeps its certificate table and resources.
struct ImageLayout {
  DWORD certificate_offset;  // a file offset
  DWORD certificate_size;
  DWORD resource_rva;
  DWORD sections_offset;  // the section table's file offset
  WORD section_count;
};

// Reads the headers of the PE file `file`. False if it is not one.
inline bool ReadImageLayout(HANDLE file, ImageLayout* layout) {
  BYTE dos[64];
  if (!ReadAt(file, 0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z')
    return false;
  const DWORD pe = Dword(dos + 0x3C);
  BYTE headers[24 + 112 + 16 * 8];  // signature, file header, optional
  if (pe > kMaxCertificateTable || !ReadAt(file, pe, headers, 24 + 2) ||
      memcmp(headers, "PE\0\0", 4) != 0)
    return false;
  const WORD section_count = Word(headers + 6);
  const WORD optional_size = Word(headers + 20);
  const WORD magic = Word(headers + 24);
  // PE32 and PE32+ differ in where the data directories begin.
  const DWORD directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
  if (directories == 0 || optional_size < directories ||
      optional_size > sizeof(headers) - 24 ||
      !ReadAt(file, pe, headers, 24 + optional_size))
    return false;
  const BYTE* const optional = headers + 24;
  const DWORD count = Dword(optional + directories - 4);
  const DWORD room = (optional_size - directories) / 8;
  const DWORD usable = count < room ? count : room;
  layout->certificate_offset = layout->certificate_size = 0;
  layout->resource_rva = 0;
  if (usable > kSecurityDirectory) {
    layout->certificate_offset =
        Dword(optional + directories + 8 * kSecurityDirectory);
    layout->certificate_size =
        Dword(optional + directories + 8 * kSecurityDirectory + 4);
  }
  if (usable > kResourceDirectory)
    layout->resource_rva =
        Dword(optional + directories + 8 * kResourceDirectory);
  layout->sections_offset = pe + 24 + optional_size;
  layout->section_count =
      section_count < kMaxSections ? section_count : kMaxSections;
  return true;
}

// The PE file at `path`, opened to be read, or INVALID_HANDLE_VALUE.
inline HANDLE OpenImage(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ,
                     /*lpSecurityAttributes=*/NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/NULL);
}

// The file offset of `rva` in the sections of `file`, or 0 if no section
// holds it.
inline DWORD OffsetOfRva(HANDLE file, const ImageLayout& layout, DWORD rva) {
  for (WORD i = 0; i < layout.section_count; ++i) {
    BYTE section[40];
    if (!ReadAt(file, layout.sections_offset + 40u * i, section,
                sizeof(section)))
      return 0;
    const DWORD virtual_size = Dword(section + 8);
    const DWORD address = Dword(section + 12);
    const DWORD raw_size = Dword(section + 16);
    const DWORD raw = Dword(section + 20);
    const DWORD size = virtual_size > raw_size ? virtual_size : raw_size;
    if (rva >= address && rva - address < size)
      return raw + (rva - address);
  }
  return 0;
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_PE_IMAGE_H_
