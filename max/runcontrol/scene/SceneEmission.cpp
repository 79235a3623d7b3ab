/*
 * Answers what emits from a node and how strongly: it walks the host's dependents to find the
 * source that lists the node, reads a channel's value from a texture map or from vertex colours,
 * and collects the modifiers that scale a source's discharge. The results meet in a SourceRecord,
 * which owns its modifier entries and can be compared with another record to see whether the
 * emission changed. The search for a source also warns when several list the node, and one static
 * mute keeps that warning from coming back until it is reset.
 */
#include "max/runcontrol/scene/SceneEmission.h"

#include <cstring>
#include <utility>
#include <vector>

#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxString.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/runcontrol/TextureSampling.h"
#include "max/runcontrol/scene/SceneSimulation.h"
#include "max/runcontrol/scene/SourceParamIds.h"
#include "platform/host/Texmap.h"
#include "shading/KestrixParams.h"

namespace {

// The process-wide mute of the several-sources warning.
int severalSourcesMuted = 0;

KYXUtils::KyxString emissionNodeName(INode* node) {
  return node ? KYXUtils::KyxString(node->GetName()) : KYXUtils::KyxString("");
}

// The first node that holds the object.
INode* nodeOf(ReferenceTarget* object) {
  if (!object) return nullptr;
  DependentIterator it(object);
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next())
    if (maker->SuperClassID() == BASENODE_CLASS_ID)
      return static_cast<INode*>(static_cast<ReferenceTarget*>(maker));
  return nullptr;
}

// A transform as the sampler takes it: its four rows one after the other.
void emissionTransformRows(const Matrix3& m, float rows[12]) {
  for (int r = 0; r < 4; ++r) {
    const Point3 row = m.GetRow(r);
    rows[3 * r] = row.x, rows[3 * r + 1] = row.y, rows[3 * r + 2] = row.z;
  }
}

}  // namespace

// The record owns its entries, so code that empties the list must delete them first, or they leak.
SourceRecord::~SourceRecord() {
  for (DischargeModifierEntry* entry : modifiers) delete entry;
}

bool SourceRecord::differsFrom(const SourceRecord& other) const {
  // The value fields run without padding from amount to uvwDriftSpeed.
  const size_t valueBytes =
      size_t(reinterpret_cast<const char*>(&uvwDriftSpeed) - reinterpret_cast<const char*>(&amount)) +
      sizeof(float);
  // The comparison is bytewise, so the order of the fields matters: a value declared outside this
  // run goes unnoticed unless it gets a test of its own, and 0.0 against -0.0 counts as a
  // difference.
  if (std::memcmp(&amount, &other.amount, valueBytes) != 0) return true;
  if (std::memcmp(maps, other.maps, sizeof(maps)) != 0) return true;
  if (vertexColourMask != other.vertexColourMask || source != other.source ||
      sourceStamp != other.sourceStamp)
    return true;
  // Modifier contents are not compared; one entry on either side is enough.
  if (modifiers.count > 0 || other.modifiers.count > 0) return true;
  // Drifting texture coordinates change at every step.
  return uvwDriftMode != 0 || other.uvwDriftMode != 0;
}

void resetEmittingSourceWarning() {
  severalSourcesMuted = 0;
}

SceneSource* findEmittingSource(SceneSimulation& sim, INode* simNode, INode* node) {
  (void)simNode;
  if (!node) return nullptr;
  // Each source with the object whose node names it.
  std::vector<std::pair<SceneSource*, ReferenceTarget*>> sources;
  DependentIterator it(node);
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next()) {
    auto* block = dynamic_cast<IParamBlock2*>(maker);
    // Testing the owner's class first keeps pb_sources from being asked of a block with another
    // layout.
    if (!block || !block->GetOwner() || !isSourceClassId(block->GetOwner()->ClassID())) continue;
    auto* source = dynamic_cast<SceneSource*>(block->GetOwner());
    auto* object = dynamic_cast<ReferenceTarget*>(block->GetOwner());
    if (!source || !object) continue;
    bool listed = false;
    for (int i = 0, n = block->Count(pb_sources); i < n && !listed; ++i)
      listed = block->GetINode(pb_sources, 0, i) == node;
    // The walk may reach a source more than once; listing it twice would raise the warning for a
    // single source.
    bool known = false;
    for (const auto& s : sources) known = known || s.first == source;
    if (listed && !known && sim.sourceAffects(nodeOf(object))) sources.emplace_back(source, object);
  }
  if (sources.empty()) return nullptr;
  if (sources.size() > 1 && sim.isFirstStep() && !severalSourcesMuted) {
    // The winner is named last in the bracket: sources A, B and C found in that order give "(B, C
    // and A)" and then "Only A will affect it".
    const KYXUtils::KyxString first = emissionNodeName(nodeOf(sources[0].second));
    KYXUtils::KyxString others;
    for (size_t i = 1; i < sources.size(); ++i) {
      if (i > 1) others += ", ";
      others += emissionNodeName(nodeOf(sources[i].second));
    }
    KYXUtils::KyxString text = "Node ";
    text += emissionNodeName(node);
    text += " added to more than one source(";
    text += others;
    text += " and ";
    text += first;
    text += ")!\nOnly ";
    text += first;
    text += " will affect it!\n";
    int mute = 0;
    showMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION, nullptr, nullptr, &mute);
    // Shown once per process whatever the check box says.
    severalSourcesMuted = 1;
  }
  return sources[0].first;
}

bool sampleEmissionChannel(const Mesh* mesh, const SourceRecord& record, INode* node, int channel,
                           const Point3& b, const Point3& localPoint, TimeValue t, const Matrix3& world,
                           const Matrix3* second, const Box3& box, int face, Color& out) {
  out = Color(0.0f, 0.0f, 0.0f);
  if (channel < 0 || channel >= kEmitChannelCount) return false;
  if ((record.textureMask >> channel) & 1u) {
    Texmap* map = record.maps[channel];
    // A set bit without a map ends here; vertex colours are not tried as a substitute.
    if (!map) return false;
    float worldRows[12], secondRows[12];
    emissionTransformRows(world, worldRows);
    if (second) emissionTransformRows(*second, secondRows);
    TextureSamplePoint at;
    at.coords = b;
    at.point = localPoint;
    at.time = t;
    // The sample point holds pointers into this function's arrays, so it must not outlive the
    // call.
    at.pointTransformRows = worldRows;
    at.objectTransformRows = second ? secondRows : nullptr;
    at.box = &box;
    at.node = node;
    at.mesh = const_cast<Mesh*>(mesh);
    at.faceIndex = mesh && face < mesh->numFaces ? face : -1;
    const AColor c = sampleTextureColor(map, at);
    out = Color(c.r, c.g, c.b);
    return true;
  }
  if (((record.vertexColourMask >> channel) & 1u) && mesh && face >= 0 && face < mesh->numFaces &&
      mesh->numCVerts > 0 && mesh->vcFace) {
    const TVFace& f = mesh->vcFace[face];
    const float w[3] = {b.x, b.y, b.z};
    Point3 sum(0.0f, 0.0f, 0.0f);
    for (int k = 0; k < 3; ++k) {
      const DWORD v = f.t[k];
      // An out-of-range vertex index adds nothing, and the other weights are not raised to make up
      // for it. With b = (0.5, 0.25, 0.25), a white first corner and two black ones give a grey of
      // 0.5.
      if (v < DWORD(mesh->numCVerts)) sum += mesh->vertCol[v] * w[k];
    }
    out = Color(sum.x, sum.y, sum.z);
    return true;
  }
  return false;
}

bool collectDischargeModifiers(SceneSource* source, TimeValue t,
                               KYXUtils::KyxArray<DischargeModifierEntry*>& list) {
  IParamBlock2* block = source ? source->sourceBlock() : nullptr;
  if (!block) return false;
  bool velocityBased = false;
  for (int i = 0; i < source->dischargeLinkCount(); ++i) {
    const SourceDischargeLink link = source->dischargeLink(i);
    INode* modifierNode = block->GetINode(ParamID(link.linkParam), t);
    // A chain that comes back to a modifier it passed ends there.
    std::vector<INode*> visited;
    while (modifierNode) {
      bool seen = false;
      for (INode* v : visited) seen = seen || v == modifierNode;
      if (seen) break;
      visited.push_back(modifierNode);
      auto* modifier = dynamic_cast<SceneDischargeModifier*>(modifierNode->GetObjectRef());
      // A node that is no modifier ends its chain, while a modifier of kind 0 is passed over and
      // the chain goes on.
      if (!modifier) break;
      const int kind = modifier->settings().getInt("affectby", double(t), 0);
      if (kind != 0) {
        auto* entry = new DischargeModifierEntry;
        entry->variable.variableId = kind;
        // The whole chain acts on the link's channel, so the factors of its modifiers multiply
        // there.
        entry->variable.target = link.channelIndex;
        entry->variable.coordinateMode = modifier->settings().getInt("affectspace", double(t), 0);
        if (modifier->readCurve(double(t), entry->curve)) entry->curve.updateSplines();
        // After a successful append the holder of the list must delete the entry; a refused one is
        // freed here and does not count as velocity based.
        if (!list.append(entry)) {
          delete entry;
        } else if (kind >= 8 && kind <= 11) {
          velocityBased = true;
        }
      }
      modifierNode = modifier->settings().getNode("dmodnext", double(t), 0);
    }
  }
  return velocityBased;
}

// Rows are looked up by emission channel number, so their order has to match the kEmit constants;
// the row of zeros is the velocity's.
const EmissionChannelMap kEmissionChannelMaps[kEmitChannelCount] = {
    {pb_usedmap, pb_dmap, 0},         {pb_usetmap, pb_tmap, 0x2},           {pb_usesmap, pb_smap, 0x4},
    {pb_useflmap, pb_flmap, 0x400},   {pb_useprtmap, pb_prtmap, 0x800},     {0, 0, 0},
    {pb_useuvwmap, pb_uvwmap, 0x380}, {pb_useviscmap, pb_viscmap, 0x400000}};

uint32_t particleChannelFlagsOf(IParamBlock2* pb, TimeValue t, int particleType, uint32_t channelFlags) {
  uint32_t out = 0;
  const bool colourOn = (channelFlags & 0x380) != 0;
  if (particleType == 0x30000) {
    if (pb->GetInt(pb_prtexportvel, t)) out |= 0x2;
    if (pb->GetInt(pb_prtexportage, t)) out |= 0x8;
    // Colour needs both its switch and a grid colour channel: with velocity and colour export on,
    // channelFlags 0x380 gives 0x12, while 0x800 gives 0x2.
    if (pb->GetInt(pb_prtexportrgb, t) && colourOn) out |= 0x10;
    if (pb->GetInt(pb_prtexportid, t)) out |= 0x400;
  } else if (colourOn) {
    out |= 0x10;
  }
  if (channelFlags & 0x400000) out |= 0x20000;
  return out;
}
