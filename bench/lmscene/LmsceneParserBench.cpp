// Parse speed of a large lmscene text (about 100 MB: 10^5 objects of 20 properties and 100 lists of 10^5
// floats in plain, hexadecimal and compressed form), read from a file and from a memory buffer, and the
// evaluation of every property at time 0. Peak memory is the process's high-water mark after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scenefile/BufferCodecs.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Parser.h"
#include "lmutils/scenefile/Property.h"
#include "lmutils/scenefile/SceneCallbacks.h"

namespace {

// Generates one large scene text, kept for the whole process, and measures parsing it from disk
// and from memory, then evaluating its properties. The text is made on first use, and the file
// benchmark writes it once to a temporary directory mapped to a drive letter. Both parse
// benchmarks create a new parser per iteration and leave its deletion out of the time. The
// evaluation benchmark parses once, collects the property pointers through the enumeration
// callbacks and times only getValue.
constexpr int kObjects = 100000;
constexpr int kLists = 100;
constexpr int kListLength = 100000;

std::string makeScene() {
  std::string scene;
  // Reserves 110 MiB up front, so that appending does not repeatedly copy a text of about 100 MB.
  scene.reserve(110u << 20);
  // snprintf cuts off whatever goes past 1023 characters, so a longer object template needs a
  // larger buffer.
  char line[1024];
  for (int i = 0; i < kObjects; ++i) {
    // Each object refers to the next and the last one wraps to n0, so every name exists: n5 reads
    // n6, n99999 reads n0. Most references point forward, to objects not yet parsed. They read n0,
    // v0 and n1, which hold no references themselves, so no cycle forms.
    const int other = (i + 1) % kObjects;
    // The arguments follow the order of the format: twelve times i up to s1, four times other for
    // r0 to r3, then three times i for k0, k2 and n4.
    snprintf(line, sizeof line,
             "Node n%d {\n n0 = %d.25; n1 = %d; n2 = -%d.5e-3; n3 = 1 + %d * 0.5;\n"
             " v0 = Vector(%d, 2.5, -3); v1 = Vector(0.1, 0.2, %d.3);\n"
             " c0 = Color(0.5, 0.25, %d.0); c1 = AColor(1, 0.5, 0.25, 1);\n"
             " t0 = Transform(Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)), Vector(%d, 2, 3));\n"
             " t1 = Transform(Matrix(Vector(0, 1, 0), Vector(1, 0, 0), Vector(0, 0, 1)), Vector(0, %d, 0));\n"
             " s0 = \"name %d\"; s1 = \"C:\\\\maps\\\\m%d.png\";\n"
             " r0 = n%d.n0 * 2; r1 = n%d.v0; r2 = n%d; r3 = n%d.n1 + 1;\n"
             " k0 = interpolate((0, %d), (1, 2), (2, 3)); k1 = interpolate((0, Vector(1, 2, 3)), (1, Vector(4, 5, 6)), "
             "(2, Vector(7, 8, 9)));\n k2 = interpolate((0, 1), (0.5, 2), (1, %d)); n4 = %d;\n}\n",
             i, i, i, i, i, i, i, i, i, i, i, i, other, other, other, other, i, i, i);
    scene += line;
  }
  std::vector<float> values(kListLength);
  for (int j = 0; j < kListLength; ++j) values[j] = static_cast<float>(j) * 0.5f;
  for (int l = 0; l < kLists; ++l) {
    scene += "Lists l" + std::to_string(l) + " { v = ";
    // Remainder 0 writes plain text, 1 hexadecimal and 2 compressed, so 100 lists split into 34,
    // 33 and 33.
    const int form = l % 3;
    if (form == 0) {
      scene += "ListFloat(";
      for (int j = 0; j < kListLength; ++j) {
        if (j != 0) scene += ", ";
        // Writes j * 0.5 without float formatting, matching the values array: j = 3 gives "1.5", j
        // = 4 gives "2".
        scene += std::to_string(j / 2) + (j % 2 ? ".5" : "");
      }
      scene += ")";
    } else {
      LmUtils::CharString encoded;
      LmUtils::getStringList(values.data(), kListLength, encoded, form == 2 ? 1 : 0);
      scene += "ListFloatHex(\"";
      scene += encoded.ptr();
      scene += "\")";
    }
    scene += "; }\n";
  }
  return scene;
}

const std::string& scene() {
  static const std::string text = makeScene();
  return text;
}

const std::string& sceneFile() {
  static std::string path;
  if (path.empty()) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kyx-bench-lmscene-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    // Makes the temporary directory the root for drive paths, so that C:\scene.lmscene reaches the
    // file written below.
    setenv("KYX_DRIVE_ROOT", pattern, 1);
    unsetenv("SystemDrive");
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before anyone parses it.
    std::ofstream(std::string(pattern) + "/scene.lmscene", std::ios::binary) << scene();
    path = "C:\\scene.lmscene";
  }
  return path;
}

// Scans the Linux status file key by key for the peak resident size in kB, and gives 0 if the key
// is not found. The peak never falls during a normal run, so a later benchmark also reports what
// an earlier one used.
long peakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

void reportSpeed(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(scene().size()));
  // kIsRate divides by the elapsed time: 3 iterations of 100 MB in 1.5 s show as 200. These are
  // units of 10^6 bytes, while peak_MB divides kB by 1024.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * scene().size() / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = static_cast<double>(peakKilobytes()) / 1024.0;
}

void BM_ParseFileEx(benchmark::State& state) {
  const std::string& path = sceneFile();
  for (auto _ : state) {
    LmUtils::Parser* parser = LmUtils::newDefaultLmSceneParser();
    if (parser->parseFileEx(path.c_str(), nullptr, nullptr, nullptr, 0) != 1) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parser->getNumObjects());
    state.PauseTiming();
    LmUtils::deleteDefaultLmSceneParser(parser);
    state.ResumeTiming();
  }
  reportSpeed(state);
}
BENCHMARK(BM_ParseFileEx)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseBuffer(benchmark::State& state) {
  const LmUtils::CharString text(scene().c_str());
  for (auto _ : state) {
    LmUtils::Parser* parser = LmUtils::newDefaultLmSceneParser();
    if (parser->parseBuffer(text, nullptr, nullptr, nullptr, 0) != 1) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parser->getNumObjects());
    state.PauseTiming();
    LmUtils::deleteDefaultLmSceneParser(parser);
    state.ResumeTiming();
  }
  reportSpeed(state);
}
BENCHMARK(BM_ParseBuffer)->Unit(benchmark::kMillisecond)->Iterations(3);

// Collects properties in two stages: the object callback starts an enumeration with this same
// instance, whose property callback stores the pointer. The pointers are only borrowed, so the
// parser has to stay alive while they are used.
class AllProperties : public LmUtils::EnumObjCallback, public LmUtils::EnumPropCallback {
 public:
  int proc(LmUtils::Object* object) override {
    object->enumProperties(this);
    return 1;
  }
  int proc(LmUtils::Property* property) override {
    properties.push_back(property);
    return 1;
  }
  std::vector<LmUtils::Property*> properties;
};

void BM_EvaluateEveryProperty(benchmark::State& state) {
  const LmUtils::CharString text(scene().c_str());
  LmUtils::Parser* parser = LmUtils::newDefaultLmSceneParser();
  if (parser->parseBuffer(text, nullptr, nullptr, nullptr, 0) != 1) state.SkipWithError("parse failed");
  AllProperties all;
  parser->enumObjects(&all, 0);
  int64_t evaluations = 0;
  for (auto _ : state) {
    for (LmUtils::Property* property : all.properties) {
      // A new value per property keeps one result from carrying over to the next; its construction
      // and destruction are part of the time.
      LmUtils::PropertyValue value;
      benchmark::DoNotOptimize(property->getValue(value, 0.0, 0));
    }
    evaluations += static_cast<int64_t>(all.properties.size());
  }
  // The text defines 100000 * 20 + 100 = 2000100 properties, which is the count per iteration when
  // all are enumerated.
  state.counters["evaluations/s"] = benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = static_cast<double>(peakKilobytes()) / 1024.0;
  LmUtils::deleteDefaultLmSceneParser(parser);
}
BENCHMARK(BM_EvaluateEveryProperty)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
