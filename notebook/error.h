// Error record shared by every reader and writer of the core.
#pragma once

#include <string>

namespace tessary {

// Encrypted and WrongPassword are the two failures the open command branches on; ChangedOnDisk is a write that
// refused to replace a file someone else changed; everything else carries the failing step's own message, shown
// to the user at {ex}.
enum class ErrorKind
{
    Encrypted,
    WrongPassword,
    ChangedOnDisk,
    Other
};

struct Error
{
    ErrorKind kind = ErrorKind::Other;
    std::string message;
};

inline Error other_error(std::string message)
{
    return Error{ErrorKind::Other, std::move(message)};
}

} // namespace tessary
