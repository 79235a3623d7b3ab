// What the run asks of the helper objects (max/helpers) it meets in the scene: which nodes are sources, and
// whether an Active Bodies object takes a node as a body. The answers that need the helper classes themselves
// are installed by those classes as the program starts; a program without a class has no such object in its
// scene, and the answer without one is what the scene then holds (no active body).
#pragma once

#include "kyxutils/ramps/EkvRamps.h"
#include "platform/host/IInstanceMgr.h"
#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class INode;
class IParamBlock2;
class KestrixParams;
class Object;
class Texmap;

// Whether a class identifier is one of the two source classes (fire/smoke and liquid).
bool isSourceClassId(const Class_ID& cid);
// Every fire/smoke source node of the scene, then every liquid source node, each depth first.
void collectSceneSources(INodeTab& out);

// One link of a source's channel to a discharge modifier: the node parameter naming the modifier and the
// channel's index.
struct SourceDischargeLink {
  int linkParam;
  int channelIndex;
};

// A source as the scene membership and the scene bodies read it and the start checks change it.
class SceneSource {
 public:
  // The source's block (ids in SourceParamIds.h).
  virtual IParamBlock2* sourceBlock() = 0;
  // The host time of the block's last change; INT_MAX while it has not changed.
  virtual int sourceChangeTime() = 0;
  // The value at t of the emission mode's main amount: mode 0 `discharge`, 1 `brusheffect`, 2 `outvel`; 0 for
  // any other mode.
  virtual float brushValue(TimeValue t) = 0;
  // The links of the source's channels to discharge modifiers.
  virtual int dischargeLinkCount() = 0;
  virtual SourceDischargeLink dischargeLink(int i) = 0;
  // The nodes of the source's "sources" list at time 0 (an entry may be empty); none without its block.
  virtual int getEmitterCount() = 0;
  virtual INode* getEmitter(int i) = 0;
  // The fire/smoke source becomes a liquid source: temperature 1 and liquid mode on, viscosity, smoke and
  // fuel off.
  virtual void switchToLiquidMode() = 0;

 protected:
  ~SceneSource() = default;
};

// A discharge modifier (max/helpers/DischargeModifier.h) as the run reads a source's chain of them: its
// parameters by name ("affectby", "affectspace", "dmodnext") and the curve of its input kind.
class SceneDischargeModifier {
 public:
  virtual KestrixParams& settings() = 0;
  // The curve at a time; false while the modifier reads no input or its curve cannot be read.
  virtual bool readCurve(double time, EkvRamps::MultiCurve& curve) = 0;

 protected:
  ~SceneDischargeModifier() = default;
};

// A body's centre-of-mass helper (max/helpers/CenterOfMassHelper.h), which installs these: the helper found
// or made and moved to an offset in the body's object space, and the helper's offset, both at the host's
// current time.
struct CenterOfMassHelpers {
  INode* (*place)(INode* body, const Point3& offset);
  Point3 (*offset)(INode* body);
};
void setCenterOfMassHelpers(const CenterOfMassHelpers& helpers);
// Null while none are installed.
INode* placeBodyCenterOfMass(INode* body, const Point3& offset);
// (0, 0, 0) while none are installed.
Point3 bodyCenterOfMassOffset(INode* body);

// The mapper object (max/helpers/MapperObject.h), which installs these: a new mapper, and the setting of the
// map it writes into a channel (1 temperature, 2 smoke, 100 velocity, 101 colour), only at the start
// (initial) or with an influence.
struct MapperMaking {
  Object* (*create)();
  void (*configure)(Object* mapper, Texmap* map, int channel, int initial, float influence);
};
void setMapperMaking(const MapperMaking& making);
// Null while none is installed or when the mapper cannot be made.
Object* createMapperObject();
void configureMapperObject(Object* mapper, Texmap* map, int channel, int initial, float influence);

// Whether an Active Bodies object of the scene takes the node as a body (by its layer); installed by the
// Active Bodies object.
using ActiveBodyTest = bool (*)(INode* node);
void setActiveBodyTest(ActiveBodyTest test);
// False while none is installed.
bool isSceneActiveBody(INode* node);
