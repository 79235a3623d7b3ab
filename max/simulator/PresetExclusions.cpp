/*
 * Answers whether a parameter takes part in presets by looking its name up in one of two fixed
 * comma-separated lists. The lists are also handed out whole as text. Both queries share one
 * helper, which splits a list into a cached array of names on the first query and searches that
 * array from then on.
 */
#include "max/simulator/PresetExclusions.h"

#include <cstring>

#include "kyxutils/KyxArray.h"

using KYXUtils::KyxArray;
using KYXUtils::KyxString;

namespace {

const KyxString renderList(
    "rendinput,inpathraw,animmode,t2f,inpoffset,playat,inplength,play_speed,loopjnt,frmblend,loadnearest,"
    "usrchmap,gpu_lightnodes,dontask,dontshow,version,empboxsz,empcell_size,empszx,empszy,empszz");
const KyxString simList(
    "maxthreads,startframe,stopframe,start_from_timeline,stop_from_timeline,simoutput,resim_inpath,"
    "resim_outpath,boxsz,cellsz,xc,yc,zc,iemode_new,exclhidden_new,ielist_new");

// Split on first use; the queries run on the host's main thread.
KyxArray<KyxString> renderNames;
KyxArray<KyxString> simNames;

bool isPresetParam(const KyxString& list, KyxArray<KyxString>& names, const char* name) {
  // An empty array means not split yet. For "a,b" the loop takes "a" at 0, goes on at 2, takes "b"
  // up to the end and stops at 4. Blanks are not trimmed, so the lists must have none around the
  // commas.
  if (names.count == 0) {
    int start = 0;
    while (start <= list.length()) {
      int comma = list.findChar(',', start);
      if (comma < 0) comma = list.length();
      names.append(list.mid(start, comma - start));
      start = comma + 1;
    }
  }
  if (!name) return true;
  // Whole names are compared and case counts, so "Version" is not excluded by "version".
  for (const KyxString& entry : names)
    if (std::strcmp(entry.c_str(), name) == 0) return false;
  return true;
}

}  // namespace

const KyxString& renderPresetExcludeList() {
  return renderList;
}

const KyxString& simPresetExcludeList() {
  return simList;
}

bool isRenderPresetParam(const char* name) {
  return isPresetParam(renderList, renderNames, name);
}

bool isSimPresetParam(const char* name) {
  return isPresetParam(simList, simNames, name);
}
