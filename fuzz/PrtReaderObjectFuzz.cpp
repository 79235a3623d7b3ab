// libFuzzer target: the input as the PRT file of a PRT reader object in the scene, read the way the host and
// the renderers read it: the update that loads the file and sizes the viewport box, every particle query of
// the particle object (positions, velocities, sizes, ages, ids, orientations, colours, through the host's
// per-tick interface too) and the id map that the born-index queries build over every particle. The queries
// stay inside the particles the object answers; the id map is checked against the ids it was built from.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/PRTParticleSystem.h"
#include "max/helpers/PRTReaderObject.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"

namespace {

// Every particle is queried up to this many; past it, the first and last particles and a stride between.
constexpr int kAllQueried = 1 << 17;
// The id map and the cached tables are built over every particle up to this many (a file's count is bounded
// by its bytes, and their builds are linear in it).
constexpr int kMapped = 1 << 20;

struct Scene {
  PRTReader* reader = nullptr;
  INode* node = nullptr;
  std::string paths[2];
};

Scene& scene() {
  static Scene* s = [] {
    auto* made = new Scene;
    made->reader = static_cast<PRTReader*>(getPRTReaderDesc()->Create(FALSE));
    if (!made->reader) std::abort();
    made->node = GetCOREInterface()->CreateObjectNode(made->reader, u"Reader");
    const std::string base = "/tmp/kyx-fuzz-prt-object-" + std::to_string(getpid());
    made->paths[0] = base + "-a.prt";
    made->paths[1] = base + "-b.prt";
    return made;
  }();
  return *s;
}

void query(PRTReader::PRTparticleSystem* ps, int i) {
  (void)ps->positionFast(i);
  (void)ps->velocityFast(i);
  (void)ps->sizeFast(i);
  (void)ps->ageTicksFast(i);
  (void)ps->orientation(i);
  (void)ps->colour(i);
  (void)ps->ParticlePosition(0, i);
  (void)ps->ParticleVelocity(0, i);
  (void)ps->ParticleSize(0, i);
  (void)ps->ParticleAge(0, i);
  (void)ps->GetParticleScaleByIndex(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scene& s = scene();
  // The file name changes with every input, so that every update reads its file, and so does the time, so
  // that every input builds its id map afresh.
  static int turn = 0;
  turn ^= 1;
  const std::string& path = s.paths[turn];
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  const bool written = size == 0 || fwrite(data, 1, size, file) == size;
  fclose(file);
  if (!written) {
    unlink(path.c_str());
    return 0;
  }
  const std::u16string wide(path.begin(), path.end());
  s.reader->pblock2->SetValue(prt_prtpath, 0, wide.c_str());
  PRTReader::PRTparticleSystem* ps = s.reader->particles();
  const TimeValue t = turn * GetTicksPerFrame();
  ps->UpdateParticles(s.node, t);
  unlink(path.c_str());

  const int n = ps->NumParticles();
  if (n < 0 || int64_t(n) != ps->data().count) std::abort();
  if (ps->isLoaded() != (n > 0)) std::abort();
  const int step = n <= kAllQueried ? 1 : n / 4096;
  // A file without channels may declare up to INT32_MAX particles: the index is stepped in 64 bits so the
  // last stride cannot overflow.
  for (int64_t i = 0; i < n; i += (i < 1024 || i >= n - 1024) ? 1 : step) query(ps, int(i));

  if (n <= kMapped) {
    // The born index of the particle a look-up answers is the one asked for, and the answer is the last
    // particle of that id; an id no particle has answers 0.
    for (int64_t w = 0; w < n; w += (w < 1024 || w >= n - 1024) ? 1 : (n <= kAllQueried ? 1 : step)) {
      const int i = int(w);
      const int born = ps->GetParticleBornIndex(i);
      const int found = ps->GetParticleIndex(born);
      if (found < i || found >= n || ps->GetParticleBornIndex(found) != born) std::abort();
      (void)ps->GetParticleAgeByBornIndex(born);
      (void)ps->GetParticleScaleByBornIndex(born);
      (void)ps->GetParticleOrientationByBornIndex(born);
      (void)ps->GetParticlePositionByIndex(i);
      (void)ps->GetParticleSpeedByIndex(i);
    }
    if (n == 0 && ps->GetParticleIndex(12345) != 0) std::abort();
  }
  return 0;
}
