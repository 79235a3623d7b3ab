// The liquid particles of a cache frame that guide the mesher's smoothing: a question about the frame's own
// particle systems, asked here above the mesher, which knows the frame record only.
#pragma once

#include "kyxutils/KyxString.h"
#include "sim/mesher/Mesher.h"

class KestrixFrameData;

// The frame's "Liquid" particles when the parameters want them (wanted) and smooth (passes > 0): fills set
// and answers it, else null. message is emptied, and tells the user when the system holds particles whose
// positions were not exported.
LiquidParticleSet* getLiquidParticleSet(LiquidParticleSet& set, KestrixFrameData* frame, bool wanted,
                                        int passes, float particleSize, KYXUtils::KyxString& message);
