// The registry's reference graph in the DOT language of Graphviz, for looking at a scene's plug-in structure.
#include <cstdio>
#include <string>

#include "lmutils/scene/params/LumoParameterList.h"
#include "lmutils/scene/plugins/PluginManager.h"
#include "lmutils/scene/plugins/PluginManagerUtilsBase.h"
#include "lmutils/scene/plugins/PluginManagerUtilsState.h"

using namespace LmUtils;

namespace {

// "name [id,type]"; a missing name or type adds nothing.
std::string nodeName(Plugin* plugin) {
  // With pluginID 7, name "cam" and type "Camera" the result is "cam [7,Camera]"; with neither
  // name nor type it is " [7,]". The identifier keeps two plug-ins of the same name apart as graph
  // nodes.
  std::string out;
  if (plugin->getPluginName() != nullptr) out += plugin->getPluginName();
  out += " [" + std::to_string(plugin->pluginID) + ",";
  PluginDesc* desc = plugin->getPluginDesc();
  if (desc != nullptr && desc->getName() != nullptr) out += desc->getName();
  out += "]";
  return out;
}

// Appends one green edge, or nothing when the object is no renderer plug-in. Callers tell the two
// cases apart by comparing the length of edges before and after the call.
void parameterEdge(std::string& edges, const std::string& from, PluginBase* object,
                   const std::string& label) {
  Plugin* to = LumoPlugin::fromObject(object);
  if (to == nullptr) return;
  edges += "\t\"" + from + "\" -> \"" + nodeName(to) + "\" [color=green, label=\"" + label +
           "\", labelfontcolor=green]\n";
}

// The elements of a list (or an object parameter with a count), entered lists labelled by their prefix.
int walkElements(LumoPluginParameter* param, const std::string& from, const std::string& prefix,
                 std::string& edges) {
  int written = 0;
  const int count = param->getCount(0.0);
  // The sign only marks how the value is presented; the magnitude is the number of elements to
  // visit.
  const int n = count < 0 ? -count : count;
  for (int i = 0; i < n; ++i) {
    const int type = param->getType(i, 0.0);
    const std::string label = prefix + "[" + std::to_string(i) + "]";
    if (type == paramtype_object) {
      PluginBase* object = param->getObject(i, 0.0, nullptr);
      if (object == nullptr) continue;
      const size_t before = edges.size();
      parameterEdge(edges, from, object, label);
      if (edges.size() != before) ++written;
    } else if (type == paramtype_list) {
      void* token = param->enterListElement(i);
      // Null means the list was not entered, so there is nothing to leave and the element is
      // skipped.
      if (token == nullptr) continue;
      // Inside, a single object presents itself with a negative count.
      if (param->getType(-1, 0.0) == paramtype_object && param->getCount(0.0) < 0) {
        PluginBase* object = param->getObject(0, 0.0, nullptr);
        const size_t before = edges.size();
        if (object != nullptr) parameterEdge(edges, from, object, label);
        if (edges.size() != before) ++written;
      } else {
        // The label becomes the prefix one level down: element 0 of the list at index 2 of
        // "layers" is labelled "layers[2][0]".
        written += walkElements(param, from, label, edges);
      }
      param->leaveListElement(token);
    }
  }
  return written;
}

}  // namespace

// Green edges run from an owner to the plug-in its parameter names, red edges from a plug-in to
// the referrers in its record. A reference known to both the parameters and the registry therefore
// shows as two opposite edges.
void PluginManagerUtilsBase::writeDotDependencyGraph(const char* path) {
  std::string nodes;
  std::string edges;
  std::string top;
  for (auto& [plugin, info] : state->pluginInfos) {
    if (plugin == nullptr) continue;
    const std::string name = nodeName(plugin);
    int written = 0;
    LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
    LumoParameterList* list = lumo != nullptr ? lumo->paramList : nullptr;
    for (int index = 0; list != nullptr && index < list->entries.count; ++index) {
      LumoPluginParameter* param = list->getParam(index);
      if (param == nullptr || !LumoPluginParameter::canContainObjects(param)) continue;
      const char* pname = param->getName() != nullptr ? param->getName() : "";
      const int type = param->getType(-1, 0.0);
      const int count = param->getCount(0.0);
      // An object parameter with count 0 matches neither branch and adds no edge.
      if (type == paramtype_object && count < 0) {
        PluginBase* object = param->getObject(0, 0.0, nullptr);
        const size_t before = edges.size();
        if (object != nullptr) parameterEdge(edges, name, object, pname);
        if (edges.size() != before) ++written;
      } else if ((type == paramtype_object && count > 0) || type == paramtype_list) {
        written += walkElements(param, name, pname, edges);
      }
    }
    // Identifiers the manager cannot resolve are left out, and without a manager there are no red
    // edges at all.
    for (int i = 0; i < info->references.count; ++i) {
      Plugin* referrer = pluginManager != nullptr ? pluginManager->getPlugin(info->references[i]) : nullptr;
      if (referrer == nullptr) continue;
      edges += "\t\"" + name + "\" -> \"" + nodeName(referrer) + "\" [color=red]\n";
      ++written;
    }
    // A plug-in from which no edge starts gets no node line of its own.
    if (written == 0) continue;
    const bool box = plugin->getInterface(kHostKeepInterfaceID) != nullptr;
    // The boxes are also gathered into the rank=min group, which Graphviz lays out on the first
    // rank.
    if (box) top += "\"" + name + "\"; ";
    nodes += "\t\"" + name + "\" [shape=" + (box ? "box" : "ellipse") + "]\n";
  }
  const std::string text = "digraph {\n" + nodes + edges + "\t{rank = min; " + top + "}\n}\n";
  // An existing file is overwritten; if the file cannot be opened, the graph is dropped silently.
  FILE* file = fopen(path, "w");
  if (file == nullptr) return;
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
}
