#include "app/uCommon.h"

#include "platform/platform.h"

namespace VezaV {

std::u16string GetSpecialFolderPath(int folder) {
  return folder == CSIDL_LOCAL_APPDATA ? platform::LocalAppDataFolder() : std::u16string();
}

std::u16string CacheSuffix() {
  const std::u16string separator(1, platform::kPathSeparator);
  return separator + u"Varnok" + separator + u"Talvix" + separator + u"Cache";
}

std::u16string GetCachePath() {
  std::u16string path = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA) + CacheSuffix();
  // A directory that cannot be created is not an error here: the runtime
  // reports its own cache problems.
  platform::CreateDirectoryTree(path);
  return path;
}

}  // namespace VezaV
