/*
 * Resolves the macros in simulator cache paths and, in two cases, writes a partly resolved path
 * back to the parameters. Each entry point goes from a scene node to its simulator, then to the
 * half of the simulator that holds the wanted path parameter, and replaces macros in the text read
 * from it. expandCachePath only reads and returns text, while pinInstanceCachePaths and
 * resolveXRefCachePaths store what they change. In all three the template macros are replaced
 * first, because their templates bring in further macros that the later replacements must still
 * find.
 */
#include "max/simulator/CachePaths.h"

#include <utility>

#include "cache/CachePathText.h"
#include "kyxutils/FramePattern.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/IInstanceMgr.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "shading/KestrixParams.h"

using KYXUtils::KyxString;

namespace {

// The node's object may sit under modifiers, so the cast is made on its base object. A null node,
// a node without an object and an object of another kind all give null, which lets callers use
// this as a test as well as a lookup.
BaseObjMax* cacheSimulatorOf(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  return obj ? dynamic_cast<BaseObjMax*>(obj->FindBaseObject()) : nullptr;
}

// Both overloads turn a missing component into null parameters, so callers check one pointer for
// either case.
KestrixParams* paramsOf(KestrixRendComponentInterface* c) {
  return c ? c->getParams() : nullptr;
}
KestrixParams* paramsOf(KestrixSimComponentInterface* c) {
  return c ? c->getParams() : nullptr;
}

// "$(dir)" and "$(scene)" of a scene file: its folder without trailing separators and the rest; for no file
// the scenes folder and "Untitled".
void splitScenePath(const KyxString& scenePath, KyxString& dir, KyxString& scene) {
  // For "C:\a\shot.max" the last separator is at 4, so scene becomes "shot.max", extension
  // included, and dir becomes "C:\a".
  if (scenePath.length() > 0) {
    int cut = -1;
    for (int i = 0; i < scenePath.length(); ++i)
      if (scenePath.c_str()[i] == '\\' || scenePath.c_str()[i] == '/') cut = i;
    scene = scenePath.mid(cut + 1);
    // Steps back over a run of separators, so "C:\a\\shot.max" also gives "C:\a". A file name with
    // no separator leaves cut at -1 and dir empty.
    int end = cut;
    while (end > 0 && (scenePath.c_str()[end - 1] == '\\' || scenePath.c_str()[end - 1] == '/')) --end;
    dir = cut >= 0 ? scenePath.left(end) : KyxString();
  } else {
    dir = KyxString(GetCOREInterface()->GetDir(APP_SCENE_DIR));
    scene = "Untitled";
  }
}

bool startsWith(const KyxString& text, const char* prefix) {
  return text.findString(prefix, 0) == 0;
}

}  // namespace

const char* cachePathParam(bool isInput, bool isResim) {
  static const char* const names[4] = {"simoutput", "rendinput", "resim_outpath", "resim_inpath"};
  return names[(isResim ? 2 : 0) + (isInput ? 1 : 0)];
}

KyxString getSceneFilePath() {
  Interface* ip = GetCOREInterface();
  KyxString path(ip->GetCurFilePath().c_str());
  if (path.length() > 0) return path;
  KyxString folder(ip->GetDir(APP_SCENE_DIR));
  return folder + "\\Untitled";
}

// A null path counts as empty text. Taking the folder from getSceneFilePath gives an unsaved scene
// a folder too.
KyxString expandPresetPath(const char* path) {
  KyxString resolved(path ? path : "");
  const KyxString sceneFile = getSceneFilePath();
  resolved.replace("$(dir)", KYXUtils::splitPath(sceneFile.c_str(), nullptr, true).c_str());
  return resolved;
}

KyxString expandCachePath(INode* node, const char* nodeName, bool isInput, bool isResim,
                          const char* scenePathOverride, bool expandEnvironment) {
  BaseObjMax* sim = cacheSimulatorOf(node);
  if (!sim) return KyxString();
  // The render input belongs to the render half, every other path to the simulation half.
  KestrixParams* params = isInput && !isResim ? paramsOf(sim->rendComponent) : paramsOf(sim->simComponent);
  if (!params) return KyxString();

  // Only a null override falls back to the host's file. An empty one is kept and makes
  // splitScenePath answer with the scenes folder and "Untitled".
  KyxString scenePath = scenePathOverride ? KyxString(scenePathOverride)
                                          : KyxString(GetCOREInterface()->GetCurFilePath().c_str());
  KyxString dir, scene;
  splitScenePath(scenePath, dir, scene);

  KyxString text = params->getString(cachePathParam(isInput, isResim), 0, 0);
  text.trimLeft();
  // The templates contain "$(dir)", "$(scene)", "$(handle)" and "$(nodename)", so they have to be
  // in the text before those four are replaced; in the other order the inner macros would stay in
  // the result.
  text.replace("$(implicit)", isResim ? kCurrentResimTemplate : kCurrentCacheTemplate);
  text.replace("$(scene_dir)", isResim ? kCurrentResimTemplate : kCurrentCacheTemplate);
  text.replace("$(scene_path)", isResim ? kOlderResimTemplate : kOlderCacheTemplate);
  text.replace("$(dir)", dir.c_str());
  text.replace("$(scene)", scene.c_str());
  text.replace("$(handle)", KYXUtils::formatString("%d", static_cast<int>(node->GetHandle())).c_str());
  text.replace("$(nodename)", nodeName ? nodeName : "");

  // An input may point at an output instead of naming a file, optionally that of another node:
  // "$(simoutput) Tank01" has its first ')' at 11, and the text from 12 on, trimmed, is the node
  // name "Tank01".
  if (isInput) {
    const bool output = startsWith(text, "$(simoutput)") || startsWith(text, "$(same_as_output)");
    const bool resimOutput = startsWith(text, "$(resimoutput)") || startsWith(text, "$(same_as_resimoutput)");
    if (output || resimOutput) {
      KyxString name = text.mid(text.findChar(')', 0) + 1);
      name.trimLeft();
      INode* source = node;
      KyxString sourceName(nodeName ? nodeName : "");
      if (name.length() > 0) {
        INode* named = GetCOREInterface()->GetINodeByName(name.getWide());
        // A name that matches no node, or a node without a simulator, leaves the source at this
        // node.
        if (cacheSimulatorOf(named)) {
          source = named;
          sourceName = name;
        }
      }
      // Passing false for isInput skips this branch in the nested call, so the redirection goes
      // one level deep and cannot loop. Environment references are expanded in that call.
      return expandCachePath(source, sourceName.c_str(), false, resimOutput, scenePathOverride,
                             expandEnvironment);
    }
  }
  return expandEnvironment ? expandEnvironmentReferences(text.c_str()) : text;
}

void pinInstanceCachePaths(BaseObjMax* simulator, INode* node) {
  if (!simulator || !node || cacheSimulatorOf(node) != simulator) return;
  KestrixParams* params = paramsOf(simulator->simComponent);
  if (!params) return;
  INodeTab instances;
  IInstanceMgr::GetInstanceMgr()->GetInstances(*node, instances);
  // The list counts the node itself, so fewer than two entries means that there is nothing to
  // share a cache with.
  if (instances.Count() < 2) return;
  INode* other = nullptr;
  // The first instance other than the new node supplies the handle and name, so the new node
  // adopts the file names of an instance that was there before it.
  for (INode* n : instances)
    if (n != node && !other) other = n;
  const KyxString handle = KYXUtils::formatString("%d", static_cast<int>(other->GetHandle()));
  const KyxString name(other->GetName());
  for (bool resim : {false, true}) {
    const char* param = cachePathParam(false, resim);
    KyxString path = params->getString(param, 0, 0);
    const char* current = resim ? kCurrentResimTemplate : kCurrentCacheTemplate;
    const char* older = resim ? kOlderResimTemplate : kOlderCacheTemplate;
    // At most one of the three macros is expanded, tried in this order. A path with none of them
    // is left untouched, even if it contains "$(handle)" or "$(nodename)" itself.
    int replaced = path.replace("$(implicit)", current);
    if (!replaced) replaced = path.replace("$(scene_dir)", current);
    if (!replaced) replaced = path.replace("$(scene_path)", older);
    if (!replaced) continue;
    // "$(dir)" and "$(scene)" stay in the stored path, so it still follows the scene file when
    // that is saved elsewhere. The older templates have no "$(handle)", and there this replacement
    // does nothing.
    path.replace("$(handle)", handle.c_str());
    path.replace("$(nodename)", name.c_str());
    params->setString(param, 0, path.c_str(), 0);
  }
}

void resolveXRefCachePaths() {
  INodeTab nodes;
  getSceneNodes(nodes);
  const KyxString current(GetCOREInterface()->GetCurFilePath().c_str());
  for (INode* node : nodes) {
    BaseObjMax* sim = cacheSimulatorOf(node);
    if (!sim) continue;
    const KyxString file(getXRefSourceFile(node).c_str());
    // Nodes with no source file, and those whose source is the open scene itself, keep their
    // macros.
    if (file.length() == 0 || file == current.c_str()) continue;
    KyxString dir, scene;
    splitScenePath(file, dir, scene);
    // The paths keep following the file the node came from, not the scene that now references it.
    for (const auto& [isInput, isResim] :
         {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
      KestrixParams* params =
          isInput && !isResim ? paramsOf(sim->rendComponent) : paramsOf(sim->simComponent);
      if (!params) continue;
      const char* param = cachePathParam(isInput, isResim);
      KyxString path = params->getString(param, 0, 0);
      // The counts are added up so that a path with just "$(dir)" or "$(scene)" is rewritten as
      // well. Templates come first here too, since they supply those two macros.
      int replaced = path.replace("$(implicit)", isResim ? kCurrentResimTemplate : kCurrentCacheTemplate);
      replaced += path.replace("$(scene_dir)", isResim ? kCurrentResimTemplate : kCurrentCacheTemplate);
      replaced += path.replace("$(scene_path)", isResim ? kOlderResimTemplate : kOlderCacheTemplate);
      replaced += path.replace("$(dir)", dir.c_str());
      replaced += path.replace("$(scene)", scene.c_str());
      // Paths without scene macros are not set at all.
      if (replaced > 0) params->setString(param, 0, path.c_str(), 0);
    }
  }
}
