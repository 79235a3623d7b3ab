/*
 * Keeps the particles of each system as parallel float arrays, one per channel, and gives the
 * liquid, wet map, foam, splash and mist systems their own rules for being active and creating
 * particles. Channel 0 defines the particle count, and a mask tells which other channels are held;
 * these have to stay equally long, so a failed growth stops the solver. Jobs can create particles
 * into private buffers, which are then appended to the target in job order. Changes to the number
 * or order of particles unbind the system from the solver, because cell lists refer to particles
 * by index. A union presents several systems as one range of indices.
 */
#include "sim/flip/FlipParticleSystems.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/frame/ParticleIds.h"
#include "sim/flip/FluidCoreFLIP.h"

using LmUtils::Vector;

namespace {

constexpr int kChannels = ParticlesToGrid::BasePrtHolder::kSlots;

// A shift by a negative amount or by 32 and more is undefined, so channel numbers passed in from
// outside are range checked before they get here.
bool holds(uint32_t mask, int channel) {
  return (mask >> channel) & 1u;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// MTParticleBuffer

MTParticleBuffer::MTParticleBuffer(SystemFLIPBase* targetArg, int64_t capacity) : target(targetArg) {
  for (int c = 0; c < kChannels; ++c) {
    if (!holds(target->particleChannels, c)) continue;
    slots[c].freeMem();
    // Capacity counts particles, so it is multiplied by the words each one takes in the channel.
    int64_t words = capacity * particleChannelArity(c);
    if (words > 0) slots[c].reserve(words, true);
  }
}

// Appends the buffered particles to the target when the job's turn comes, so their order follows
// the job index and not thread timing. A null job flushes at once. The buffer is emptied on
// failure too, and the turn is passed on so that the next job does not wait forever.
void MTParticleBuffer::flush(KYXUtils::Job* job) {
  if (job != nullptr && job->waitTurn()) return;
  FluidCoreFLIP* solver = target->solver;
  if (!solver->stopped()) {
    // createParticle could not grow this buffer and dropped its contents; the stop it put off is
    // raised here.
    if (failed) {
      solver->outOfMemoryStop(true);
    } else if (particleCount() > 0) {
      SystemFLIPBase* bound = target;
      // Clears the binding only if it is this target. The expected value is a local copy because a
      // failed exchange overwrites it.
      solver->boundSystem.compare_exchange_strong(bound, nullptr);
      KYXUtils::KyxArray<float, int64_t>& ids = slots[SimParticleSystemBase::ChID];
      // Ids are drawn here, within the job's turn, so that they follow the order of the particles
      // in the target.
      if (ordersIds && holds(target->particleChannels, SimParticleSystemBase::ChID)) {
        for (int64_t k = 0; k + 1 < ids.count; k += 2) {
          const uint64_t id = uint64_t(atomicNextId(*target));
          // A 64-bit id fills two float slots as raw bits, low word first; getParticleId puts it
          // together the same way.
          const uint32_t words[2] = {uint32_t(id), uint32_t(id >> 32)};
          memcpy(ids.data + k, words, sizeof(words));
        }
      }
      for (int c = 0; c < kChannels; ++c) {
        KYXUtils::KyxArray<float, int64_t>& from = slots[c];
        if (!holds(target->particleChannels, c) || from.count == 0) continue;
        KYXUtils::KyxArray<float, int64_t>& to = target->slots[c];
        const int64_t old = to.count;
        // A channel that cannot grow is emptied by the array: every channel of every system is dropped then,
        // so that none is left shorter than the others.
        if (!to.setSize(old + from.count)) {
          solver->outOfMemoryStop(true);
          break;
        }
        memcpy(to.data + old, from.data, sizeof(float) * size_t(from.count));
      }
    }
  }
  for (auto& channel : slots) channel.setSize(0);
  if (job != nullptr) job->passTurn();
}

// ---------------------------------------------------------------------------------------------------------
// SystemFLIPBase

Vector SystemFLIPBase::Tree::getObjectCenter(int index) {
  const float* p = owner->getPosition(index);
  return {p[0], p[1], p[2]};
}

float SystemFLIPBase::Tree::getDistanceSq(int index, const Vector& q) {
  const float* p = owner->getPosition(index);
  const float dx = p[0] - q.x, dy = p[1] - q.y, dz = p[2] - q.z;
  return dx * dx + dy * dy + dz * dz;
}

// Lets the tree give up its work once the solver has been stopped.
bool SystemFLIPBase::Tree::checkAbort(int) {
  return owner->solver->stopped();
}

bool SystemFLIPBase::Tree::build() {
  return KyxKDTree::build(int(owner->getCount()), false, true, true);
}

SystemFLIPBase::SystemFLIPBase(FluidCoreFLIP* solverArg) : solver(solverArg), tree(this) {
  // Bit 0 is the position channel, the one thing a plain system exports.
  exportMask = 1;
}

SystemFLIPBase::~SystemFLIPBase() = default;

bool SystemFLIPBase::resimulating() const {
  return (solver->loadFlags() & FluidCoreBase::kGridResimulation) != 0;
}

// Has to follow any change to particle indices, since buildGraphByCells trusts the cell lists
// while the system is bound. It has no effect when another system is bound.
void SystemFLIPBase::unbind() {
  SystemFLIPBase* self = this;
  solver->boundSystem.compare_exchange_strong(self, nullptr);
}

void SystemFLIPBase::failGrowth() {
  solver->outOfMemoryStop(true);
}

// Words are copied as raw 32-bit values, so flags and ids pass through the float arrays unchanged.
// Null words append zeros.
bool SystemFLIPBase::appendWords(PrtHolder* target, int channel, const void* words, int count) {
  KYXUtils::KyxArray<float, int64_t>& array = target->slots[channel];
  const int64_t old = array.count;
  if (!array.setSize(old + count)) return false;
  if (words != nullptr) {
    memcpy(array.data + old, words, sizeof(float) * size_t(count));
  } else {
    memset(array.data + old, 0, sizeof(float) * size_t(count));
  }
  return true;
}

// Appends one particle to this system or to the given holder and returns its index there, or -1.
// The channels written follow this system's mask even when the target is another holder. A null p
// or v appends nothing to its channel, so callers pass both where the channels are to stay equally
// long.
int64_t SystemFLIPBase::createParticle(const float* p, const float* v, uint32_t*, PrtHolder* target) {
  PrtHolder* h = target != nullptr ? target : this;
  const int64_t index = h->particleCount();
  bool ok = true;
  if (p != nullptr) ok = appendWords(h, 0, p, 3);
  if (ok && holds(particleChannels, 1) && v != nullptr) ok = appendWords(h, 1, v, 3);
  // Any value above 3 means that a channel beyond the first two is held.
  if (ok && particleChannels > 3) {
    for (int c = 2; c < kChannels && ok; ++c) {
      if (!holds(particleChannels, c)) continue;
      const int words = particleChannelArity(c);
      if (c == 17) {
        ok = appendWords(h, c, &solver->params.viscosity, 1);
      } else if (c == 4) {
        ok = appendWords(h, c, &solver->params.defaultLiquidColour, 3);
      } else if (c == 8) {
        Vector ratio = {0.0f, 0.0f, 0.0f};
        const Vector size = {float(solver->cellCounts[0]), float(solver->cellCounts[1]),
                             float(solver->cellCounts[2])};
        // The default texture coordinate is derived from the position relative to the grid size;
        // without a position it stays zero.
        if (p != nullptr) solver->gridBoxRatio(&ratio, {p[0], p[1], p[2]}, size);
        ok = appendWords(h, c, &ratio, 3);
      } else if (words > 0) {
        ok = appendWords(h, c, nullptr, words);
      }
    }
  }
  // A failure may leave the channels uneven. For the system itself the solver is stopped at once;
  // a buffer is emptied and marked instead, and its flush raises the stop.
  if (!ok) {
    if (h == this) {
      failGrowth();
    } else {
      for (auto& channel : h->slots) channel.setSize(0);
      if (auto* buffer = dynamic_cast<MTParticleBuffer*>(h)) buffer->failed = true;
    }
    return -1;
  }
  // A buffer that orders its ids takes them when it is flushed.
  const auto* buffer = h != this ? dynamic_cast<const MTParticleBuffer*>(h) : nullptr;
  // The id of the new particle was appended as zeros by the loop above, so it sits in the last two
  // words.
  if (h->slots[10].count >= 2 && (buffer == nullptr || !buffer->ordersIds)) {
    const uint64_t id = uint64_t(atomicNextId(*this));
    const uint32_t words[2] = {uint32_t(id), uint32_t(id >> 32)};
    memcpy(h->slots[10].data + h->slots[10].count - 2, words, sizeof(words));
  }
  // Filling a buffer leaves this system's indices alone; its flush does the unbinding.
  if (h == this) unbind();
  return index;
}

// Fills the gap with the last particle instead of shifting the rest, so order is not kept.
// Removing index 2 of 5 moves particle 4 to index 2, and a loop going upward has to look at that
// index again.
void SystemFLIPBase::removeParticle(int64_t index) {
  // Taken once up front, because the loop shortens channel 0, from which getCount is derived.
  const int64_t n = getCount();
  if (index < 0 || index >= n) return;
  for (int c = 0; c < kChannels; ++c) {
    if (!holds(particleChannels, c)) continue;
    const int a = particleChannelArity(c);
    KYXUtils::KyxArray<float, int64_t>& array = slots[c];
    if (a == 0 || array.count < n * a) continue;
    if (index != n - 1) memcpy(array.data + index * a, array.data + (n - 1) * a, sizeof(float) * size_t(a));
    array.setSize(a * (n - 1));
  }
  unbind();
}

// Frees the contents but keeps the channel mask, so particles created later get the same channels.
void SystemFLIPBase::clear() {
  for (auto& channel : slots) channel.freeMem();
  tree.clear();
  graph.neighbours.freeMem();
  graph.offsets.freeMem();
  graph.counts.freeMem();
  graph.distances.freeMem();
  jobGraphs.freeMem();
  positionBackup.freeMem();
  unbind();
}

void SystemFLIPBase::step(KYXUtils::Job*) {}

void SystemFLIPBase::dynamics() {}

void SystemFLIPBase::correctParticle(int64_t) {}

// Equal weights make correctTile split a correction evenly between both ends.
float SystemFLIPBase::getParticleWeight(int64_t) {
  return 1.0f;
}

// Scales the share of the relaxed velocity in relaxRange; 1 leaves that share unchanged.
float SystemFLIPBase::getBlendFactor(int64_t) {
  return 1.0f;
}

void SystemFLIPBase::setRestDistances(KYXUtils::Job* job, ParticleGraph& g) {
  if (!solver->resizeParticleArray(g.distances, g.neighbours.count)) return;
  const int64_t begin = job != nullptr ? job->begin : 0;
  const int64_t end = job != nullptr ? job->end : getCount();
  // Particles appended for a pass (the wet anchors of the viscosity) may lie beyond the sizes.
  const bool sized = hasChannel(ChSize) && slots[ChSize].count >= getCount();
  for (int64_t i = begin; i < end && !solver->stopped(); ++i) {
    const int64_t local = i - begin;
    // A job's range may reach past the particle count, while the graph was built for the clamped
    // range.
    if (local >= g.offsets.count || local >= g.counts.count) break;
    const int64_t offset = g.offsets.data[local];
    const float* pi = getPosition(i);
    for (int64_t k = g.counts.data[local] - 1; k >= 0; --k) {
      if (offset + k >= g.neighbours.count) continue;
      const int32_t n = g.neighbours.data[offset + k];
      const float* pn = getPosition(n);
      const float dx = pn[0] - pi[0], dy = pn[1] - pi[1], dz = pn[2] - pi[2];
      float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (sized) d = std::max({d, slots[ChSize].data[n], slots[ChSize].data[i]});
      g.distances.data[offset + k] = d;
    }
  }
}

int64_t SystemFLIPBase::getCount() {
  return slots[0].count / 3;
}

// On failure it returns 0 and leaves out untouched, so callers set their default beforehand, as
// scaledViscosity does with 0.
int SystemFLIPBase::getChannelValue(uint32_t index, int channel, void* out) {
  if (channel < 0 || channel >= kChannels || out == nullptr) return 0;
  const int a = particleChannelArity(channel);
  const KYXUtils::KyxArray<float, int64_t>& array = slots[channel];
  if (a == 0 || array.count == 0 || array.count < (int64_t(index) + 1) * a) return 0;
  memcpy(out, array.data + int64_t(index) * a, sizeof(float) * size_t(a));
  return 1;
}

// Brings a channel to the length of the particle count, keeping what it holds and zeroing the
// added part. The mask bit is set only after the resize worked.
bool SystemFLIPBase::allocateChannel(int channel) {
  const int64_t words = getCount() * particleChannelArity(channel);
  KYXUtils::KyxArray<float, int64_t>& array = slots[channel];
  const int64_t old = std::min(array.count, words);
  if (!solver->resizeParticleArray(array, words)) return false;
  if (words > old) memset(array.data + old, 0, sizeof(float) * size_t(words - old));
  particleChannels |= 1u << channel;
  return true;
}

// Without create, a value for a channel that is missing or too short is dropped silently.
void SystemFLIPBase::setChannelValue(uint32_t index, int channel, const void* value, bool create) {
  if (value == nullptr || channel < 0 || channel >= kChannels || int64_t(index) >= getCount()) return;
  const int a = particleChannelArity(channel);
  if (a == 0) return;
  if (!holds(particleChannels, channel) || slots[channel].count < getCount() * a) {
    if (!create || !allocateChannel(channel)) return;
  }
  memcpy(slots[channel].data + int64_t(index) * a, value, sizeof(float) * size_t(a));
}

void SystemFLIPBase::setChannelComponent(uint32_t index, int channel, int component, const void* value,
                                         bool create) {
  if (value == nullptr || channel < 0 || channel >= kChannels || int64_t(index) >= getCount()) return;
  const int a = particleChannelArity(channel);
  if (component < 0 || component >= a) return;
  if (!holds(particleChannels, channel) || slots[channel].count < getCount() * a) {
    if (!create || !allocateChannel(channel)) return;
  }
  memcpy(slots[channel].data + int64_t(index) * a + component,
         static_cast<const uint32_t*>(value) + component, sizeof(float));
}

void SystemFLIPBase::clearChannel(int channel) {
  if (channel < 0 || channel >= kChannels || !holds(particleChannels, channel)) return;
  KYXUtils::KyxArray<float, int64_t>& array = slots[channel];
  if (array.count > 0) memset(array.data, 0, sizeof(float) * size_t(array.count));
}

// data has to hold a value for each particle of the system. A missing channel is created by this
// call.
void SystemFLIPBase::setChannelData(int channel, const void* data) {
  if (data == nullptr || channel < 0 || channel >= kChannels) return;
  const int64_t words = getCount() * particleChannelArity(channel);
  if (slots[channel].count != words || !holds(particleChannels, channel)) {
    if (!solver->resizeParticleArray(slots[channel], words)) return;
    particleChannels |= 1u << channel;
  }
  if (words > 0) memcpy(slots[channel].data, data, sizeof(float) * size_t(words));
}

// Growing adds particles with all held channels zero, position included; shrinking cuts them off
// the end.
void SystemFLIPBase::setCount(int n) {
  if (n < 0) n = 0;
  for (int c = 0; c < kChannels; ++c) {
    if (!holds(particleChannels, c)) continue;
    const int64_t words = int64_t(n) * particleChannelArity(c);
    KYXUtils::KyxArray<float, int64_t>& array = slots[c];
    const int64_t old = std::min(array.count, words);
    if (!solver->resizeParticleArray(array, words)) return;
    if (words > old) memset(array.data + old, 0, sizeof(float) * size_t(words - old));
  }
  unbind();
}

// Raises capacity only. Counts and indices stay the same, so the system can remain bound.
void SystemFLIPBase::reserve(int n) {
  if (n <= 0) return;
  for (int c = 0; c < kChannels; ++c) {
    if (!holds(particleChannels, c)) continue;
    int64_t need = int64_t(n) * particleChannelArity(c);
    KYXUtils::KyxArray<float, int64_t>& array = slots[c];
    if (need == 0 || array.capacity >= need) continue;
    // A reserve that fails empties the channel while the others keep their particles: stop before any
    // stage reads the short channel.
    if (!array.reserve(need, true)) {
      failGrowth();
      return;
    }
  }
}

// A result of 0 means there is no id; the numbering in enableChannel starts at 1.
uint64_t SystemFLIPBase::getParticleId(uint32_t index) {
  const KYXUtils::KyxArray<float, int64_t>& ids = slots[ChID];
  if (ids.count < 2 * (int64_t(index) + 1)) return 0;
  uint32_t words[2];
  memcpy(words, ids.data + 2 * int64_t(index), sizeof(words));
  return uint64_t(words[0]) | (uint64_t(words[1]) << 32);
}

uint32_t SystemFLIPBase::addParticle(const float* position, uint32_t* seed, const void*) {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const int64_t index = createParticle(position, zero, seed, nullptr);
  return index < 0 ? UINT32_MAX : uint32_t(index);
}

// Only marks the particle, creating the flag channel if needed. It stays in the arrays, so indices
// remain valid, and operatorKills records that marks exist.
void SystemFLIPBase::killParticle(uint32_t index) {
  uint32_t word = 0;
  getChannelValue(index, ChFlag, &word);
  word |= kKilled;
  setChannelValue(index, ChFlag, &word, true);
  operatorKills.store(true, std::memory_order_relaxed);
}

// A restart needs all held channels, while an ordinary export writes the chosen ones.
uint32_t SystemFLIPBase::getExportChannelMask(bool forRestart) {
  return forRestart ? particleChannels : exportMask;
}

// The mask bit alone is not enough: a held channel without data counts as missing, so an empty
// system reports none.
bool SystemFLIPBase::hasChannel(int channel) {
  return channel >= 0 && channel < kChannels && holds(particleChannels, channel) && slots[channel].count > 0;
}

// order[j] names the old index of the particle that moves to place j: with 2, 0, 1 the old
// particle 2 comes first. It needs one entry per particle. Each channel goes through scratch
// because copying in place would overwrite values still to be read.
void SystemFLIPBase::reorder(const int* order) {
  if (order == nullptr) return;
  unbind();
  const int64_t n = getCount();
  KYXUtils::KyxArray<float, int64_t> scratch;
  for (int c = 0; c < kChannels; ++c) {
    KYXUtils::KyxArray<float, int64_t>& array = slots[c];
    const int a = particleChannelArity(c);
    if (a == 0 || array.count < n * a || array.count == 0) continue;
    if (!solver->resizeParticleArray(scratch, n * a)) return;
    for (int64_t j = n - 1; j >= 0; --j) {
      const int64_t from = order[j];
      if (from < 0 || from >= n) continue;
      memcpy(scratch.data + j * a, array.data + from * a, sizeof(float) * size_t(a));
    }
    memcpy(array.data, scratch.data, sizeof(float) * size_t(n * a));
  }
}

// Returns 1 only when the channel was newly allocated. A channel selected for export stays even if
// it is not wanted. In an inactive system all channel data is released and the request is ignored.
int SystemFLIPBase::enableChannel(int channel, bool wanted) {
  if (channel < 0 || channel >= kChannels) return 0;
  if (!isActive()) {
    for (auto& array : slots) array.freeMem();
    unbind();
    return 0;
  }
  const bool keep = wanted || holds(exportMask, channel);
  const bool allocated = holds(particleChannels, channel);
  if (allocated == keep) return 0;
  if (!keep) {
    slots[channel].freeMem();
    particleChannels &= ~(1u << channel);
    return 0;
  }
  if (!allocateChannel(channel)) return 0;
  if (channel == ChID) {
    const int64_t n = getCount();
    for (int64_t i = n - 1; i >= 0; --i) {
      // Particles that existed before the channel are numbered 1 .. n, which keeps 0 free for no
      // id, and nextId is moved past them.
      const uint64_t id = uint64_t(i + 1);
      const uint32_t words[2] = {uint32_t(id), uint32_t(id >> 32)};
      memcpy(slots[ChID].data + 2 * i, words, sizeof(words));
    }
    nextId.store(uint64_t(n + 1));
  }
  return 1;
}

// Sets colour, viscosity and texture coordinates of a newly emitted particle; a negative index
// means the last one. A source value is used only if the source's particle mask, or its grid mask
// when allowed, says the source has that channel. Otherwise colour and viscosity take the solver's
// defaults.
void SystemFLIPBase::setEmittedChannels(int64_t index, const float* colour, const float* viscosity,
                                        const float* uvw, uint32_t mask, uint32_t sourceParticleMask,
                                        uint32_t sourceGridMask, bool useGridMask) {
  if (index < 0) index = getCount() - 1;
  if (index < 0 || index >= getCount()) return;
  if (mask & 0x10) {
    const bool fromSource = (sourceParticleMask & 0x10) || (useGridMask && (sourceGridMask & 0x380));
    const float* value = fromSource && colour != nullptr ? colour : &solver->params.defaultLiquidColour.x;
    setChannelValue(uint32_t(index), ChColor, value, false);
  }
  if (mask & 0x20000) {
    const bool fromSource = (sourceParticleMask & 0x20000) || (useGridMask && (sourceGridMask & 0x400000));
    const float* value = fromSource && viscosity != nullptr ? viscosity : &solver->params.viscosity;
    setChannelValue(uint32_t(index), ChViscosity, value, false);
  }
  if (mask & 0x100) {
    const bool fromSource = (sourceParticleMask & 0x100) || (useGridMask && (sourceGridMask & 0x3800000));
    // There is no default here: without a source value the coordinates given by createParticle
    // remain.
    if (fromSource && uvw != nullptr) setChannelValue(uint32_t(index), ChTexUVW, uvw, false);
  }
}

// Gives the relaxation value that relaxRange rounds up to sub-steps. A viscosity of 0.01 at dt =
// 0.04 gives 3000 * 0.01 * 0.04 = 1.2, so 2 sub-steps. With the switch on and a threshold of 2, a
// viscosity of 0.5 reaches only 1.5 and returns 0, which leaves the particle's velocity alone.
float SystemFLIPBase::scaledViscosity(int64_t index) {
  float v = 0.0f;
  getChannelValue(uint32_t(index), ChViscosity, &v);
  v = FluidCoreFLIP::boundedViscosity(v);
  const bool gated = relax.thresholdSwitch != 0;
  if (gated && 3.0f * v < float(relax.threshold)) return 0.0f;
  const float value = 3000.0f * v * solver->dt;
  return gated ? value * relax.factor : value;
}

// ---------------------------------------------------------------------------------------------------------
// The concrete systems

bool SystemLiquid::isActive() {
  // During a grid resimulation the liquid takes part only if the grid holds all three 0x380
  // channels or the 0x400000 one, the bits setEmittedChannels checks for colour and viscosity.
  if (!resimulating()) return true;
  const uint32_t mask = solver->getGridChannelMask();
  return (mask & 0x380) == 0x380 || (mask & 0x400000) != 0;
}

int64_t SystemLiquid::createParticle(const float* p, const float* v, uint32_t* seed, PrtHolder* target) {
  const int64_t index = SystemFLIPBase::createParticle(p, v, seed, target);
  PrtHolder* h = target != nullptr ? target : this;
  // The base appended a zero, which would read as cell 0; all bits set marks that there is none.
  // The new entry is the last one of the holder.
  if (index >= 0 && h->slots[ChWallCell].count > 0) {
    const uint32_t none = 0xFFFFFFFFu;
    memcpy(h->slots[ChWallCell].data + h->slots[ChWallCell].count - 1, &none, sizeof(none));
  }
  return index;
}

void SystemLiquid::clear() {
  SystemFLIPBase::clear();
  previousPositions.freeMem();
}

float SystemLiquid::getParticleWeight(int64_t index) {
  uint32_t word = 0;
  if (!getChannelValue(uint32_t(index), ChFlag, &word) || !(word & 0x40)) return 1.0f;
  // The system's own anchored particles get a weight that makes them all but immovable; those
  // appended behind them get one from the wet dynamics below.
  if (index < ownParticleCount) return 10000.0f;
  static const float kTenths[10] = {1.0f,        1.25892541f, 1.58489319f, 1.99526231f, 2.51188643f,
                                    3.16227766f, 3.98107171f, 5.01187234f, 6.30957344f, 7.94328235f};
  static const float kPowers[6] = {0.1f, 1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f};
  const float w = solver->params.wetDynamics;
  float s = w;
  if (holds(particleChannels, ChViscosity)) getChannelValue(uint32_t(index), ChViscosity, &s);
  // The result approximates 10 to the power x in steps of a tenth. With w = 1 and s = 0.5, x is 2
  // and the weight 1 * 100. With s = 0.125, x is -0.25: k wraps from -2 to 8 and the weight is
  // 6.31 * 0.1, about 0.63.
  const float x = 6.0f * w * s - 1.0f;
  int k = int(std::trunc(10.0f * x)) % 10;
  if (k < 0) k += 10;
  const int e = int(std::floor(std::clamp(x, -1.0f, 4.0f)));
  return kTenths[k] * kPowers[e + 1];
}

float SystemLiquid::getBlendFactor(int64_t index) {
  float v[3] = {0.0f, 0.0f, 0.0f};
  getChannelValue(uint32_t(index), ChVelocity, v);
  const float dt = solver->dt;
  // s is the squared distance travelled in a step. At 0.5 cells and nonNewtonian = 0.25 the factor
  // is 0.5; faster particles approach 1 and slow ones 0. The tiny addend avoids 0 / 0 for a
  // resting particle when nonNewtonian is 0.
  const float s = (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * dt * dt + 1e-12f;
  return s / (s + solver->params.nonNewtonian);
}

SystemWetMap::SystemWetMap(FluidCoreFLIP* solverArg) : SystemFLIPBase(solverArg) {
  particleChannels = 0x3D005;
  // Both exported channels are among the held ones, and enableChannel does not release them while
  // they are exported.
  exportMask = 5;
}

// Needs wetting to be on, and during a grid resimulation also the wet map's own resimulation
// setting. Foam and splashes follow the same pattern.
bool SystemWetMap::isActive() {
  return (solver->loadFlags() & FluidCoreBase::kWetting) && (!resimulating() || isResimulated());
}

bool SystemWetMap::isResimulated() {
  return solver->params.resimulateWetMap;
}

void SystemWetMap::clear() {
  SystemFLIPBase::clear();
  wetChannel.release();
}

SystemFoam::SystemFoam(FluidCoreFLIP* solverArg) : SystemFLIPBase(solverArg) {
  particleChannels = 0x1007;
}

bool SystemFoam::isActive() {
  return (solver->loadFlags() & FluidCoreBase::kFoam) && (!resimulating() || isResimulated());
}

bool SystemFoam::isResimulated() {
  return solver->params.resimulateFoam;
}

// Adds a random size to what the base creates. A null seed is replaced by a local one starting at
// 0. The base index refers to the holder written to, so the size and pattern channels are indexed
// there as well.
int64_t SystemFoam::createParticle(const float* p, const float* v, uint32_t* seed, PrtHolder* target) {
  const int64_t index = SystemFLIPBase::createParticle(p, v, seed, target);
  if (index < 0) return index;
  PrtHolder* h = target != nullptr ? target : this;
  uint32_t own = 0;
  uint32_t* s = seed != nullptr ? seed : &own;
  const FluidCoreParams& prm = solver->params;
  if (h->slots[ChSize].count > index)
    h->slots[ChSize].data[index] =
        FluidCoreBase::randomVariation(prm.foamSize, prm.foamSizeVariation, prm.foamShrink, prm.foamSizeDistribution, s);
  if (holds(particleChannels, ChPattern) && h->slots[ChPattern].count > index)
    h->slots[ChPattern].data[index] = -100.0f;
  return index;
}

bool SystemFoam::Order::skip(int t) {
  const float* size = foam->slots[ChSize].data;
  if (foam->slots[ChSize].count <= std::max<int64_t>(s, t)) return t >= s;
  return size[s] < size[t] || (size[s] <= size[t] && t >= s);
}

float SystemFoam::getOutsideLifetime() {
  return solver->params.foamOutsideLife;
}

SystemSplash::SystemSplash(FluidCoreFLIP* solverArg) : SystemFLIPBase(solverArg) {
  particleChannels = 0x1007;
}

bool SystemSplash::isActive() {
  return (solver->loadFlags() & FluidCoreBase::kSplashes) && (!resimulating() || isResimulated());
}

bool SystemSplash::isResimulated() {
  return solver->params.resimulateSplashes;
}

// The seed is not used by splashes and is not passed on.
int64_t SystemSplash::createParticle(const float* p, const float* v, uint32_t*, PrtHolder* target) {
  return SystemFLIPBase::createParticle(p, v, nullptr, target);
}

uint32_t SystemSplash::addParticle(const float* position, uint32_t* seed, const void* emitter) {
  const uint32_t index = SystemFLIPBase::addParticle(position, seed, emitter);
  if (index != UINT32_MAX) {
    const float one = 1.0f;
    // The base leaves the size at zero, so it is set here, creating the channel if it is missing.
    setChannelValue(index, ChSize, &one, true);
  }
  return index;
}

float SystemSplash::getOutsideLifetime() {
  return solver->params.splashTimeout;
}

// A single entry tells correctTile to use 0.5 for all edges. This relies on the list being empty
// beforehand, which ParticleGraph::prepare ensures.
void SystemSplash::setRestDistances(KYXUtils::Job*, ParticleGraph& g) {
  const float half = 0.5f;
  if (!g.distances.append(half)) solver->outOfMemoryStop(true);
}

// Mist hangs on the splash switch and also needs a splash split above practically zero.
bool SystemMist::isActive() {
  return (solver->loadFlags() & FluidCoreBase::kSplashes) && solver->params.splashSplit > 1e-6f &&
         (!resimulating() || isResimulated());
}

// Walks the members, subtracting their counts: with 100 and 50 particles, index 120 is particle 20
// of the second member. Past the last member the result is null and local is not written.
SystemFLIPBase* PGUnion::locate(int64_t u, int64_t* local) const {
  for (int m = 0; m < memberCount; ++m) {
    if (u < memberCounts[m]) {
      *local = u;
      return members[m];
    }
    u -= memberCounts[m];
  }
  return nullptr;
}

const float* PGUnion::getPosition(int64_t index) const {
  int64_t local = 0;
  SystemFLIPBase* member = locate(index, &local);
  return member != nullptr ? member->getPosition(local) : nullptr;
}

float* PGUnion::getVelocity(int64_t index) {
  int64_t local = 0;
  SystemFLIPBase* member = locate(index, &local);
  return member != nullptr ? member->getVelocity(local) : nullptr;
}

uint32_t* PGUnion::getFlags(int64_t index) {
  int64_t local = 0;
  SystemFLIPBase* member = locate(index, &local);
  return member != nullptr ? member->getFlags(local) : nullptr;
}

// Forgets the members without clearing them; their particles are untouched.
void PGUnion::clear() {
  SystemFLIPBase::clear();
  totalCount = 0;
  memberCount = 0;
}

// The count is recorded at this moment, so a member that gains or loses particles afterwards no
// longer matches the union's indices. Members are referenced and not owned, and their order of
// adding fixes the index order.
bool PGUnion::addSystem(SystemFLIPBase* system) {
  if (system == nullptr || memberCount >= kMaxMembers) return false;
  const int64_t count = system->getCount();
  members[memberCount] = system;
  memberCounts[memberCount] = count;
  ++memberCount;
  totalCount += int32_t(count);
  return true;
}
