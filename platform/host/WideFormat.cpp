/*
 * Converts text between UTF-16 and UTF-8 and expands a wide printf format into UTF-8. formatWide
 * sends literal stretches through toUtf8 and rebuilds conversions as narrow specifications for
 * snprintf. Both converters ask for the needed size first, then fill a string of that size; no
 * state is kept between calls.
 */
#include "platform/host/WideFormat.h"

#include <cstdio>
#include <string_view>

#include "platform/win32/StringApi.h"

namespace HostText {

// The host sits on the system's own converters; invalid sequences become U+FFFD there.
std::string toUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  std::string out(
      static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr)),
      '\0');
  if (!out.empty())
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), static_cast<int>(out.size()), nullptr,
                        nullptr);
  return out;
}

// A null format counts as empty text. Arguments are taken in the order of the conversions, so each
// conversion must match the type the caller passed.
std::string formatWide(const MCHAR* format, va_list args) {
  std::string out;
  std::u16string fmt = format ? format : u"";
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != u'%') {
      size_t j = fmt.find(u'%', i);
      out += toUtf8(fmt.substr(i, j == std::u16string::npos ? std::u16string::npos : j - i));
      if (j == std::u16string::npos) break;
      // Steps back one because the loop adds one: in "ab%d" the percent sign is at 2, i becomes 1,
      // and the next pass starts at 2.
      i = j - 1;
      continue;
    }
    size_t j = i + 1;
    std::string spec = "%";
    while (j < fmt.size() &&
           std::u16string_view(u"-+ #0123456789.*").find(fmt[j]) != std::u16string_view::npos)
      spec.push_back(static_cast<char>(fmt[j++]));
    std::string length;
    while (j < fmt.size() && std::u16string_view(u"hlLzjt").find(fmt[j]) != std::u16string_view::npos)
      length.push_back(static_cast<char>(fmt[j++]));
    // A format that ends inside a conversion stops here: "50%" gives "50".
    if (j >= fmt.size()) break;
    char16_t conv = fmt[j];
    char buffer[512];
    if (conv == u'%') {
      out.push_back('%');
    } else if (conv == u's' || conv == u'S') {
      const MCHAR* text = va_arg(args, const MCHAR*);
      std::string value = toUtf8(text ? text : u"(null)");
      std::snprintf(buffer, sizeof buffer, (spec + "s").c_str(), value.c_str());
      out += buffer;
    } else if (conv == u'c') {
      // A character passed through a variable argument list arrives promoted to int.
      out += toUtf8(std::u16string(1, static_cast<char16_t>(va_arg(args, int))));
    } else if (std::u16string_view(u"diouxX").find(conv) != std::u16string_view::npos) {
      // Integers are widened to long long, so one length fits all of them: "%05d" becomes
      // "%05lld", and 42 prints as 00042.
      std::string f = spec + "ll" + static_cast<char>(conv);
      bool isLong = length == "l" || length == "ll" || length == "z" || length == "j" || length == "t";
      if (conv == u'd' || conv == u'i') {
        long long v = isLong ? va_arg(args, long long) : va_arg(args, int);
        std::snprintf(buffer, sizeof buffer, f.c_str(), v);
      } else {
        unsigned long long v = isLong ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
        std::snprintf(buffer, sizeof buffer, f.c_str(), v);
      }
      out += buffer;
    } else if (std::u16string_view(u"fFeEgGaA").find(conv) != std::u16string_view::npos) {
      std::snprintf(buffer, sizeof buffer, (spec + static_cast<char>(conv)).c_str(), va_arg(args, double));
      out += buffer;
    } else if (conv == u'p') {
      std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
      out += buffer;
    }
    // Moves to the conversion letter, which the loop then steps past. A letter that no branch
    // handles prints nothing and takes no argument.
    i = j;
  }
  return out;
}

std::u16string fromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  std::u16string out(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0)),
                     u'\0');
  if (!out.empty())
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), static_cast<int>(out.size()));
  return out;
}

}  // namespace HostText
