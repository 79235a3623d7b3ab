/*
 * Keeps simulator cache files, particle group nodes and running solvers in step with scene events,
 * and turns a combined simulator into a liquid one. The rename and save paths work alike: a cache
 * path is expanded under the old and the new name or scene path, the target sequence is erased,
 * and the old one is moved or copied onto it. Rename handling looks at the single renamed node,
 * while the other handlers walk the scene's node list. The conversion sends settings through a
 * temporary log file, copies texts and maps directly, and then points the old simulator's nodes at
 * the new object.
 */
#include "max/simulator/SceneHandlers.h"

#include <cstdio>

#include "cache/CacheFile.h"
#include "cache/CacheSequenceSearch.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/EnumFiles.h"
#include "kyxutils/Log.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/CachePaths.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KyxScriptErrMax.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SharedCacheFrames.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/IInstanceMgr.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/WinUser.h"

using KestrixEnum::EnumFiles;
using KYXUtils::KyxString;

namespace {

// The writer and the reader of a conversion must pass the same section name, or the reader would
// look for settings under a heading that was not written.
constexpr const char kTransferSection[] = "#transfer#";

// The answer comes from the frame range the search collects: a range whose minimum lies above its
// maximum counts as no files. An empty pattern is answered before anything is enumerated.
bool hasFiles(const KyxString& pattern) {
  if (pattern.length() == 0) return false;
  KestrixEnum::MinMaxFrameSearch search;
  search.enumerate(pattern.c_str(), EnumFiles::kExactNames);
  return search.minFrame <= search.maxFrame;
}

// Callers run this on a target pattern before carrying files there, so frames of an older, longer
// sequence do not stay mixed with the new ones.
void eraseFiles(const KyxString& pattern) {
  KestrixEnum::EraseFiles erase;
  erase.enumerate(pattern.c_str(), EnumFiles::kExactNames);
}

// With copy false the files are moved and the source sequence disappears; with copy true it stays.
// A rename moves, while saving under a new path copies if the scene already had a path.
void carryFiles(const KyxString& from, const KyxString& to, bool copy) {
  KestrixEnum::MoveFiles mover(to.c_str(), copy);
  mover.enumerate(from.c_str(), EnumFiles::kExactNames);
}

// Whether a simulator node other than `self` writes the pattern (as its output or resimulation output).
bool writtenByAnotherNode(INode* self, const KyxString& pattern) {
  INodeTab nodes;
  getSceneNodes(nodes);
  for (INode* node : nodes) {
    // The node itself is skipped because it already bears the new name, so its own pattern would
    // match and block the rename it is meant to follow.
    if (node == self || !getSimObject(node)) continue;
    KyxString name(node->GetName());
    for (bool resim : {false, true})
      if (expandCachePath(node, name.c_str(), false, resim) == pattern.c_str()) return true;
  }
  return false;
}

// Output patterns under the old and the new node name. Only a sequence that exists is carried over, and only
// onto a pattern no other simulator writes: renaming a simulator after another must not erase that one's
// cache.
void followRename(INode* node, const KyxString& oldName, const KyxString& newName, bool resim) {
  KyxString from = expandCachePath(node, oldName.c_str(), false, resim);
  KyxString to = expandCachePath(node, newName.c_str(), false, resim);
  // Equal patterns occur when the output path does not depend on the node name. The test must come
  // before the erase, since erasing the target would then delete the source sequence itself.
  if (from == to.c_str() || !hasFiles(from) || writtenByAnotherNode(node, to)) return;
  eraseFiles(to);
  carryFiles(from, to, false);
}

// The transfer file of a conversion: "<SystemDrive>\TavixKestrix\transfer.trf".
KyxString transferFilePath() {
  KyxString path;
  KYXUtils::getDefaultFolder(path);
  path += "transfer.trf";
  return path;
}

// Searches the blocks in order by internal name and returns the first match, with block set to the
// one that owns it. On failure it returns null and leaves block as it was, so callers must test
// the result first.
ParamDef* findParamDef(Animatable* object, const std::u16string& name, IParamBlock2*& block) {
  for (int b = 0; b < object->NumParamBlocks(); ++b) {
    IParamBlock2* pb = object->GetParamBlock(b);
    if (!pb || !pb->GetDesc()) continue;
    ParamBlockDesc2* d = pb->GetDesc();
    for (int i = 0; i < d->Count(); ++i) {
      ParamDef& def = d->GetParamDefByIndex(i);
      if (def.int_name == name) {
        block = pb;
        return &def;
      }
    }
  }
  return nullptr;
}

// A parameter log carries neither texts nor texture maps, so those follow by name.
void copyTextsAndMaps(Animatable* from, Animatable* to) {
  // Works on the value at time 0, so the text or map found there is what the target receives.
  // Parameters without a counterpart in the target are passed over silently.
  for (int b = 0; b < from->NumParamBlocks(); ++b) {
    IParamBlock2* source = from->GetParamBlock(b);
    if (!source || !source->GetDesc()) continue;
    ParamBlockDesc2* d = source->GetDesc();
    for (int i = 0; i < d->Count(); ++i) {
      ParamDef& def = d->GetParamDefByIndex(i);
      const ParamType2 kind = base_type(def.type);
      if (kind != TYPE_STRING && kind != TYPE_FILENAME && kind != TYPE_TEXMAP) continue;
      IParamBlock2* target = nullptr;
      ParamDef* other = findParamDef(to, def.int_name, target);
      // The same name is not enough: kind and array form must agree too. A single text named like
      // an array of texts in the target is therefore not copied.
      if (!other || base_type(other->type) != kind || is_tab(other->type) != is_tab(def.type)) continue;
      const int count = is_tab(def.type) ? source->Count(def.ID) : 1;
      // The target array takes the source's length before it is filled. A source with 3 entries
      // makes the target 3 long, and the loop then writes indices 0, 1 and 2.
      if (is_tab(def.type)) target->SetCount(other->ID, count);
      for (int e = 0; e < count; ++e) {
        if (kind == TYPE_TEXMAP)
          target->SetValue(other->ID, 0, source->GetTexmap(def.ID, 0, e), e);
        else
          target->SetValue(other->ID, 0, source->GetStr(def.ID, 0, e), e);
      }
    }
  }
}

}  // namespace

// Does nothing without a payload or a node, during a merge, or for a node that is no simulator.
// The output and the resimulation output are then followed separately, so one can be carried over
// while the other is left alone.
void moveCacheFilesOnRename(void*, NotifyInfo* info) {
  auto* change = info ? static_cast<NameChange*>(info->callParam) : nullptr;
  if (!change || !change->node || BaseObjMax::mergeInProgress() || !getSimObject(change->node)) return;
  // The host renames before it tells, so the old name normally names no node any more; a node that does carry
  // it is another simulator's, whose files must stay.
  INode* byOldName = GetCOREInterface()->GetINodeByName(change->oldname);
  if (byOldName && byOldName->GetHandle() != change->node->GetHandle()) return;
  KyxString oldName(change->oldname), newName(change->newname);
  followRename(change->node, oldName, newName, false);
  followRename(change->node, oldName, newName, true);
}

void rebindParticleGroupPlaceholders(void*, NotifyInfo*) {
  Interface* ip = GetCOREInterface();
  INodeTab nodes;
  // The list is complete before the loop starts, so deleting nodes below does not disturb the walk
  // through the scene tree.
  getSceneNodes(nodes);
  for (INode* tagged : nodes) {
    MSTR group;
    int systemId = 0;
    // A placeholder has a simulator component as well as both properties. A node with just one of
    // the two tags is not touched.
    if (!getSimComponent(tagged) || !tagged->GetUserPropString(u"kyxgroupname", group) ||
        !tagged->GetUserPropInt(u"kyx_system_id", systemId))
      continue;
    INode* simNode = ip->GetINodeByHandle(static_cast<ULONG>(systemId));
    if (!simNode) {
      // When the stored handle finds no node, the simulator is sought among the placeholder's
      // instances. The first one bearing neither property is taken, which rules out the
      // placeholder itself and others like it.
      INodeTab instances;
      IInstanceMgr::GetInstanceMgr()->GetInstances(*tagged, instances);
      for (INode* instance : instances) {
        if (instance->UserPropExists(u"kyxgroupname") || instance->UserPropExists(u"kyx_system_id")) continue;
        simNode = instance;
        break;
      }
    }
    if (simNode) {
      KyxString groupName(group.c_str());
      // References to the placeholder are redirected to the particle system node before the
      // placeholder is deleted, so their makers do not lose their target with it.
      if (INode* system = findOrCreateParticleSysNode(simNode, groupName.c_str(), true)) {
        DependentIterator dependents(tagged);
        while (ReferenceMaker* maker = dependents.Next())
          for (int r = 0; r < maker->NumRefs(); ++r)
            if (maker->GetReference(r) == tagged) maker->ReplaceReference(r, system);
      }
    }
    ip->DeleteNode(tagged, FALSE);
  }
}

void releaseSceneSimulations(void*, NotifyInfo*) {
  Interface* ip = GetCOREInterface();
  INodeTab nodes;
  getSceneNodes(nodes);
  // Stopping comes before the erasing and releasing below, because a run still going could be
  // using the cache files or the shared frames. Rollouts are closed whether or not a solver
  // exists.
  for (INode* node : nodes) {
    BaseSimObjMax* sim = getSimObject(node);
    if (!sim || !sim->simComp()) continue;
    if (sim->simComp()->solver) sim->simComp()->stopSim();
    sim->closeAllRollouts();
  }
  // An empty file name means the scene was never saved, so its frames lie in the default folder.
  // With a scene directory of "C:\scenes" the pattern becomes
  // "C:\scenes\Untitled_Kestrix_frames\*#.ekv"; the backslash is added only when the directory
  // does not already end in one.
  if (ip->GetCurFileName().empty()) {
    KyxString pattern(ip->GetDir(APP_SCENE_DIR));
    if (pattern.length() > 0 && pattern.lastChar() != '\\') pattern += "\\";
    pattern += "Untitled_Kestrix_frames\\*#.ekv";
    KestrixEnum::EraseFiles erase;
    erase.enumerate(pattern.c_str(), EnumFiles::kAllFiles);
  }
  releaseSharedCacheFrames(0);
}

// Carries the cache over when the output setting is derived from the scene's place or name; an
// explicit path stays valid after the save and needs no move. The old patterns are expanded with
// the old scene path, which is why scenePath is replaced last.
void BaseSimObjMax::moveCacheFiles(const KyxString& oldScenePath, const KyxString& newScenePath) {
  KestrixParams* params = simComponent ? simComponent->getParams() : nullptr;
  KyxString output = params ? params->getString("simoutput", 0, 0) : KyxString();
  const bool followsScene = output == "$(implicit)" || output == "$(scene_dir)" ||
                            output == "$(scene_path)" || output.findString("$(scene)") >= 0;
  if (params && followsScene) {
    // One answer per new path, for every simulator saved with the scene.
    static KyxString askedPath;
    static int answer = 0;
    INodeTab nodes;
    getObjectInstanceNodes(nodes, this);
    const bool savedBefore = oldScenePath.length() > 0;
    for (INode* node : nodes) {
      KyxString name(node->GetName());
      KyxString oldOutput = expandCachePath(node, name.c_str(), false, false, oldScenePath.c_str());
      KyxString oldResim = expandCachePath(node, name.c_str(), false, true, oldScenePath.c_str());
      // The main output decides for both sequences: without it, neither the question is asked nor
      // the resimulation files carried.
      if (!hasFiles(oldOutput)) continue;
      // On a first save the old path is empty, so the files are moved without asking. Otherwise
      // they still belong to the earlier scene file, and the user decides whether to copy them.
      if (savedBefore) {
        // The static path and answer are shared by all simulator objects. If three simulators are
        // saved to one new path, the first shows the message box and the other two reuse its
        // answer.
        if (!(askedPath == newScenePath.c_str())) {
          askedPath = newScenePath;
          answer = showMessageBox(
              "There are Kestrix cache files stored in the default Input directory.\nWould you like to copy "
              "them "
              "to the new directory?",
              MB_YESNO | MB_ICONQUESTION);
        }
        if (answer != IDYES) continue;
      }
      KyxString newOutput = getCachePath(0);
      KyxString newResim = getCachePath(2);
      createPathDirectories(newOutput.c_str());
      eraseFiles(newOutput);
      carryFiles(oldOutput, newOutput, savedBefore);
      eraseFiles(newResim);
      carryFiles(oldResim, newResim, savedBefore);
    }
  }
  scenePath = newScenePath;
}

// The checks come before anything is created, so a wrong selection leaves the scene unchanged.
// Null passes the two kind tests and is caught by the last one.
Value* A_ConvertToLiquid_cf(Value**, int) {
  Interface* ip = GetCOREInterface();
  if (ip->GetSelNodeCount() != 1) throw KyxScriptErrMax("Please select the KYXSimulator to convert.");
  BaseSimObjMax* mixed = getSimObject(ip->GetSelNode(0));
  if (mixed && mixed->kind() == BaseSimObjMax::kLiquid)
    throw KyxScriptErrMax("Already converted to a Liquid Simulator.");
  if (mixed && mixed->kind() == BaseSimObjMax::kFireSmoke)
    throw KyxScriptErrMax("Cannot convert a Fire/Smoke Simulator to a Liquid Simulator!");
  if (!mixed) throw KyxScriptErrMax("Not a KYXSimulator!");

  // Nodes are matched by the simulator object they share, so instances are found even though just
  // one node is selected.
  INodeTab nodes;
  getSceneNodes(nodes);
  std::vector<INode*> instances;
  for (INode* node : nodes)
    if (getSimObject(node) == mixed) instances.push_back(node);

  auto* liquid = static_cast<BaseSimObjMax*>(
      static_cast<Object*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, KestrixIds::kLiquidSimObjMaxClassId)));
  if (!liquid) throw KyxScriptErrMax("Not a KYXSimulator!");

  KyxString transfer = transferFilePath();
  // A file left by an earlier conversion is removed first, so its contents cannot mix with the
  // settings written now.
  DeleteFileW(transfer.getWide());
  CBaseComponent::ParamLogMax writer;
  writer.createLogFile(transfer.c_str());
  writer.logParamBlocks(mixed, -1, CBaseComponent::ParamLogMax::kAllTimes, kTransferSection, 0, nullptr);
  SimComponentMax* sim = liquid->simComp();
  // The loading flag stays up over the log, the texts and maps, and the sarg setting, and is
  // cleared before any node receives the new object.
  if (sim) sim->paramLoading = true;
  CBaseComponent::ParamLogMax reader;
  reader.loadFromFile(transfer.c_str(), liquid, kTransferSection);
  DeleteFileW(transfer.getWide());
  copyTextsAndMaps(mixed, liquid);
  RendComponentMaxGUI* rend = liquid->rendComp();
  // This has to follow the load, which can bring in another value from the old simulator.
  if (rend && rend->getInt("sarg", 0, 0) != 1) rend->setInt("sarg", 0, 1, 0);
  if (sim) sim->paramLoading = false;
  // Each collected node gets the same object, so nodes that were instances of one another remain
  // so.
  for (INode* node : instances) node->SetObjectRef(liquid);
  return &ok;
}

void createConvertToLiquidFunction(void*, NotifyInfo*) {
  // A function-local static is constructed on the first call alone, so a repeated notification
  // does not create the script function again.
  static Primitive primitive(u"A_ConvertToLiquid", A_ConvertToLiquid_cf);
  (void)primitive;
}
