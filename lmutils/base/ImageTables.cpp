/*
 * One function-local static holds the exponent scales, the digest attribute names and the EXR
 * set-up lock, and the getters hand out pointers or references into it. A namespace-scope
 * reference forces its construction during static initialisation, so the environment variable is
 * read once and later changes to it go unseen.
 */
#include "lmutils/base/ImageTables.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lmutils/base/CriticalSection.h"

namespace LmUtils {

namespace {

constexpr int kRgbeExponentCount = 256;
constexpr int kRgbeExponentBias = 136;

struct ImageStatics {
  ImageStatics() {
    rgbeExponents[0] = 0;
    // Entry 0 stays out of the formula because exponent 0 means black. For e = 129 the scale is
    // 2^-7, so a mantissa byte of 128 gives 1.0.
    for (int e = 1; e < kRgbeExponentCount; ++e)
      rgbeExponents[e] = float(std::ldexp(1.0, e - kRgbeExponentBias));
    splitExrDigestAttributes(getenv("LUMO_EXR_HASH_ATTRIBUTES"), exrDigestAttributes);
  }

  float rgbeExponents[kRgbeExponentCount];
  Table<CharString> exrDigestAttributes;
  SpinCriticalSection exrSetupLock;
};

// Made among the static initialisers (or by an earlier user among them) and destroyed at program end.
ImageStatics& imageStatics() {
  static ImageStatics instance;
  return instance;
}

[[maybe_unused]] const ImageStatics& imageStaticsBuiltAtLoad = imageStatics();

}  // namespace

const float* getRgbeExponentTable() {
  return imageStatics().rgbeExponents;
}

const Table<CharString>& getExrDigestAttributes() {
  return imageStatics().exrDigestAttributes;
}

CRITICAL_SECTION* getExrSetupLock() {
  return &imageStatics().exrSetupLock.cs;
}

void splitExrDigestAttributes(const char* value, Table<CharString>& out) {
  out.freeMem();
  if (value == nullptr) return;
  for (const char* part = value; *part != '\0';) {
    const char* end = strchr(part, ';');
    const size_t length = end != nullptr ? size_t(end - part) : strlen(part);
    // A part for which the table cannot grow is left out and the scan goes on. "a;;b" gives "a"
    // and "b".
    if (length > 0 && out.setCount(out.count + 1, false)) out[out.count - 1].assign(part, int(length));
    if (end == nullptr) break;
    part = end + 1;
  }
}

}  // namespace LmUtils
