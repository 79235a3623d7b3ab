// A texture map, as far as parameter blocks and the plug-in's validity checks need one: a reference target of
// the texture-map super class with its validity at a time, its sub-maps and the update and map-file loading
// the host does before evaluating it. This stand-in map is valid for all times and has no sub-maps; a map
// class of the plug-in answers for itself. Evaluation comes with the shading layer.
#pragma once

#include "platform/host/ReferenceTarget.h"

class Texmap : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // The times around t for which the map stays as it is at t.
  virtual Interval Validity(TimeValue t) {
    (void)t;
    return FOREVER;
  }
  virtual int NumSubTexmaps() { return 0; }
  virtual Texmap* GetSubTexmap(int i) {
    (void)i;
    return nullptr;
  }
  // Brings the map to time t and narrows valid to the times it stays as it is.
  virtual void Update(TimeValue t, Interval& valid) { valid &= Validity(t); }
  // Loads the files (bitmaps) the map reads at t.
  virtual void LoadMapFiles(TimeValue t) { (void)t; }
};
