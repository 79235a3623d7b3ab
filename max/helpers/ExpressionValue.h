// The leaf of a condition tree: a constant, a random number per cell and step, a channel value, the distance
// to a scene node or a texture's intensity. Its measurer and texture are readied by the tuner on the main
// thread before each step; evaluate only reads them.
#pragma once

#include "kyxutils/DistanceMeasurerHelperMax.h"
#include "lmutils/base/MathTypes.h"
#include "platform/host/MaxTypes.h"
#include "sim/operators/ExpressionItem.h"

class INode;
class Texmap;
class MeshDistanceMeasurer;

class ExpressionValue : public ExpressionNumber {
 public:
  // Values of source.
  static constexpr int kNumber = 0;
  static constexpr int kRandom = 1;
  static constexpr int kChannel = 2;
  static constexpr int kDistance = 3;
  static constexpr int kTexture = 4;

  ExpressionValue() = default;
  ~ExpressionValue() override;
  ExpressionValue(const ExpressionValue&) = delete;
  ExpressionValue& operator=(const ExpressionValue&) = delete;

  int getOperandKind() const override { return kLeaf; }
  void getText(KYXUtils::KyxString& text, bool shortForm) override;
  float evaluate(const ExpressionContext& context) const override;

  // Before a step, on the main thread: the distance node's mesh, in grid cells, into the measurer (or the
  // measurer emptied when there is none or it cannot be had); the texture tree brought to t and the grid's
  // placement kept for its samples.
  void prepare(TimeValue t, const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
               const int* gridSize);

  // 0 grid cells, 1 particles.
  int mode = 0;
  int source = kNumber;
  float number = 1.0f;
  float randomMin = 0.0f;
  float randomMax = 1.0f;
  int channel = 1;
  int component = 0;
  INode* distanceNode = nullptr;
  Texmap* texture = nullptr;
  MeshDistanceMeasurer* measurer = nullptr;
  KYXUtils::DistanceMeasurerHelperMax measurerHelper;
  // Grid cells to world, as the texture samples take it: three axes then the translation.
  float gridToWorldRows[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  int gridSize[3] = {1, 1, 1};
};

// A uniform number between low and high that depends only on the cell the position lies in and on the core's
// step counter.
float expressionRandomValue(const LmUtils::Vector& position, FluidCoreBase* core, float low, float high);
