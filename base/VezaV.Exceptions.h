// The application's exception types, apart so that every module can raise
// them without depending on the application object.
#pragma once

#include <exception>
#include <string>

#include "base/os_error.h"

namespace VezaV {

// Failures inside the application object; the message is the system's exact
// text.
class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);
  const std::u16string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessageUtf8.c_str(); }

 private:
  std::u16string FMessage;
  std::string FMessageUtf8;
};

class ECefException : public Exception {
 public:
  using Exception::Exception;
};

// The operating system's error: its code and "System Error.  Code: %d.\r\n%s".
class EOSError : public Exception {
 public:
  explicit EOSError(const base::OsError& error);
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

}  // namespace VezaV
