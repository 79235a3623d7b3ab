/*
 * Builds the PRT reader's parameter block during static initialization and makes the reader
 * objects that carry it. The block description is filled once, as the library loads. Each
 * PRTReader then gets its own block through the descriptor in its constructor, so Create only has
 * to allocate.
 */
#include "max/descriptors/PRTReaderObject.h"

#include <new>

#include "max/descriptors/HelperDescriptors.h"

namespace {

constexpr int kPRTReaderDialog = 1441;

ParamBlockDesc2 prtReaderBlock(kPRTReaderBlockId, u"prtobj desc", 0, getPRTReaderDesc(),
                               P_AUTO_CONSTRUCT | P_AUTO_UI, 0);

// Initialized after prtReaderBlock, which stands above it in the same unit, so the lambda fills a
// block that is already constructed. The bool exists only to run it.
[[maybe_unused]] const bool readerBlockBuilt = [] {
  ParamBlockDesc2& pbd = prtReaderBlock;
  pbd.AddMap(0, kPRTReaderDialog);
  // The reader reloads its sequence on every change of the three paths.
  pbd.AddParam(prt_filesrc, u"filesrc", TYPE_FILENAME)
      .Default(u"")
      .FileTypes(kPRTFileFilter)
      .Accessor(&CBaseComponent::sharedNRC());
  pbd.AddParam(prt_usetm, u"usetm", TYPE_BOOL).Default(true).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(prt_prvlimit, u"prvlimit", TYPE_INT).Default(100).Range(0, 2000000).Ui(0, TYPE_SPINNER);
  pbd.AddParam(prt_iconsize, u"iconsize", TYPE_FLOAT);
  pbd.AddParam(prt_velmult, u"velmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 10000000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Motion Blur Multiplier");
  pbd.AddParam(prt_exportmode, u"exportmode", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(prt_prtpath, u"prtpath", TYPE_STRING)
      .Default(u"")
      .Ui(0, TYPE_EDITBOX)
      .Accessor(&CBaseComponent::sharedNRC());
  pbd.AddParam(prt_prtpathraw, u"prtpathraw", TYPE_STRING)
      .Default(u"")
      .Accessor(&CBaseComponent::sharedNRC());
  return true;
}();

}  // namespace

PRTReader::PRTReader() {
  getPRTReaderDesc()->MakeAutoParamBlocks(this);
}

void* PRTReader::Descriptor::Create(BOOL) {
  // A failed allocation gives the caller null instead of an exception.
  return new (std::nothrow) PRTReader;
}
