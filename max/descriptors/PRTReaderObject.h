// The PRT reader, which loads a sequence of Krakatoa PRT particle files and shows them as a particle system.
// This is its least form: identity from the class descriptor and the block at reference 0. Loading the
// sequence when a path changes, its display and its rollout come with the helper objects.
#pragma once

#include "max/simulator/CBaseComponent.h"

enum PRTReaderParamId : ParamID {
  prt_filesrc = 0,
  prt_usetm = 1,
  prt_prvlimit = 2,
  prt_iconsize = 3,
  prt_velmult = 4,
  prt_exportmode = 5,
  prt_prtpath = 6,
  prt_prtpathraw = 7,
};

constexpr BlockID kPRTReaderBlockId = 0x1234;
// PRT files first, then all files.
inline constexpr const MCHAR* kPRTFileFilter = u"Krakatoa(*.prt)|*.prt|All|*.*|";

ClassDesc2* getPRTReaderDesc();

class PRTReader : public CBaseComponent {
 public:
  class Descriptor;
  PRTReader();
  ClassDesc2* getClassDesc() override { return getPRTReaderDesc(); }
};
