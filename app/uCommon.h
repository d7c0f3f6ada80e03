// The per-user cache directory of the client.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: the shell headers depend on it.
#include <shlobj.h>  // CSIDL_LOCAL_APPDATA
#endif

namespace VezaV {

#if !defined(_WIN32)
// The shell's special folder for the current user's local application data,
// numbered as the Windows shell numbers it.
inline constexpr int CSIDL_LOCAL_APPDATA = 28;  // NOLINT(readability-identifier-naming)
#endif

// The file-system path of a special folder of the current user, without a
// trailing separator; empty when it cannot be found. Only the local
// application-data folder is known on every platform.
std::u16string GetSpecialFolderPath(int folder);

// The local application-data folder followed by the client's cache suffix;
// the directory is created, with its missing parents, before returning.
std::u16string GetCachePath();

// The fixed suffix of the cache directory on this platform.
std::u16string CacheSuffix();

}  // namespace VezaV
