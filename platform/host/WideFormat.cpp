#include "platform/host/WideFormat.h"

#include <cstdio>
#include <string_view>

namespace HostText {

std::string toUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string formatWide(const MCHAR* format, va_list args) {
  std::string out;
  std::u16string fmt = format ? format : u"";
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != u'%') {
      size_t j = fmt.find(u'%', i);
      out += toUtf8(fmt.substr(i, j == std::u16string::npos ? std::u16string::npos : j - i));
      if (j == std::u16string::npos) break;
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
      out += toUtf8(std::u16string(1, static_cast<char16_t>(va_arg(args, int))));
    } else if (std::u16string_view(u"diouxX").find(conv) != std::u16string_view::npos) {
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
    i = j;
  }
  return out;
}

std::u16string fromUtf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool valid = extra >= 0 && i + static_cast<size_t>(extra) < text.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; valid && k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((d >> 6) != 2) valid = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!valid) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace HostText
