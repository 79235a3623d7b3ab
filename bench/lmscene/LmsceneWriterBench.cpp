// Write speed of the lmscene exporter over a generated scene of about 100 MB of list payloads (200 plug-ins,
// each with 20000 ints, 20000 floats and 7000 vectors), with 1, 2, 4 and 8 writing threads and list
// compression on and off. Every output is checked equal to the one-thread output of its mode.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lmutils/base/WinThreadManager.h"
#include "lmutils/scene/model/LumoScene.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/plugins/DefaultPluginManager.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scene/writer/LumoPluginsExporter.h"
#include "lmutils/scene/writer/LumoSettingsHolder.h"
#include "lmutils/scenefile/BufferCodecs.h"

namespace {

using namespace LmUtils;

// Builds a scene of list-carrying plug-ins by reading generated text, then times exporting it to a
// file. World owns the scene, the thread manager and the output directory, is created on first use
// and lasts until exit. Each benchmark case exports with its thread count and compression flag,
// reads the file back and compares it with a one-thread output stored in World for that flag. All
// cases write to the same path, so they have to run one after another.
constexpr int kPlugins = 200;
constexpr int kInts = 20000;
constexpr int kFloats = 20000;
// With three floats to a vector, one plug-in holds 20000 * 4 + 20000 * 4 + 7000 * 12 = 244000
// bytes of raw list data.
constexpr int kVectors = 7000;

class ListsDesc;

// Owns the parameter list that its constructor creates from the description and its destructor
// deletes. It keeps a plain pointer to that description, which must therefore outlive the plug-in.
class ListsPlugin : public LumoPlugin {
 public:
  explicit ListsPlugin(ListsDesc* desc);
  ~ListsPlugin() override { LumoParameterListDesc::deleteParameterList(paramList); }
  PluginDesc* getPluginDesc() override;
  ListsDesc* desc;
};

class ListsDesc : public PluginDesc {
 public:
  ListsDesc() {
    // These names are the keys that World writes into the scene text; a renamed parameter has to
    // change in both places.
    params.addParamInt("id", 0, -1, "", nullptr);
    params.addParamInt("il", 0, 0, "", nullptr);
    params.addParamFloat("fl", 0.0f, 0, "", nullptr);
    params.addParamVector("vl", Vector{}, 0, "", nullptr);
  }
  uint64_t getPluginID() override { return 0x7101; }
  Plugin* newPluginInstance(void*) override { return new ListsPlugin(this); }
  void deletePluginInstance(Plugin* plugin) override { delete static_cast<ListsPlugin*>(plugin); }
  const char* getName() override { return "Lists"; }
  LumoParameterListDesc params;
};

// Defined here because it uses params, and ListsDesc is still incomplete where ListsPlugin is
// declared.
ListsPlugin::ListsPlugin(ListsDesc* desc) : desc(desc) { paramList = desc->params.newParameterList(); }
PluginDesc* ListsPlugin::getPluginDesc() { return desc; }

std::string hexList(const char* form, const CharString& payload) {
  // An empty CharString may give a null pointer, which must not be added to a std::string, so it
  // becomes an empty payload.
  return std::string(form) + "(\"" + (payload.ptr() != nullptr ? payload.ptr() : "") + "\")";
}

struct World {
  World() {
    // Comes before readBuffer, so that the type name Lists in the text already has a description
    // to match.
    manager.addPluginDesc(&desc, nullptr);
    scene = std::make_unique<LumoScene>(&manager, nullptr, 0);
    std::vector<int> ints(kInts);
    std::vector<float> floats(kFloats);
    std::vector<Vector> vectors(kVectors);
    std::string text;
    for (int p = 0; p < kPlugins; ++p) {
      // Scatters the values instead of counting up: i = 13 with p = 5 gives 102952 % 100003 =
      // 2949. The largest product, 19999 * 7919, still fits an int.
      for (int i = 0; i < kInts; ++i) ints[i] = (i * 7919 + p) % 100003;
      for (int i = 0; i < kFloats; ++i) floats[i] = static_cast<float>(i) * 0.37f + static_cast<float>(p);
      for (int i = 0; i < kVectors; ++i)
        vectors[i] = Vector{static_cast<float>(i), static_cast<float>(p) * 0.5f, static_cast<float>(i % 17)};
      CharString il, fl, vl;
      getStringList(ints.data(), kInts, il, 0);
      getStringList(floats.data(), kFloats, fl, 0);
      getStringList(vectors.data(), kVectors, vl, 0);
      text += "Lists l" + std::to_string(p) + " {\n  id=" + std::to_string(p) + ";\n  il=" +
              hexList("ListIntHex", il) + ";\n  fl=" + hexList("ListFloatHex", fl) + ";\n  vl=" +
              hexList("ListVectorHex", vl) + ";\n}\n";
    }
    // A non-null head is taken as a failed read and ends the process, since figures from a partial
    // scene would mean nothing.
    if (scene->readBuffer(CharString(text.c_str()), nullptr, nullptr, 1, nullptr).head != nullptr) abort();
    char pattern[] = "/tmp/kyx-bench-lmwrite-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    dir = pattern;
  }
  ~World() {
    // Releases the scene first, while the manager and the description are still alive.
    scene.reset();
    // rmdir removes only an empty directory, so the output file has to go before it.
    std::remove((dir + "/out.lmscene").c_str());
    rmdir(dir.c_str());
  }

  // The manager goes first: it unregisters the description it holds.
  ListsDesc desc;
  DefaultPluginManager manager;
  std::unique_ptr<LumoScene> scene;
  WinThreadManager threads;
  std::string dir;
  // Indexed by the compression flag, 0 or 1, and empty until the first successful one-thread write
  // of that mode.
  std::string reference[2];
};

World& world() {
  static World w;
  return w;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string outputFile() { return world().dir + "/out.lmscene"; }

// One full write of the scene to outputFile(); false when the export failed.
bool writeScene(int threads, int compress) {
  World& w = world();
  LumoSettingsHolder settings;
  settings.hexFormat = 3;
  settings.compressLists = static_cast<uint8_t>(compress);
  SceneInfoWithPlugMan info(w.manager, nullptr, &settings);
  const std::string file = outputFile();
  LumoPluginsExporterAdditionalParameters7 options;
  options.noHeader = 1;
  options.noSettings = 1;
  // One thread runs without a manager; more share the one in World, so its creation is not part of
  // a write.
  options.threadManager = threads > 1 ? &w.threads : nullptr;
  options.numThreads = threads;
  auto* exporter = LumoPluginsExporterBaseExt::newLumoPluginsExporter(info, file.c_str(), 0, nullptr);
  // The options are handed over before exportPlugins, which is the call that uses them.
  static_cast<LumoPluginsExporterExtendedInterface*>(exporter->getInterface(EXT_LUMO_PLUGINS_EXPORTER_EXTENDED))
      ->setAdditionalParameters(options);
  const int result = exporter->exportPlugins(1, 0.0, -1e300, 1e300, 0);
  LumoPluginsExporterBaseExt::deleteLumoPluginsExporter(exporter);
  return result == 1;
}

void BM_WriteLmscene(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int compress = static_cast<int>(state.range(1));
  std::string& reference = world().reference[compress];
  // Made once per mode and outside the timed loop. If this write fails the reference stays empty,
  // and the comparison below then rejects the case instead of accepting an unchecked output.
  if (reference.empty() && writeScene(1, compress)) reference = readAll(outputFile());
  int64_t bytes = 0;
  for (auto _ : state) {
    const bool ok = writeScene(threads, compress);
    // Reading the file back and comparing it are checks, not export work, so the clock stands
    // still for them. It is started again before the result is judged, on success and failure
    // alike.
    state.PauseTiming();
    const std::string written = ok ? readAll(outputFile()) : std::string();
    bytes += static_cast<int64_t>(written.size());
    const bool same = ok && !reference.empty() && written == reference;
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("the output differs from the one-thread output");
      return;
    }
  }
  state.SetBytesProcessed(bytes);
  // An average per iteration: two writes totalling 190000000 bytes give 95.
  state.counters["MB_written"] = static_cast<double>(bytes) / static_cast<double>(state.iterations()) / 1e6;
}
// Runs all eight combinations of thread count and compression. Wall time is used because the main
// thread's CPU time would leave out the work done by the other threads.
BENCHMARK(BM_WriteLmscene)
    ->ArgNames({"threads", "compress"})
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
