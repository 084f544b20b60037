// The installer's SHA-256, as the kit takes it. The installer is read
// through a handle that shuts out every other writer (and, should the path
// name a pipe, lets its server only identify the caller), so that the
// bytes hashed are the bytes that stay while the handle is held; the
// digest the application passed, from its update manifest, is read from
// its hex digits and compared with the file's.
#ifndef UPDATER_CALLER_DETAIL_DIGEST_H_
#define UPDATER_CALLER_DETAIL_DIGEST_H_

#include <windows.h>
#include <wincrypt.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <updater_caller/codes.h>
#include <updater_caller/detail/command_line.h>
#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/outcome.h>

namespace updater_caller {
namespace internal {

const DWORD kCopyChunk = 64 * 1024;

// Reads `source` to its end, hashing it with SHA-256 into `digest`
// (kDigestSize bytes), and writes what it reads to `copy` unless that is
// INVALID_HANDLE_VALUE. False if any read, write or hash step failed.
//
// Needs: `source` open for reading at its start, `copy` for writing.
// Leaves: both handles open and where the reads and writes left them; no
// provider, hash or buffer.
inline bool HashAndCopy(HANDLE source, HANDLE copy, unsigned char* digest) {
  HCRYPTPROV acquired;
  if (!CryptAcquireContextA(&acquired, /*szContainer=*/NULL,
                            /*szProvider=*/NULL, PROV_RSA_AES,
                            CRYPT_VERIFYCONTEXT))
    return false;
  const UniqueCryptProvider provider(acquired);
  HCRYPTHASH created;
  if (!CryptCreateHash(provider.Get(), CALG_SHA_256, /*hKey=*/0,
                       /*dwFlags=*/0, &created))
    return false;
  // Let go in the reverse order: the buffer, the hash, the provider.
  const UniqueCryptHash hash(created);
  const UniqueMemory<BYTE> buffer(static_cast<BYTE*>(malloc(kCopyChunk)));
  if (!buffer.Valid())
    return false;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(source, buffer.Get(), kCopyChunk, &read,
                  /*lpOverlapped=*/NULL))
      return false;
    if (read == 0) {
      DWORD size = kDigestSize;
      return CryptGetHashParam(hash.Get(), HP_HASHVAL, digest, &size, 0) &&
             size == kDigestSize;
    }
    if (!CryptHashData(hash.Get(), buffer.Get(), read, /*dwFlags=*/0))
      return false;
    DWORD written = 0;
    if (copy != INVALID_HANDLE_VALUE &&
        (!WriteFile(copy, buffer.Get(), read, &written,
                    /*lpOverlapped=*/NULL) ||
         written != read))
      return false;
  }
}

// Opens `path` to read it whole while nobody else may write, rename or
// delete it. Should `path` name a pipe, its server may only identify the
// caller, never act as it: an elevated helper opens paths a user named.
// INVALID_HANDLE_VALUE on failure.
inline HANDLE OpenShuttingOutWriters(const char* path) {
  return CreateFileA(path, GENERIC_READ, /*dwShareMode=*/FILE_SHARE_READ,
                     /*lpSecurityAttributes=*/NULL, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN | SECURITY_SQOS_PRESENT |
                         SECURITY_IDENTIFICATION,
                     /*hTemplateFile=*/NULL);
}

// Opens `installer` shutting out writers (OpenShuttingOutWriters) and
// compares the SHA-256 of what that handle reads with `given`. 0, with
// the handle in `*held`; else kHelperExitDigestMismatch or the error
// that kept it from being read, with nothing held.
//
// Needs: `*held` empty. Leaves: the handle in `*held` on success, else
// no handle open.
inline DWORD HoldCheckedInstaller(const char* installer,
                                  const unsigned char* given,
                                  UniqueFile* held) {
  UniqueFile file(OpenShuttingOutWriters(installer));
  if (!file.Valid())
    return LastErrorOr(ERROR_READ_FAULT);
  unsigned char digest[kDigestSize];
  if (!HashAndCopy(file.Get(), INVALID_HANDLE_VALUE, digest))
    return LastErrorOr(ERROR_READ_FAULT);
  if (memcmp(digest, given, kDigestSize) != 0)
    return kHelperExitDigestMismatch;
  held->Reset(file.Release());
  return 0;
}

// Reads the digest the application passed: null, or 64 hex digits in
// either case. `*digest` is null for none, else `bytes` filled. False for
// anything else.
inline bool ReadGivenDigest(const char* text, unsigned char* bytes,
                            const unsigned char** digest) {
  *digest = NULL;
  if (text == NULL)
    return true;
  for (size_t i = 0; i < kDigestSize; ++i) {
    int value = 0;
    for (size_t j = 0; j < 2; ++j) {
      const char c = text[2 * i + j];
      const int low =
          HexValue(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
      if (low < 0)
        return false;
      value = value * 16 + low;
    }
    bytes[i] = static_cast<unsigned char>(value);
  }
  if (text[2 * kDigestSize] != '\0')
    return false;
  *digest = bytes;
  return true;
}

// 0 if the installer at `installer_path` has the SHA-256 `given`, else
// kHelperExitDigestMismatch or the error that kept it from being read.
//
// Needs: nothing. Leaves: no handle open.
inline DWORD CompareDigest(const char* installer_path,
                           const unsigned char* given) {
  UniqueFile held;  // let go at once
  return HoldCheckedInstaller(installer_path, given, &held);
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_DIGEST_H_
