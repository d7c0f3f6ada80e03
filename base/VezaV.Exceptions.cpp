#include "base/VezaV.Exceptions.h"

#include <utility>

#include "base/utf.h"

namespace VezaV {

namespace {

std::u16string OsErrorMessage(const base::OsError& error) {
  if (error.code == 0) return u"A call to an OS function failed";
  // The system's text is appended, never used as a format.
  return u"System Error.  Code: " + utf::Decimal(error.code) + u".\r\n" + error.text;
}

}  // namespace

Exception::Exception(std::u16string message)
    : FMessage(std::move(message)), FMessageUtf8(utf::ToUtf8(FMessage)) {}

EOSError::EOSError(const base::OsError& error)
    : Exception(OsErrorMessage(error)), FErrorCode(error.code) {}

}  // namespace VezaV
