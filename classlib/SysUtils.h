// Exceptions of the class library. Messages are 8-bit texts, bytes unchanged.
#pragma once

#include <exception>
#include <string>

#include "platform/Export.h"
#include "platform/Win32.h"

class COMM32_API Exception : public std::exception {
  public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

  private:
    std::string FMessage;
};

// The text-file layer's failure: ErrorCode is the system's error number of
// the file operation that failed, or 103 when the file is not open.
class COMM32_API EInOutError : public Exception {
  public:
    explicit EInOutError(int code);
    int ErrorCode;
};

// The message of an input/output error number ("File not found", ...).
COMM32_API std::string InOutErrorMessage(int code);

// The system's English text of an error code (as GetLastError gives them),
// without the line break and full stop it ends in: "Access is denied". Empty
// when the system has no text for the code.
COMM32_API std::string SysErrorMessage(DWORD code);
