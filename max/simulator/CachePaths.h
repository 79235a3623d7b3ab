// The simulators' cache paths. A stored path is a template whose macros are resolved against the scene file,
// the scene node and other simulators each time a file path is needed; it is never stored expanded, except
// that instancing a simulator pins the node's handle and name so that every instance shares one cache.
#pragma once

#include "kyxutils/KyxString.h"

class INode;
class BaseObjMax;

// Templates of new simulators ("$(implicit)", "$(scene_dir)") and of older ones ("$(scene_path)").
inline constexpr const char* kCurrentCacheTemplate =
    "$(dir)\\$(scene)_Kestrix2_frames\\ND$(handle)_$(nodename)_####.ekv";
inline constexpr const char* kCurrentResimTemplate =
    "$(dir)\\$(scene)_Kestrix2_frames\\ND$(handle)_$(nodename)_resim_####.ekv";
inline constexpr const char* kOlderCacheTemplate = "$(dir)\\$(scene)_Kestrix_frames\\$(nodename)_####.ekv";
inline constexpr const char* kOlderResimTemplate =
    "$(dir)\\$(scene)_Kestrix_frames\\$(nodename)_resim_####.ekv";

// The path parameter of a kind: 0 "simoutput", 1 "rendinput", 2 "resim_outpath", 3 "resim_inpath".
const char* cachePathParam(bool isInput, bool isResim);

// The file path of a node's simulator for an input or output, normal or resimulation; nodeName fills
// "$(nodename)"; scenePathOverride (null: none) stands for the host's scene file. Empty without a node or
// without the component that holds the parameter.
KYXUtils::KyxString expandCachePath(INode* node, const char* nodeName, bool isInput, bool isResim,
                                    const char* scenePathOverride = nullptr, bool expandEnvironment = true);

// The host's scene file; for an unsaved scene its scenes folder followed by "\Untitled".
KYXUtils::KyxString getSceneFilePath();
// The path of a preset file with every "$(dir)" replaced by the folder of the scene file.
KYXUtils::KyxString expandPresetPath(const char* path);

// A new instance node of a simulator: "$(implicit)", "$(scene_dir)" or "$(scene_path)" in the output paths
// become their templates with another instance's handle and name.
void pinInstanceCachePaths(BaseObjMax* simulator, INode* node);

// After an external-reference merge: the output and input paths of every simulator node that came from
// another scene file get that file's folder and name in place of the scene macros ("$(handle)" and
// "$(nodename)" stay).
void resolveXRefCachePaths();
