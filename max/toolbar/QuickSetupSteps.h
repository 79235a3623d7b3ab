// What one quick setup works with once its simulator exists, and the setups of each family.
#pragma once

#include <initializer_list>
#include <utility>

#include "max/toolbar/QuickSetupScene.h"

class BaseSimObjMax;

struct QuickSetupContext {
  int number = 0;
  QuickSetupSelection selection;
  // The selection's size vector's length, the mean of its x and y extents, and B's height before fitting.
  float length = 0.0f;
  float meanXY = 0.0f;
  float height = 0.0f;
  BaseSimObjMax* simulator = nullptr;
  INode* simNode = nullptr;
  KestrixParams* sim = nullptr;
  KestrixParams* render = nullptr;
  // The simulator node's transform at time 0.
  Matrix3 simTM;
};

// The first source: emitting from every accepted node, scale beside the grid; ifnotsolid 2 unless told.
Object* makeQuickSetupSource(QuickSetupContext& c, float scale = 1.5f);
// The source of a fire/smoke setup for one node alone, or for the list.
Object* makeQuickSetupSourceFor(QuickSetupContext& c, const KYXUtils::KyxArray<INode*>& emitters, float scale);
// The standard curve of a source's discharge modifier in the link parameter: falls from 1 at -1 to 0 at b.
void setStandardDischargeCurve(Object* source, const char* link, float b);
// A number keyed at the frames given (pairs of frame and value) with linear tangents.
void setKeyedNumber(Animatable* object, const char* name, std::initializer_list<std::pair<int, double>> keys);
// A render preset of the built-in list with the density scale of the grid and the GPU viewport preview.
void applyQuickSetupPreset(QuickSetupContext& c, int preset);

// The ink colours of the ink and paint setups, by node index modulo 5.
extern const Color kQuickSetupInkColours[5];

// Setups 0 to 8 and 17.
void runFireQuickSetup(QuickSetupContext& c);
// Setups 9 to 16, 18, 19 and 21.
void runLiquidQuickSetup(QuickSetupContext& c);
