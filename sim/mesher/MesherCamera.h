// The render camera of the ocean modes, shared by the parameters through a use count. The projections and
// the set-up of the perspective and orthographic cameras build on this base.
#pragma once

class MesherCamera {
 public:
  virtual ~MesherCamera() = default;
};
