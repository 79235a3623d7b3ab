// Script access to a simulator's grid and particles: the A_* getters and setters of grid channels, injection,
// particle creation, cell freezing and the histogram of A_Exec, with the sampling and coordinate helpers that
// the simulators' "kyx" interface shares.
//
// A function works in one of two forms. Given a simulator node first, it acts on the cache frame that the
// simulator's render component has loaded (the cache form). Without one, it acts on the running solver (the
// simulation form), which only the main thread's simulation callbacks may touch: there the simulation threads
// wait for the main thread, anywhere else they may be stepping the same grid.
#pragma once

#include <cstdint>

#include "platform/host/MaxMath.h"

class INode;
class KestrixRendDataInterface;
class SimComponentMax;
class Value;

// The coordinate system of positions and vectors: 0 the simulator node's object space, 1 world space, 2 the
// grid space of the solver or cache frame (cells). Process-wide, not saved; 2 at start.
extern int referenceSystem;

// What a function acts on: at most one of the forms is set. args and count are the function's own arguments
// (after the node in the cache form).
struct SimTarget {
  SimComponentMax* sim = nullptr;
  KestrixRendDataInterface* rend = nullptr;
  INode* node = nullptr;
  Value** args = nullptr;
  int count = 0;
};

// Finds the form of a call of function `name` that needs `needed` arguments of its own; raises the host's
// argument-count error or KyxScriptErrMax when the call can act on nothing.
SimTarget resolveSimTarget(Value** arg_list, int count, const char* name, int needed);

// Whether the component's solver may be touched now: it exists and the main thread is inside the
// simulation callbacks.
bool solverReachable(SimComponentMax* sim);

// A point in the running solver's grid space, or in the loaded cache frame's grid space (from the node's
// transform at the host's current time). A system other than 0, 1, 2 raises "Invalid reference system".
Point3 toCoreSpace(SimComponentMax* sim, int system, const Point3& point);
Point3 toFrameSpace(KestrixRendDataInterface* rend, INode* node, int system, const Point3& point);

// The value of a channel at a position: from the solver when a simulation component is given (temperature
// scaled back by 300), else from the render component's loaded frame. False when there is nothing to read.
bool sampleScalar(SimComponentMax* sim, KestrixRendDataInterface* rend, INode* node, int system, int channel,
                  const Point3& position, float& value);
// The same for three consecutive channels from `channel`.
bool sampleVector(SimComponentMax* sim, KestrixRendDataInterface* rend, INode* node, int system, int channel,
                  const Point3& position, Point3& value);
// Writes count (1 or 3) consecutive channels from `channel` of cell (x, y, z) in the solver, or else in the
// loaded frame (in memory only). False when the cell or a channel is not there.
bool setCellValues(SimComponentMax* sim, KestrixRendDataInterface* rend, int x, int y, int z, int channel,
                   int count, const float* values);
// Cell counts: the solver's, else the loaded frame's, else the empty grid's of the render component, else the
// simulator's "xc", "yc", "zc".
void gridSizeOf(SimComponentMax* sim, KestrixRendDataInterface* rend, int* size);

// The seed of the particle that A_CreateParticle adds at index i.
uint32_t particleSeed(uint32_t index);

// The histogram image of A_Exec: 512 columns of bins over [minimum, maximum], 256 rows from the top, green
// bars (0x0000FF00) scaled to the fullest bin on black. Values outside the range and NaN are not counted.
void histogramImage(const float* values, int64_t count, float minimum, float maximum, uint32_t* pixels);

Value* A_Inject_cf(Value** arg_list, int count);
Value* A_SetSystem_cf(Value** arg_list, int count);
Value* A_SetV_cf(Value** arg_list, int count);
Value* A_SetRGB_cf(Value** arg_list, int count);
Value* A_SetT_cf(Value** arg_list, int count);
Value* A_SetSm_cf(Value** arg_list, int count);
Value* A_SetFl_cf(Value** arg_list, int count);
Value* A_Exec_cf(Value** arg_list, int count);
Value* A_CreateParticle_cf(Value** arg_list, int count);
Value* A_Freeze_cf(Value** arg_list, int count);
Value* A_Unfreeze_cf(Value** arg_list, int count);
Value* A_GetGridSize_cf(Value** arg_list, int count);
Value* A_GetV_cf(Value** arg_list, int count);
Value* A_GetRGB_cf(Value** arg_list, int count);
Value* A_GetT_cf(Value** arg_list, int count);
Value* A_GetSm_cf(Value** arg_list, int count);
Value* A_GetFl_cf(Value** arg_list, int count);
