/*
 * Implements the script functions that read and write grid channels, inject, add particles, freeze
 * cells and draw a histogram, on either the running solver or a loaded cache frame. Apart from
 * A_Exec, the entry points first call resolveSimTarget, which checks the argument count and
 * settles which of the two is used; the sampling and writing functions then branch on whether sim
 * is set. Positions are converted under the shared referenceSystem, while integer cell arguments
 * bypass it. A call with no usable target raises an exception, whereas a failed read gives zero
 * and a failed cell write is dropped.
 */
#include "max/simulator/ScriptGridAccess.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kyxutils/KyxString.h"
#include "lmutils/base/MathTypes.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/KyxScriptErrMax.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/Gdi.h"
#include "sim/core/bodies/HitPoint.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/grid/FluidCoreGrid.h"

using KYXUtils::KyxString;

int referenceSystem = 2;

namespace {

constexpr int kHistogramWidth = 512;
constexpr int kHistogramHeight = 256;
constexpr uint32_t kBarColour = 0x0000FF00;
// The solver keeps temperature divided by this.
constexpr float kTemperatureScale = 300.0f;

// Each byte becomes one UTF-16 unit. Going through unsigned char keeps a byte such as 0xE9 at
// 0x00E9; a signed char would extend it to 0xFFE9.
std::u16string widen(const char* text) {
  std::u16string out;
  for (const char* c = text; *c != 0; ++c) out.push_back(char16_t(static_cast<unsigned char>(*c)));
  return out;
}

void checkGridArgsAtLeast(const char* name, int wanted, int count) {
  if (count < wanted) throw ArgCountError(widen(name).c_str(), wanted, count);
}

[[noreturn]] void fail(const char* text) {
  throw KyxScriptErrMax(text);
}

[[noreturn]] void invalidSystem() {
  fail("Invalid reference system");
}

Point3 apply(const LmUtils::Transform& t, const Point3& p) {
  const LmUtils::Vector* c = t.matrix.col;
  return {c[0].x * p.x + c[1].x * p.y + c[2].x * p.z + t.offset.x,
          c[0].y * p.x + c[1].y * p.y + c[2].y * p.z + t.offset.y,
          c[0].z * p.x + c[1].z * p.y + c[2].z * p.z + t.offset.z};
}

// For directions such as velocities and axis rows: leaving out the offset keeps a move of the grid
// from changing them.
Point3 applyLinear(const LmUtils::Transform& t, const Point3& p) {
  const LmUtils::Vector* c = t.matrix.col;
  return {c[0].x * p.x + c[1].x * p.y + c[2].x * p.z, c[0].y * p.x + c[1].y * p.y + c[2].y * p.z,
          c[0].z * p.x + c[1].z * p.y + c[2].z * p.z};
}

// Twelve floats (three axis rows, then the translation) as a host matrix.
Matrix3 matrixOf(const float* rows) {
  return Matrix3({rows[0], rows[1], rows[2]}, {rows[3], rows[4], rows[5]}, {rows[6], rows[7], rows[8]},
                 {rows[9], rows[10], rows[11]});
}

// The solver's object-to-grid (system 0) and world-to-grid (system 1) transforms. The component keeps world
// to object space; the solver object space to its cells, moves included.
LmUtils::Transform coreTransform(SimComponentMax* sim, int system) {
  const LmUtils::Transform& objectToGrid = sim->solver->transforms[2];
  if (system == 0) return objectToGrid;
  const Matrix3 w = matrixOf(sim->worldToGrid);
  LmUtils::Transform out;
  for (int r = 0; r < 4; ++r) {
    const Point3 row = w.GetRow(r);
    // Host matrices multiply row vectors, so rows 0 to 2 are axis images and row 3 is the
    // origin's. Only the origin is a point and takes the solver's offset; adding it to the axes as
    // well would distort mapped positions.
    const Point3 mapped = r < 3 ? applyLinear(objectToGrid, row) : apply(objectToGrid, row);
    if (r < 3)
      out.matrix.col[r] = {mapped.x, mapped.y, mapped.z};
    else
      out.offset = {mapped.x, mapped.y, mapped.z};
  }
  return out;
}

KestrixFrameData* loadedFrame(KestrixRendDataInterface* rend) {
  return rend ? rend->getCurrentFrame() : nullptr;
}

// The public handle of a frame channel, expanded on first use; null when it holds no data.
GridChannelProxy<float>* frameChannel(KestrixFrameData* frame, int channel) {
  GridChannelProxy<float>* h = frame->getGridChannel(channel);
  return h && h->allocated && h->data ? h : nullptr;
}

// The box holds three lower bounds, then three upper bounds that are excluded: 0 to 10 on an axis
// admits cells 0 to 9.
bool cellInHandle(const GridChannelProxy<float>& h, const int32_t* cell) {
  for (int a = 0; a < 3; ++a)
    if (cell[a] < h.box[a] || cell[a] >= h.box[a + 3]) return false;
  return true;
}

void writeCell(GridChannelProxy<float>& h, const int32_t* cell, float value) {
  if (h.data->external) {
    WriteVDBvoxelAtCoord(h.data->externalBlock, h.data->externalWord(), cell[0], cell[1], cell[2], value);
    return;
  }
  // x runs fastest and z slowest: in a 10 x 20 x 30 box, cell (1, 2, 3) lies (3 * 20 + 2) * 10 + 1
  // = 621 past baseOffset. The products are 64-bit so that a large grid does not overflow int.
  const int64_t sx = int64_t(h.box[3]) - h.box[0], sy = int64_t(h.box[4]) - h.box[1];
  h.data->values.data[h.data->baseOffset + (int64_t(cell[2]) * sy + cell[1]) * sx + cell[0]] = value;
}

Point3 positionArg(const SimTarget& t, int i) {
  return t.args[i]->to_point3();
}

// A channel that cannot be read answers 0 instead of raising an error. The position is taken in
// the current reference system.
Value* scalarGetter(Value** arg_list, int count, const char* name, int channel) {
  SimTarget t = resolveSimTarget(arg_list, count, name, 1);
  float value = 0.0f;
  if (!sampleScalar(t.sim, t.rend, t.node, referenceSystem, channel, positionArg(t, 0), value)) value = 0.0f;
  return Value::number(value);
}

// Each vector getter answers one value of its own, overwritten by every call.
Value* vectorGetter(Value** arg_list, int count, const char* name, int channel, Value* result) {
  SimTarget t = resolveSimTarget(arg_list, count, name, 1);
  Point3 value;
  if (!sampleVector(t.sim, t.rend, t.node, referenceSystem, channel, positionArg(t, 0), value))
    value = Point3();
  result->pt = value;
  return result;
}

// The coordinates are whole cells, untouched by referenceSystem. The result of setCellValues is
// ignored, so for a cell outside the grid the script gets ok and nothing is written.
Value* scalarSetter(Value** arg_list, int count, const char* name, int channel) {
  SimTarget t = resolveSimTarget(arg_list, count, name, 4);
  const int x = t.args[0]->to_int(), y = t.args[1]->to_int(), z = t.args[2]->to_int();
  const float value = t.args[3]->to_float();
  setCellValues(t.sim, t.rend, x, y, z, channel, 1, &value);
  return &ok;
}

Value* vectorSetter(Value** arg_list, int count, const char* name, int channel) {
  SimTarget t = resolveSimTarget(arg_list, count, name, 4);
  const int x = t.args[0]->to_int(), y = t.args[1]->to_int(), z = t.args[2]->to_int();
  const Point3 p = t.args[3]->to_point3();
  const float values[3] = {p.x, p.y, p.z};
  setCellValues(t.sim, t.rend, x, y, z, channel, 3, values);
  return &ok;
}

Value* freezeCell(Value** arg_list, int count, const char* name, bool freeze) {
  SimTarget t = resolveSimTarget(arg_list, count, name, 3);
  if (!t.sim) fail((KyxString(name) + " is available only during a simulation").c_str());
  const Vec3i cell{t.args[0]->to_int(), t.args[1]->to_int(), t.args[2]->to_int()};
  t.sim->solver->occupyVoxel(cell, freeze, false);
  return &ok;
}

}  // namespace

bool solverReachable(SimComponentMax* sim) {
  return sim && sim->solver && insideSimCallbacks();
}

SimTarget resolveSimTarget(Value** arg_list, int count, const char* name, int needed) {
  SimTarget t;
  if (count > 0 && arg_list[0]->is_node()) {
    // The node counts towards the total, hence the extra one: a getter needing 1 argument of its
    // own wants 2 here.
    checkGridArgsAtLeast(name, needed + 1, count);
    t.node = arg_list[0]->to_node();
    t.rend = rendDataOf(t.node);
    if (!t.rend) fail("FP_Header: Not a Kestrix object");
    // The loaded frame is the one of the time it was loaded at; after a time change the display may not have
    // been drawn yet, so the frame of the new time is loaded here, as the display would load it. So is the
    // first frame of a scene whose display has loaded none yet.
    const TimeValue now = GetCOREInterface()->GetTime();
    const TimeValue loadedAt = t.rend->loadedFrameAt();
    // A frame that is present without a recorded load time is kept as it is. With times, a frame
    // loaded at 160 is replaced once the host stands at 320.
    const bool none = loadedAt == KestrixRendDataInterface::kNoFrameLoaded && !loadedFrame(t.rend);
    if (none || (loadedAt != KestrixRendDataInterface::kNoFrameLoaded && loadedAt != now))
      t.rend->loadCacheFrame(now, 0);
    if (!loadedFrame(t.rend)) fail((KyxString(name) + ": No loaded cache data").c_str());
    t.args = arg_list + 1;
    t.count = count - 1;
    return t;
  }
  if (SimComponentMax* active = getActiveSimComponent()) {
    checkGridArgsAtLeast(name, needed, count);
    // Between the hand-overs the simulation threads step the same grid: only the callbacks may touch it.
    if (!solverReachable(active))
      fail((KyxString(name) + ": Unavailable outside the simulation callbacks").c_str());
    t.sim = active;
    t.args = arg_list;
    t.count = count;
    return t;
  }
  fail((KyxString(name) + ": Without a running simulator, you need to provide the simulator node as the 1st "
                          "argument!")
           .c_str());
}

Point3 toCoreSpace(SimComponentMax* sim, int system, const Point3& point) {
  if (system == 2) return point;
  if (system != 0 && system != 1) invalidSystem();
  return apply(coreTransform(sim, system), point);
}

Point3 toFrameSpace(KestrixRendDataInterface* rend, INode* node, int system, const Point3& point) {
  if (system == 2) return point;
  if (system != 0 && system != 1) invalidSystem();
  KestrixFrameData* frame = loadedFrame(rend);
  if (!frame) return point;
  const Matrix3 objectToGrid = matrixOf(frame->gridTransform);
  // Without a node its placement is unknown, so world positions are treated as object space.
  if (system == 0 || !node) return objectToGrid.PointTransform(point);
  // Row-vector order, read left to right: world to object by the inverted node matrix, then object
  // to grid. Swapping the factors would apply the grid transform first.
  const Matrix3 worldToGrid = Inverse(node->GetObjectTM(GetCOREInterface()->GetTime())) * objectToGrid;
  return worldToGrid.PointTransform(point);
}

bool sampleScalar(SimComponentMax* sim, KestrixRendDataInterface* rend, INode* node, int system, int channel,
                  const Point3& position, float& value) {
  value = 0.0f;
  if (sim) {
    if (!solverReachable(sim)) return false;
    GridPointSample sample{};
    // One bit per channel: channel 2 requests mask 4. The sample starts zeroed, so a value the
    // solver leaves unfilled reads as 0.
    sample.requestMask = int32_t(1u << channel);
    const Point3 p = toCoreSpace(sim, system, position);
    sim->solver->sampleAtPoint({p.x, p.y, p.z}, &sample, false);
    value = sample.values[channel];
    if (channel == 1) value *= kTemperatureScale;
    return true;
  }
  KestrixFrameData* frame = loadedFrame(rend);
  if (!frame) return false;
  // Called for its effect: it expands the channel on first use, before getVoxelValues reads it.
  frame->getGridChannel(channel);
  const Point3 p = toFrameSpace(rend, node, system, position);
  const float at[3] = {p.x, p.y, p.z};
  return frame->getVoxelValues(at, channel, 1, &value);
}

bool sampleVector(SimComponentMax* sim, KestrixRendDataInterface* rend, INode* node, int system, int channel,
                  const Point3& position, Point3& value) {
  value = Point3();
  float v[3] = {0.0f, 0.0f, 0.0f};
  bool sampled = false;
  if (sim) {
    if (!solverReachable(sim)) return false;
    GridPointSample sample{};
    // Seven is three adjacent bits: channel 4 gives 0x70, which is channels 4, 5 and 6.
    sample.requestMask = int32_t(7u << channel);
    const Point3 p = toCoreSpace(sim, system, position);
    sim->solver->sampleAtPoint({p.x, p.y, p.z}, &sample, false);
    for (int i = 0; i < 3; ++i) v[i] = sample.values[channel + i];
    sampled = true;
  } else if (KestrixFrameData* frame = loadedFrame(rend)) {
    for (int i = 0; i < 3; ++i) frame->getGridChannel(channel + i);
    const Point3 p = toFrameSpace(rend, node, system, position);
    const float at[3] = {p.x, p.y, p.z};
    sampled = frame->getVoxelValues(at, channel, 3, v);
  }
  value = Point3(v[0], v[1], v[2]);
  return sampled;
}

bool setCellValues(SimComponentMax* sim, KestrixRendDataInterface* rend, int x, int y, int z, int channel,
                   int count, const float* values) {
  if (sim) {
    if (!solverReachable(sim) || !sim->solver->isInGrid(x, y, z)) return false;
    const int64_t index = sim->solver->getVoxelIndex(x, y, z);
    for (int i = 0; i < count; ++i) sim->solver->setVoxelChannel(index, channel + i, &values[i]);
    return true;
  }
  KestrixFrameData* frame = loadedFrame(rend);
  if (!frame) return false;
  const int32_t local[3] = {x, y, z};
  int32_t cell[3];
  for (int a = 0; a < 3; ++a) {
    // Callers count from the box's lower corner, while channels use absolute cells: with a box
    // from -5 to 5, x = 3 is cell -2 and x = 10 is refused.
    if (local[a] < 0 || local[a] >= frame->gridBox[a + 3] - frame->gridBox[a]) return false;
    cell[a] = frame->gridBox[a] + local[a];
  }
  for (int i = 0; i < count; ++i) {
    GridChannelProxy<float>* h = frameChannel(frame, channel + i);
    // A channel's own box can be smaller than the frame's, so the cell is tested again before it
    // is written.
    if (!h || !cellInHandle(*h, cell)) return false;
    writeCell(*h, cell, values[i]);
  }
  return true;
}

// Targets from resolveSimTarget are answered by the first two branches; the fallbacks serve
// callers that ask outside a run or with no frame loaded.
void gridSizeOf(SimComponentMax* sim, KestrixRendDataInterface* rend, int* size) {
  if (solverReachable(sim)) {
    const Vec3i s = sim->solver->getGridSize();
    size[0] = s.x, size[1] = s.y, size[2] = s.z;
    return;
  }
  if (KestrixFrameData* frame = loadedFrame(rend)) {
    for (int a = 0; a < 3; ++a) size[a] = frame->gridBox[a + 3] - frame->gridBox[a];
    return;
  }
  // Outside a run a simulator's grid is the one it would simulate; only a render component on its own has
  // nothing but its empty-grid size.
  if (sim) {
    const char* names[3] = {"xc", "yc", "zc"};
    for (int a = 0; a < 3; ++a) size[a] = sim->getInt(names[a], 0, 0);
    return;
  }
  for (int a = 0; a < 3; ++a) size[a] = rend ? rend->getEmptyGridSize(a) : 0;
}

// Mixes the index by shifts and exclusive-ors in wrapping 32-bit arithmetic, so equal indices give
// equal seeds. Index 0 gives c = 345: the left-shifted term is 2961 << 10 = 3032064, the others
// combine to 347, and the result is 3032411 + 7 = 3032418.
uint32_t particleSeed(uint32_t index) {
  const uint32_t c = index + 345u;
  return ((c >> 7) ^ (c >> 23) ^ ((c ^ (c << 3)) << 10) ^ c) + 7u;
}

// Needs minimum below maximum, since the scale divides by their difference, and room for 512 * 256
// pixels.
void histogramImage(const float* values, int64_t count, float minimum, float maximum, uint32_t* pixels) {
  int64_t bins[kHistogramWidth] = {};
  // The maximum itself must land in the last bin, hence 511 and not 512: over 0 to 1, 0.5 gives
  // 255.5 and falls in bin 255, and 1 gives bin 511.
  const float scale = 511.0f * (1.0f / (maximum - minimum));
  for (int64_t i = 0; i < count; ++i) {
    const float v = values[i];
    // A NaN has no bin, and a value just outside the range would truncate into an edge bin.
    if (!(v >= minimum && v <= maximum)) continue;
    const int bin = int((v - minimum) * scale);
    if (bin >= 0 && bin < kHistogramWidth) ++bins[bin];
  }
  int64_t peak = 0;
  for (int64_t b : bins) peak = b > peak ? b : peak;
  for (int i = 0; i < kHistogramWidth * kHistogramHeight; ++i) pixels[i] = 0;
  for (int col = 0; col < kHistogramWidth; ++col) {
    // The fullest bin gets height 255; a count of 1 against a peak of 4 gets 63. The peak is 0
    // when nothing was counted, and the division is then skipped.
    const int64_t h = peak > 0 ? bins[col] * (kHistogramHeight - 1) / peak : 0;
    // The bottom row belongs to each bar, so a height of 255 fills 256 rows and an empty bin still
    // shows one pixel.
    for (int64_t row = kHistogramHeight - 1 - h; row < kHistogramHeight; ++row)
      pixels[row * kHistogramWidth + col] = kBarColour;
  }
}

// Needs a target like the other functions, so it fails with neither a node nor a running
// simulation. A word that is not recognised leaves the system as it was and still answers ok.
Value* A_SetSystem_cf(Value** arg_list, int count) {
  SimTarget t = resolveSimTarget(arg_list, count, "A_SetSystem", 1);
  Value* v = t.args[0];
  if (v->kind != Value::Kind::String) {
    // Numbers are stored unchecked: 5 is accepted here and raises the reference system error at
    // the next position that is converted.
    referenceSystem = v->to_int();
    return &ok;
  }
  std::u16string text = v->text;
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  if (text == u"obj" || text == u"object")
    referenceSystem = 0;
  else if (text == u"world")
    referenceSystem = 1;
  else if (text == u"core")
    referenceSystem = 2;
  return &ok;
}

Value* A_GetT_cf(Value** arg_list, int count) {
  return scalarGetter(arg_list, count, "A_GetT", 1);
}

Value* A_GetSm_cf(Value** arg_list, int count) {
  return scalarGetter(arg_list, count, "A_GetSm", 2);
}

Value* A_GetFl_cf(Value** arg_list, int count) {
  return scalarGetter(arg_list, count, "A_GetFl", 10);
}

Value* A_GetV_cf(Value** arg_list, int count) {
  static Value* result = Value::point(Point3());
  return vectorGetter(arg_list, count, "A_GetV", 4, result);
}

Value* A_GetRGB_cf(Value** arg_list, int count) {
  static Value* result = Value::point(Point3());
  return vectorGetter(arg_list, count, "A_GetRGB", 7, result);
}

Value* A_GetGridSize_cf(Value** arg_list, int count) {
  static Value* result = Value::point(Point3());
  SimTarget t = resolveSimTarget(arg_list, count, "A_GetGridSize", 1);
  // The channel name is read, as the call's form asks, and not used.
  t.args[0]->to_string();
  int size[3];
  gridSizeOf(t.sim, t.rend, size);
  result->pt = Point3(float(size[0]), float(size[1]), float(size[2]));
  return result;
}

Value* A_SetT_cf(Value** arg_list, int count) {
  return scalarSetter(arg_list, count, "A_SetT", 1);
}

Value* A_SetSm_cf(Value** arg_list, int count) {
  return scalarSetter(arg_list, count, "A_SetSm", 2);
}

Value* A_SetFl_cf(Value** arg_list, int count) {
  return scalarSetter(arg_list, count, "A_SetFl", 10);
}

Value* A_SetV_cf(Value** arg_list, int count) {
  return vectorSetter(arg_list, count, "A_SetV", 4);
}

Value* A_SetRGB_cf(Value** arg_list, int count) {
  return vectorSetter(arg_list, count, "A_SetRGB", 7);
}

// The position and the scalar are required and the rest is positional: to pass a later argument, a
// script must pass the ones before it. In the cache form the call is accepted and does nothing.
Value* A_Inject_cf(Value** arg_list, int count) {
  SimTarget t = resolveSimTarget(arg_list, count, "A_Inject", 2);
  if (!t.sim) return &ok;
  HitPoint request{};
  request.index = -1;
  request.scalar = t.args[1]->to_float();
  // Only channels whose argument was given get a mask bit, which keeps an omitted one distinct
  // from a zero. Four arguments give mask 6, all six give 0x3F6.
  auto put = [&request](int channel, float value) {
    request.channelMask |= int32_t(1u << channel);
    request.values[channel] = value;
  };
  if (t.count > 2) put(1, t.args[2]->to_float());
  if (t.count > 3) put(2, t.args[3]->to_float());
  if (t.count > 4) {
    const Point3 v = t.args[4]->to_point3();
    put(4, v.x), put(5, v.y), put(6, v.z);
  }
  if (t.count > 5) {
    const Point3 c = t.args[5]->to_point3();
    put(7, c.x), put(8, c.y), put(9, c.z);
  }
  const Point3 p = toCoreSpace(t.sim, referenceSystem, positionArg(t, 0));
  t.sim->solver->injectAtPoint({p.x, p.y, p.z}, &request, false);
  return &ok;
}

Value* A_CreateParticle_cf(Value** arg_list, int count) {
  SimTarget t = resolveSimTarget(arg_list, count, "A_CreateParticle", 2);
  if (!t.sim) fail("A_CreateParticle is available only during a simulation");
  const KyxString name(t.args[0]->to_string());
  SimParticleSystemBase* system = t.sim->solver->getParticleSystem(name.c_str(), true);
  if (!system) fail(("A_CreateParticle: The particle system \"" + name + "\" does not exist!").c_str());
  // Read before the addition, so it is the index the new particle takes when appended; the seed
  // and the channel writes below depend on it.
  const uint32_t index = uint32_t(system->getCount());
  const Point3 p = toCoreSpace(t.sim, referenceSystem, t.args[1]->to_point3());
  const float position[3] = {p.x, p.y, p.z};
  uint32_t seed = particleSeed(index);
  system->addParticle(position, &seed, nullptr);
  system->setChannelValue(index, 0, position, true);
  if (t.count > 2) {
    const float value = t.args[2]->to_float();
    system->setChannelValue(index, 2, &value, true);
  }
  if (t.count > 3) {
    Point3 v = t.args[3]->to_point3();
    if (referenceSystem != 2) {
      if (referenceSystem != 0 && referenceSystem != 1) invalidSystem();
      // A velocity takes no offset. With a transform that doubles lengths and moves by (10, 0, 0),
      // position (1, 0, 0) becomes (12, 0, 0) but velocity (1, 0, 0) becomes (2, 0, 0).
      v = applyLinear(coreTransform(t.sim, referenceSystem), v);
    }
    const float velocity[3] = {v.x, v.y, v.z};
    system->setChannelValue(index, 1, velocity, true);
  }
  return &ok;
}

Value* A_Freeze_cf(Value** arg_list, int count) {
  return freezeCell(arg_list, count, "A_Freeze", true);
}

Value* A_Unfreeze_cf(Value** arg_list, int count) {
  return freezeCell(arg_list, count, "A_Unfreeze", false);
}

// Works on the node's loaded frame without resolveSimTarget: it neither loads the frame of the
// current time nor uses the running solver.
Value* A_Exec_cf(Value** arg_list, int count) {
  checkGridArgsAtLeast("A_Exec", 2, count);
  KestrixRendDataInterface* rend = rendDataOf(arg_list[0]->to_node());
  if (!rend) fail("A_Exec: Not a Kestrix object");
  // Code 1 is the one operation; other codes answer ok with no effect, which is why the third
  // argument is checked only after this.
  if (arg_list[1]->to_int() != 1) return &ok;
  checkGridArgsAtLeast("A_Exec", 3, count);
  KestrixFrameData* frame = loadedFrame(rend);
  if (!frame) fail("A_Exec: No simulation data is loaded");
  const int channel = arg_list[2]->to_int();
  GridChannelProxy<float>* h = frameChannel(frame, channel);
  if (!h) fail(KYXUtils::formatString("A_Exec: Channel %d holds no data", channel).c_str());
  // The clipboard is opened with the host's window because EmptyClipboard makes that window its
  // owner, and SetClipboardData needs an owner.
  if (!OpenClipboard(GetCOREInterface()->GetMAXHWnd())) fail("A_Exec: The clipboard cannot be opened");
  EmptyClipboard();

  float minimum = 0.0f, maximum = 0.0f;
  if (count >= 5) {
    minimum = arg_list[3]->to_float();
    maximum = arg_list[4]->to_float();
  } else {
    frame->getChannelMinMax(channel, minimum, maximum);
  }
  // A constant channel has no width to divide by: 3 to 3 becomes 2 to 4, which puts the value in
  // bin 255, mid-image.
  if (!(minimum < maximum)) {
    minimum -= 1.0f;
    maximum += 1.0f;
  }

  int32_t size[3];
  for (int a = 0; a < 3; ++a) size[a] = std::max(0, frame->gridBox[a + 3] - frame->gridBox[a]);
  std::vector<float> values;
  values.reserve(size_t(int64_t(size[0]) * size[1] * size[2]));
  int32_t cell[3];
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        cell[0] = frame->gridBox[0] + x, cell[1] = frame->gridBox[1] + y, cell[2] = frame->gridBox[2] + z;
        // A cell outside the channel's own box holds nothing of it.
        values.push_back(cellInHandle(*h, cell) ? h->getValueAt(cell[0], cell[1], cell[2]) : 0.0f);
      }
  std::vector<uint32_t> pixels(size_t(kHistogramWidth) * kHistogramHeight);
  histogramImage(values.data(), int64_t(values.size()), minimum, maximum, pixels.data());

  HBITMAP bitmap = CreateBitmap(kHistogramWidth, kHistogramHeight, 1, 32, pixels.data());
  // Once placed, the bitmap belongs to the system and must not be deleted here; after a failed
  // placement it is still ours to delete.
  const bool placed = bitmap && SetClipboardData(CF_BITMAP, bitmap);
  if (bitmap && !placed) DeleteObject(bitmap);
  CloseClipboard();
  if (!placed) fail("A_Exec: The histogram could not be put on the clipboard");
  return &ok;
}
