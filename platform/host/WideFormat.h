// Text helpers of the host stand-in: UTF-16 to UTF-8 (unpaired surrogates become U+FFFD), and the host's wide
// printf formatting (%s and %c take wide text; the other conversions are the C library's), shared by the
// system log and the script layer's character streams.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/host/MaxTypes.h"

namespace HostText {

std::string toUtf8(const std::u16string& text);
std::u16string fromUtf8(const std::string& text);
// The formatted text as UTF-8.
std::string formatWide(const MCHAR* format, va_list args);

}  // namespace HostText
