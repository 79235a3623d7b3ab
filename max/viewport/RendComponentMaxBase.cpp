#include "max/viewport/RendComponentMaxBase.h"

#include "max/runcontrol/scene/MeshTreeMaxNode.h"
#include "shading/VolumeShader.h"

RendComponentMaxBase::RendComponentMaxBase(BaseObjMax* owner) : owner(owner) {
  volumeShaders.divisor = 4;
}

// The shaders are render end's to delete, and the frame holder drops its own reference.
RendComponentMaxBase::~RendComponentMaxBase() = default;

RefTargetHandle RendComponentMaxBase::GetReference(int i) {
  if (i != 0 || volumeShaders.count == 0 || !volumeShaders[0]) return nullptr;
  const VolumeShaderRenderData* data = volumeShaders[0]->getRenderData();
  return data ? data->cutter : nullptr;
}

void RendComponentMaxBase::SetReference(int i, RefTargetHandle target) {
  if (i != 0) return;
  // Only a mesh tree cuts; anything else leaves the shaders uncut.
  auto* tree = target && target->ClassID() == MeshTreeMaxNode::kClassId
                   ? static_cast<MeshTreeMaxNode*>(target)
                   : nullptr;
  for (IVolumeShader3dsMax* shader : volumeShaders) {
    VolumeShaderRenderData* data = shader ? shader->getRenderData() : nullptr;
    if (!data) continue;
    data->cutter = target;
    if (VolumeShader* volume = shader->getVolumeShader()) volume->cutGeometry = tree;
  }
}
