#include "base/VezaV.Exceptions.h"

#include <utility>

#include "base/utf.h"

namespace VezaV {

namespace {

std::u16string OsErrorMessage(const base::OsError& error) {
  if (error.Code == 0) return u"A call to an OS function failed";
  // The system's text is appended, never used as a format.
  return u"System Error.  Code: " + utf::Decimal(error.Code) + u".\r\n" + error.Text;
}

}  // namespace

Exception::Exception(std::u16string message)
    : FMessage(std::move(message)), FMessageUtf8(utf::ToUtf8(FMessage)) {}

EOSError::EOSError(const base::OsError& error)
    : Exception(OsErrorMessage(error)), FErrorCode(error.Code) {}

}  // namespace VezaV
