// Whether a copy of the installer is signed like the application: a valid
// Authenticode signature by a signer of the same name under the same root,
// and nothing in its certificate table beyond that one signature.
//
// The trust calls come from wintrust.dll and crypt32.dll, loaded from the
// system folder only when they are needed, never imported (TrustCalls).
//
// WinVerifyTrust passes a signed file with bytes appended inside its
// certificate table, since the signature cannot cover the table that holds
// it; Windows refuses them only where EnableCertPaddingCheck is set, which
// it is not by default. So the kit itself requires what that setting does:
// one WIN_CERTIFICATE whose PKCS#7 blob runs to its end, then nothing but
// zeros to the next multiple of 8 bytes, and nothing after it in the
// table (HasOnlyItsSignature).
#ifndef UPDATER_CALLER_DETAIL_AUTHENTICODE_H_
#define UPDATER_CALLER_DETAIL_AUTHENTICODE_H_

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdlib.h>
#include <string.h>

#include <updater_caller/detail/handles.h>
#include <updater_caller/detail/pe_image.h>
#include <updater_caller/detail/system.h>

namespace updater_caller {
namespace internal {

const DWORD kWinCertificateHeader = 8;
const WORD kWinCertRevision2 = 0x0200;
const WORD kWinCertTypePkcsSignedData = 0x0002;

// True if the certificate table of the PE file at `path` holds exactly one
// signature and nothing beyond its zero padding (see above).
//
// Needs: a file no unelevated program can change. Leaves: no handle open.
inline bool HasOnlyItsSignature(const char* path) {
  const UniqueFile held_file(OpenImage(path));
  if (!held_file.Valid())
    return false;
  const HANDLE file = held_file.Get();
  ImageLayout layout;
  if (!ReadImageLayout(file, &layout) ||
      layout.certificate_size <= kWinCertificateHeader + 4 ||
      layout.certificate_size > kMaxCertificateTable ||
      layout.certificate_size % 8 != 0)
    return false;
  // Freed before the file is closed.
  const UniqueMemory<BYTE> held_table(
      static_cast<BYTE*>(malloc(layout.certificate_size)));
  const BYTE* const table = held_table.Get();
  bool clean = false;
  if (table != NULL && ReadAt(file, layout.certificate_offset, held_table.Get(),
                              layout.certificate_size)) {
    const DWORD length = Dword(table);
    const BYTE* const blob = table + kWinCertificateHeader;
    // The blob's own DER length: a SEQUENCE with a definite length of at
    // most four length bytes.
    DWORD blob_size = 0;
    if (blob[0] == 0x30 && blob[1] < 0x80) {
      blob_size = 2 + blob[1];
    } else if (blob[0] == 0x30 && blob[1] > 0x80 && blob[1] <= 0x84) {
      const DWORD bytes = blob[1] - 0x80u;
      DWORD content = 0;
      for (DWORD i = 0; i < bytes; ++i)
        content = (content << 8) | blob[2 + i];
      blob_size = content <= kMaxCertificateTable ? 2 + bytes + content : 0;
    }
    const DWORD used = kWinCertificateHeader + blob_size;
    const DWORD padded = (used + 7) / 8 * 8;
    clean = blob_size != 0 && padded == layout.certificate_size &&
            (length == used || length == padded) &&
            Word(table + 4) == kWinCertRevision2 &&
            Word(table + 6) == kWinCertTypePkcsSignedData;
    for (DWORD i = used; clean && i < layout.certificate_size; ++i)
      clean = table[i] == 0;
  }
  return clean;
}

// The trust calls, from wintrust.dll and crypt32.dll loaded from the
// system folder only when they are needed. Neither DLL is one Windows
// always takes from the system folder (a known DLL), so importing them
// would let a copy of the signed application, started elsewhere with
// "runas", load a planted wintrust.dll or crypt32.dll elevated under the
// vendor's name on the prompt.
struct TrustCalls {
  // Unloaded in the reverse order: wintrust, then crypt32.
  UniqueLibrary crypt32;
  UniqueLibrary wintrust;
  LONG(WINAPI* verify)(HWND, GUID*, LPVOID);
  CRYPT_PROVIDER_DATA*(WINAPI* provider_data)(HANDLE);
  CRYPT_PROVIDER_SGNR*(WINAPI* signer)(CRYPT_PROVIDER_DATA*, DWORD, BOOL,
                                       DWORD);
  BOOL(WINAPI* same_name)(DWORD, PCERT_NAME_BLOB, PCERT_NAME_BLOB);
};

// Loads the trust calls into `calls`. False if any is missing.
//
// Needs: nothing. Leaves: the two modules loaded in `calls`, which
// unloads them, whatever the result.
inline bool LoadTrustCalls(TrustCalls* calls) {
  calls->wintrust.Reset(LoadLibraryExA("wintrust.dll", /*hFile=*/NULL,
                                       LOAD_LIBRARY_SEARCH_SYSTEM32));
  calls->crypt32.Reset(LoadLibraryExA("crypt32.dll", /*hFile=*/NULL,
                                      LOAD_LIBRARY_SEARCH_SYSTEM32));
  const HMODULE wintrust = calls->wintrust.Get();
  const bool verify = Find(wintrust, "WinVerifyTrust", &calls->verify);
  const bool provider_data =
      Find(wintrust, "WTHelperProvDataFromStateData", &calls->provider_data);
  const bool signer =
      Find(wintrust, "WTHelperGetProvSignerFromChain", &calls->signer);
  const bool same_name = Find(calls->crypt32.Get(),
                              "CertCompareCertificateName", &calls->same_name);
  return verify && provider_data && signer && same_name;
}

// Verifies the Authenticode signature of the file at `path`, leaving the
// verification's state open in `data` (which points at `file`) for
// SignerOf; the caller ends it with EndVerification whatever the result.
// Returns WinVerifyTrust's answer: 0 for a valid signature,
// TRUST_E_NOSIGNATURE for none.
inline LONG BeginVerification(const TrustCalls& calls, const char* path,
                              WINTRUST_FILE_INFO* file, WINTRUST_DATA* data,
                              wchar_t* wide_path) {
  memset(file, 0, sizeof(*file));
  memset(data, 0, sizeof(*data));
  // The trust API takes wide paths only.
  if (MultiByteToWideChar(CP_ACP, /*dwFlags=*/0, path, /*cbMultiByte=*/-1,
                          wide_path, MAX_PATH) == 0)
    return TRUST_E_SUBJECT_FORM_UNKNOWN;  // no state to end
  file->cbStruct = sizeof(*file);
  file->pcwszFilePath = wide_path;
  data->cbStruct = sizeof(*data);
  data->dwUIChoice = WTD_UI_NONE;
  // No revocation checking at all: an elevated helper goes on no network
  // errand, and a list found only in a cache would make the answer
  // depend on what the machine fetched before. A revoked certificate
  // still passes.
  data->fdwRevocationChecks = WTD_REVOKE_NONE;
  data->dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  data->dwUnionChoice = WTD_CHOICE_FILE;
  data->pFile = file;
  data->dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  return calls.verify(/*hwnd=*/static_cast<HWND>(INVALID_HANDLE_VALUE), &action,
                      data);
}

// Ends what BeginVerification began, if it got as far as WinVerifyTrust.
inline void EndVerification(const TrustCalls& calls, WINTRUST_DATA* data) {
  if (data->dwStateAction != WTD_STATEACTION_VERIFY)
    return;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  data->dwStateAction = WTD_STATEACTION_CLOSE;
  calls.verify(/*hwnd=*/static_cast<HWND>(INVALID_HANDLE_VALUE), &action, data);
}

// The signer's certificate and the root its chain ends in, from a
// verification that succeeded. False if the state holds no such chain.
inline bool SignerOf(const TrustCalls& calls, WINTRUST_DATA* data,
                     PCCERT_CONTEXT* leaf, PCCERT_CONTEXT* root) {
  CRYPT_PROVIDER_DATA* provider = calls.provider_data(data->hWVTStateData);
  if (provider == NULL)
    return false;
  CRYPT_PROVIDER_SGNR* signer =
      calls.signer(provider, /*idxSigner=*/0, /*fCounterSigner=*/FALSE,
                   /*idxCounterSigner=*/0);
  if (signer == NULL || signer->csCertChain == 0 ||
      signer->pasCertChain == NULL)
    return false;
  *leaf = signer->pasCertChain[0].pCert;
  *root = signer->pasCertChain[signer->csCertChain - 1].pCert;
  return *leaf != NULL && *root != NULL;
}

inline bool SameCertificateBytes(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// True if the installer copy at `copy` may run for the application at
// `application`: the application's exe is unsigned, or the copy carries a
// valid signature whose signer has the same subject name as the
// application's and whose chain ends in the very same root. A certificate
// authority vouched for that name twice, so a renewed certificate passes;
// a look-alike name under another authority does not. Nor does a copy
// whose certificate table holds more than its one signature
// (HasOnlyItsSignature). A signed application whose own signature does not
// verify passes nothing, and nothing passes where the trust calls cannot
// be loaded.
//
// Needs: full paths. Leaves: both verifications' state closed, the trust
// DLLs unloaded.
inline bool SignedLikeApplication(const char* application, const char* copy) {
  TrustCalls calls{};  // no module and no call until loaded
  if (!LoadTrustCalls(&calls))
    return false;
  WINTRUST_FILE_INFO application_file;
  WINTRUST_DATA application_data;
  wchar_t application_wide[MAX_PATH];
  const LONG application_status =
      BeginVerification(calls, application, &application_file,
                        &application_data, application_wide);
  bool allowed = application_status == TRUST_E_NOSIGNATURE;
  PCCERT_CONTEXT application_leaf = NULL;
  PCCERT_CONTEXT application_root = NULL;
  if (application_status == 0 &&
      SignerOf(calls, &application_data, &application_leaf,
               &application_root)) {
    WINTRUST_FILE_INFO copy_file;
    WINTRUST_DATA copy_data;
    wchar_t copy_wide[MAX_PATH];
    PCCERT_CONTEXT copy_leaf = NULL;
    PCCERT_CONTEXT copy_root = NULL;
    if (BeginVerification(calls, copy, &copy_file, &copy_data, copy_wide) ==
            0 &&
        SignerOf(calls, &copy_data, &copy_leaf, &copy_root)) {
      allowed = calls.same_name(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                &application_leaf->pCertInfo->Subject,
                                &copy_leaf->pCertInfo->Subject) &&
                SameCertificateBytes(application_root, copy_root) &&
                HasOnlyItsSignature(copy);
    }
    EndVerification(calls, &copy_data);
  }
  EndVerification(calls, &application_data);
  return allowed;
}

}  // namespace internal
}  // namespace updater_caller

#endif  // UPDATER_CALLER_DETAIL_AUTHENTICODE_H_
