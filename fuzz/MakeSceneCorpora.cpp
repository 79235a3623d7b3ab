// Writes the seed files of the preset and scene-chunk fuzz targets with the product's own writers: a fire
// simulator's simulation and render presets and a parameter log of its node over three frames; and each of
// the scene objects, newer and older, saved as the host saves it (its chunks, then its parameter blocks'),
// behind the byte that picks it.
// Usage: make_scene_corpora <preset folder> <chunk folder> <older objects' chunk folder>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/SceneChunks.h"
#include "max/helpers/PRTReaderObject.h"
#include "max/render/Atmos.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

namespace {

bool writePresets(const std::string& folder) {
  ClassDirectory& dir = ClassDirectory::GetClassDirectory();
  for (ClassDesc* cd : std::vector<ClassDesc*>{getFireSimObjMaxDesc(), getLiquidSimObjMaxDesc(),
                                               getMixedSimObjMaxDesc(), getAtmosDesc()})
    dir.AddClass(cd);
  auto* sim = new FireSimObjMax(false);
  GetCOREInterface()->CreateObjectNode(sim, u"Sim");
  SimComponentMax* s = sim->simComp();
  s->setInt("burning", 0, 1, 0);
  s->setFloat("cellsz", 0, 0.5f, 0);
  KYXUtils::KyxString error;
  SimComponentMax::saveSimPreset(sim, error, (folder + "/simulation.tpr").c_str());
  if (error.length() != 0) return false;
  RendComponentMaxGUI* rend = getRendComponent(sim);
  if (!rend || rend->saveRenderPreset((folder + "/render.tpr").c_str()).length() != 0) return false;

  // A log of the node's blocks at frames 0, 1 and 2, with a change at each.
  CBaseComponent::ParamLogMax logger;
  if (!logger.createLogFile((folder + "/log.txt").c_str())) return false;
  const int ticks = GetTicksPerFrame();
  for (int frame = 0; frame < 3; ++frame) {
    s->setFloat("cellsz", 0, 0.5f + 0.25f * float(frame), 0);
    logger.logParamBlocks(sim, -1, frame * ticks, "Sim", 0, nullptr);
  }
  return true;
}

// Each object of the table behind the byte that picks it, in its own file.
template <size_t N>
bool writeChunks(const std::string& folder, const SceneChunks::DescGetter (&table)[N]) {
  for (size_t kind = 0; kind < N; ++kind) {
    auto* object = static_cast<ReferenceTarget*>(table[kind]()->Create(FALSE));
    if (!object) return false;
    // The reader's file makes an asset chunk.
    if (table[kind] == getPRTReaderDesc)
      static_cast<PRTReader*>(object)->pblock2->SetValue(prt_prtpath, 0, u"C:\\prt\\drop_####.prt");
    std::vector<uint8_t> bytes = SceneChunks::saveChunks(object);
    object->DeleteThis();
    bytes.insert(bytes.begin(), uint8_t(kind));
    const std::string path = folder + "/object" + std::to_string(kind) + ".chunks";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0 || !written) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <preset folder> <chunk folder> <older objects' chunk folder>\n", argv[0]);
    return 2;
  }
  const bool ok = writePresets(argv[1]) && writeChunks(argv[2], SceneChunks::kNewerObjects) &&
                  writeChunks(argv[3], SceneChunks::kOlderObjects);
  if (!ok) fprintf(stderr, "a seed could not be written\n");
  return ok ? 0 : 1;
}
