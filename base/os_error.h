// An operating-system error as plain data. It lives below the platform layer,
// which fills it, so that the exception types can take it without depending
// on the platform.
#pragma once

#include <string>

namespace base {

// Its code (0 when the system reported none) and the system's own text for
// it.
struct OsError {
  int Code = 0;
  std::u16string Text;
};

}  // namespace base
