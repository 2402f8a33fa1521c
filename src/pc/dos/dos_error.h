#pragma once
// What the DOS error numbers mean, for the texts that tell a sysop about a fault.

#include <string>
#include <string_view>

namespace pc {

// The meaning of a DOS error number in a few words ("path not found"); "unknown error" for a
// number DOS does not define.
std::string_view DosErrorMeaning(int errorNumber);

// "DOS error 3 (path not found)".
std::string DosErrorText(int errorNumber);

}  // namespace pc
