// The Field3D and OpenVDB companion libraries: loading them, their readiness, the frame flows through them and
// the channel mappings built from what their files offer.
//
// The entry tables are written once while the plug-in starts, before any worker exists, and only read after
// that; the libraries' own voxel entries are called from many threads (sim/core/frame/OpenVDBIO.h).
#include <cstdlib>
#include <cstring>

#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "cache/CacheIO.h"
#include "kyxutils/DllUtils.h"
#include "kyxutils/EnumFiles.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/Log.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"

namespace {

// A non-null handle means the library was loaded once, whether or not its entries passed the
// checks afterwards. The load functions look at it before anything else, and in this code only
// freeFieldIODll gives a loaded library up.
HMODULE field3dModule = nullptr;
HMODULE openVDBModule = nullptr;

// The type to cast to is taken from the entry field itself, so the signature declared for that
// field must match the library's export; the cast hides any difference. A null stored here is what
// the presence checks below look for.
template <class Proc>
void resolve(HMODULE module, const char* name, Proc& proc) {
  proc = reinterpret_cast<Proc>(KYXUtils::dllGetProc(module, name));
}

// Loads "<folder><base>_<suffix>.dll": by name alone without a search list, else from each listed folder
// until one loads.
bool loadLibrary(HMODULE& holder, const char* base, const char* searchList, const char* suffix) {
  KYXUtils::KyxString name;
  if (!searchList || !*searchList) {
    // A null suffix leaves the underscore in place: base "openvdbio" then gives "openvdbio_.dll".
    name.format("%s%s_%s.%s", "", base, suffix ? suffix : "", "dll");
    return KYXUtils::dllLoad(holder, name.c_str());
  }
  const char* at = searchList;
  while (*at) {
    const char* end = strchr(at, ';');
    // The copy runs from this folder to the end of the whole list and is cut at the next ';' when
    // there is one.
    KYXUtils::KyxString folder(at);
    if (end) folder.truncate(int(end - at));
    // Empty items, as in "a;;b", are passed over, because an empty folder would turn into a bare
    // file name and bring in the system's search order. A separator is added only where it is
    // missing: "a" gives "a\openvdbio_x.dll", "b/" gives "b/openvdbio_x.dll".
    if (folder.length() > 0) {
      if (folder.lastChar() != '\\' && folder.lastChar() != '/') folder += "\\";
      name.format("%s%s_%s.%s", folder.c_str(), base, suffix ? suffix : "", "dll");
      if (KYXUtils::dllLoad(holder, name.c_str())) return true;
    }
    if (!end) break;
    at = end + 1;
  }
  return false;
}

// These are the entries the Field3D flows call. Since isFieldIOReady answers with this test, a
// library whose Initialize failed counts as not ready once its table is cleared, although its
// module stays loaded.
bool field3dRequiredPresent() {
  const Field3DIOEntries& e = getField3DIOEntries();
  return e.Initialize && e.ImportFrameF3D && e.GetAvailableChannels;
}

// ExportFrame, GetLastMessage and the voxel entries are not asked for here, so a library without
// them still counts as ready for imports. The first two are therefore tested for null where they
// are called.
bool openVDBRequiredPresent() {
  const OpenVDBIOEntries& e = getOpenVDBIOEntries();
  return e.Initialize && e.ImportFrameVDB && e.importFrameVDBFromStream && e.GetAvailableChannels;
}

// After a successful import: velocity stays only when all three components came in, and the packed grid
// data becomes a single word (the channels are the library's, not packed records). False when that word
// cannot be allocated.
bool finishImport(KestrixFrameData* frame) {
  int present = 0;
  for (int c = GridChannels::ChVelX; c <= GridChannels::ChVelZ; ++c) {
    // Either sign counts: a handle that holds data, or a channel the frame only lists. When a file
    // brings just "vel.x" and "vel.y" the count is 2, and both are dropped below.
    if (frame->channels[c].allocated || frame->listsGridChannel(c)) ++present;
  }
  if (present < 3) {
    frame->channelMask &= ~GridChannels::kVelocityMask;
    for (int c = GridChannels::ChVelX; c <= GridChannels::ChVelZ; ++c) frame->channels[c].release();
  }
  free(frame->packedGridData);
  frame->packedGridData = static_cast<int32_t*>(malloc(sizeof(int32_t)));
  // The length goes to 0 before the allocation is tested, so a failure leaves a null pointer with
  // a length that matches it.
  frame->packedGridLength = 0;
  if (!frame->packedGridData) return false;
  frame->packedGridData[0] = 0;
  frame->packedGridLength = 1;
  return true;
}

// Logs a failed call of the OpenVDB library with its code and, when the library tells it, the reason.
void logLibraryFailure(const char* what, const char* path, int code) {
  const OpenVDBIOEntries& e = getOpenVDBIOEntries();
  // GetLastMessage is optional, and its text may be null or empty; both cases end in the fixed
  // wording below.
  const char* reason = e.GetLastMessage ? e.GetLastMessage() : nullptr;
  KYXUtils::logMessage(2, "OpenVDB %s %s failed (code %d): %s\n", what, path ? path : "", code,
                       reason && *reason ? reason : "no reason given");
}

// The file-sequence enumerator behind findSequenceChannels: every file's channels through its library.
class Find3rdPartyCacheChannelsEnum : public KestrixEnum::EnumFiles {
 public:
  // The list is kept by reference and must outlive the enumeration. Names it already holds count
  // as seen.
  explicit Find3rdPartyCacheChannelsEnum(KYXUtils::KyxArray<CacheIO::AvailableChannels>& list) : target(list) {}

  int onFile(int frame, const char* path) override {
    KYXUtils::KyxArray<CacheIO::AvailableChannels> found;
    const KYXUtils::KyxString extension = KYXUtils::getFileExtension(path);
    // A library that is not ready leaves the found list empty, so its files add nothing. When that
    // happens for a whole sequence, getChannelMapping falls back on the default export mapping.
    if (extension == "f3d") {
      const Field3DIOEntries& e = getField3DIOEntries();
      if (e.Initialize && e.ImportFrameF3D && e.GetAvailableChannels) e.GetAvailableChannels(path, &found);
    } else if (extension == "vdb") {
      const OpenVDBIOEntries& e = getOpenVDBIOEntries();
      if (e.Initialize && e.ImportFrameVDB && e.importFrameVDBFromStream && e.GetAvailableChannels) {
        e.GetAvailableChannels(path, &found);
      }
    }
    for (const CacheIO::AvailableChannels& channel : found) {
      // The target grows inside this loop, so a name that occurs twice within one file is dropped
      // as well as one met in an earlier file.
      if (!holds(channel.name.c_str())) target.append(channel);
    }
    return frame;
  }

  bool holds(const char* name) const {
    for (const CacheIO::AvailableChannels& c : target) {
      if (strcmp(c.name.c_str(), name) == 0) return true;
    }
    return false;
  }

  KYXUtils::KyxArray<CacheIO::AvailableChannels>& target;
};

// One row gives the frame channel that a grid of this name fills. Several names may share a
// channel, and spellings that differ only in case need rows of their own, such as "density" and
// "Density" for channel 2.
struct NameRow {
  const char* name;
  int32_t channel;
};

// Foreign grid names, compared exactly, first match wins.
const NameRow kField3DNames[] = {
    {"density", 2},           {"fuel", 10},
    {"temperature", 1},       {"v_mac(x)", 4},
    {"velocity(x)", 4},       {"v_mac(y)", 5},
    {"velocity(Y)", 5},       {"v_mac(z)", 6},
    {"velocity(Z)", 6},       {"Smoke", 2},
    {"FireFuel", 10},         {"Temperature", 1},
    {"VelocitiesX", 6},       {"VelocitiesY", 5},
    {"VelocitiesZ", 4},       {"ColorR", 7},
    {"ColorG", 8},            {"ColorB", 9},
    {"particle_count_per_cell", 1},
    {"fluid_velocity(x)", 4}, {"fluid_velocity(y)", 5},
    {"fluid_velocity(z)", 6}, {"Velocity(x)", 4},
    {"Velocity(y)", 5},       {"Velocity(z)", 6},
    {"Density", 2},           {"Heat", 1},
    {"TextureCoord(x)", 7},   {"TextureCoord(y)", 8},
    {"TextureCoord(z)", 9},
};

// After the system's own names.
const NameRow kOpenVDBNames[] = {
    {"density", 2},     {"temperature", 1}, {"fluid_density", 1}, {"surface", 1},     {"vel.x", 4},
    {"vel.y", 5},       {"vel.z", 6},       {"vel(x)", 4},        {"vel(y)", 5},      {"vel(z)", 6},
    {"V(x)", 4},        {"V(y)", 5},        {"V(z)", 6},          {"color(x)", 7},    {"color(y)", 8},
    {"color(z)", 9},    {"Cd(x)", 7},       {"Cd(y)", 8},         {"Cd(z)", 9},       {"Cd.x", 7},
    {"Cd.y", 8},        {"Cd.z", 9},        {"Smoke", 2},         {"FireFuel", 10},   {"Temperature", 1},
    {"VelocitiesX", 4}, {"VelocitiesY", 6}, {"VelocitiesZ", 5},   {"ColorR", 7},      {"ColorG", 8},
    {"ColorB", 9},      {"fuel", 10},       {"velocity_x", 4},    {"velocity_y", 5},  {"velocity_z", 6},
    {"particle_count_per_cell", 1},         {"rest.x", 7},        {"rest.y", 8},      {"rest.z", 9},
};

// Vector grids of OpenVDB files (flag 1): each fills the vector group that begins at its channel.
const NameRow kOpenVDBVectorNames[] = {{"vel", 4}, {"v", 4}};

// The channel a table gives the name of a channel with that flag; -1 when no row does.
int32_t lookUp(const char* name, uint8_t flag, bool openVDB) {
  // The flag matters for OpenVDB alone. A vector grid is looked up only among the vector names:
  // "vel" with the vector flag gives 4, while "density" with that flag gives -1 and never reaches
  // the scalar rows.
  if (openVDB && flag == CacheIO::AvailableChannels::kVectorFlag) {
    for (const NameRow& row : kOpenVDBVectorNames) {
      if (strcmp(row.name, name) == 0) return row.channel;
    }
    return -1;
  }
  if (openVDB) {
    // The system's own names first: those of the default export mapping.
    for (int id = 0; id < GridChannels::kExpandedCount; ++id) {
      const char* own = GridChannels::exportName(id);
      // An id may have no export name, so the pointer is tested before strcmp reads it.
      if (own && id != GridChannels::ChSpeed && strcmp(own, name) == 0) return id;
    }
    for (const NameRow& row : kOpenVDBNames) {
      if (strcmp(row.name, name) == 0) return row.channel;
    }
    return -1;
  }
  for (const NameRow& row : kField3DNames) {
    if (strcmp(row.name, name) == 0) return row.channel;
  }
  return -1;
}

}  // namespace

Field3DIOEntries& getField3DIOEntries() {
  // One table serves the whole process and is built at the first call. It is handed out by
  // reference, so what the load functions fill in or clear is what each caller sees.
  static Field3DIOEntries entries;
  return entries;
}

bool loadOpenVDBIODll(const char* searchList, const char* suffix) {
  // A repeated call resolves nothing again; it only tells whether the entries survived the first
  // attempt.
  if (openVDBModule) return openVDBRequiredPresent();
  if (!loadLibrary(openVDBModule, "openvdbio", searchList, suffix)) return false;
  OpenVDBIOEntries& e = getOpenVDBIOEntries();
  resolve(openVDBModule, "Initialize", e.Initialize);
  resolve(openVDBModule, "ImportFrameVDB", e.ImportFrameVDB);
  resolve(openVDBModule, "importFrameVDBFromStream", e.importFrameVDBFromStream);
  resolve(openVDBModule, "ReadVDBminMax", e.ReadVDBminMax);
  resolve(openVDBModule, "ReadVDBvoxelAtCoord", e.ReadVDBvoxelAtCoord);
  resolve(openVDBModule, "WriteVDBvoxelAtCoord", e.WriteVDBvoxelAtCoord);
  resolve(openVDBModule, "SumVDBcube2x2", e.SumVDBcube2x2);
  resolve(openVDBModule, "SumVDBcube3x3", e.SumVDBcube3x3);
  resolve(openVDBModule, "MinMaxVDBcube2x2", e.MinMaxVDBcube2x2);
  resolve(openVDBModule, "MinMaxVDBcube3x3", e.MinMaxVDBcube3x3);
  resolve(openVDBModule, "ForEachVDBvoxelPrep", e.ForEachVDBvoxelPrep);
  resolve(openVDBModule, "ForEachVDBvoxelStep", e.ForEachVDBvoxelStep);
  resolve(openVDBModule, "ForEachVDBvoxelNext", e.ForEachVDBvoxelNext);
  resolve(openVDBModule, "ForEachVDBvoxelEnd", e.ForEachVDBvoxelEnd);
  resolve(openVDBModule, "DeleteVDBgridData", e.DeleteVDBgridData);
  resolve(openVDBModule, "GetAvailableChannels", e.GetAvailableChannels);
  resolve(openVDBModule, "ExportFrame", e.ExportFrame);
  resolve(openVDBModule, "GetLastMessage", e.GetLastMessage);
  // The order of the two tests matters, because Initialize may be called only once it is known to
  // be present. On failure the whole table is cleared, so the optional entries of a library that
  // did not start cannot be called either.
  if (openVDBRequiredPresent() && e.Initialize() == 0) return true;
  e = OpenVDBIOEntries();
  return false;
}

int loadFieldIODll(int flags, const char* searchList, const char* suffix) {
  // The result uses the same bits as flags: flags 3 with only OpenVDB ready gives 2. A library
  // that was not asked for keeps its bit at 0 even if an earlier call loaded it.
  int ready = 0;
  if (flags & 1) {
    if (field3dModule) {
      // A library that loaded once is not tried again; it is ready when its entries survived the checks.
      if (field3dRequiredPresent()) ready |= 1;
    } else if (loadLibrary(field3dModule, "field3dio", searchList, suffix)) {
      Field3DIOEntries& e = getField3DIOEntries();
      resolve(field3dModule, "Initialize", e.Initialize);
      resolve(field3dModule, "ImportFrameF3D", e.ImportFrameF3D);
      resolve(field3dModule, "GetAvailableChannels", e.GetAvailableChannels);
      if (field3dRequiredPresent() && e.Initialize() == 0) {
        ready |= 1;
      } else {
        e = Field3DIOEntries();
      }
    }
  }
  if ((flags & 2) && loadOpenVDBIODll(searchList, suffix)) ready |= 2;
  return ready;
}

bool isFieldIOReady() { return field3dRequiredPresent(); }

bool isOpenVDBIOReady() { return openVDBRequiredPresent(); }

void freeFieldIODll() {
  // The entries are cleared before the modules go, so the tables do not keep pointers into
  // unloaded code. No library call may still be running at this point.
  getField3DIOEntries() = Field3DIOEntries();
  getOpenVDBIOEntries() = OpenVDBIOEntries();
  KYXUtils::dllFree(field3dModule);
  KYXUtils::dllFree(openVDBModule);
}

int importF3DFrame(const char* path, KestrixFrameData* frame, const char* mapping, bool headerOnly) {
  if (!frame) return 1;
  // The reset comes before the readiness test, so the frame is reset even when the answer is that
  // the library is not ready.
  frame->resetForRead(headerOnly);
  if (!isFieldIOReady()) return CacheResult::kLibraryNotReady;
  KYXUtils::KyxArray<CacheIO::GridMapping> mappings;
  CacheIO::setGridMappings(mapping, mappings);
  if (mappings.count == 0) {
    KYXUtils::logMessage(2, "Trying to import F3D files with no mappings specified!\n");
    return CacheResult::kField3DNoMappings;
  }
  const int code =
      getField3DIOEntries().ImportFrameF3D(path ? path : "", frame, headerOnly ? 1 : 0, mappings.data, mappings.count);
  // A failure code goes to the caller as the library gave it. finishImport runs only after a
  // success, so the velocity rule and the one-word packed data do not apply to a failed import.
  if (code != 0) return code;
  return finishImport(frame) ? CacheResult::kOk : CacheResult::kField3DNoMemory;
}

int importVDBFrame(const char* path, KestrixFrameData* frame, const char* mapping, bool headerOnly,
                   LmUtils::ThreadManager* manager) {
  if (!frame) return 1;
  frame->resetForRead(headerOnly);
  if (!isOpenVDBIOReady()) return CacheResult::kLibraryNotReady;
  KYXUtils::KyxArray<CacheIO::GridMapping> mappings;
  // Unlike the Field3D import, an empty list is no error here; the library is then called with a
  // count of 0.
  CacheIO::setGridMappings(mapping, mappings);
  int loaded = 0;
  const int code = getOpenVDBIOEntries().ImportFrameVDB(path ? path : "", frame, &loaded, headerOnly,
                                                        mappings.data, mappings.count, manager);
  // This is looked at before the code, so the mark is taken over from a failed import too.
  // loadFromFile reads it later: a marked frame keeps its own simulation time instead of getting
  // the caller's.
  if (loaded) frame->flags |= KestrixFrameDataMinimal::kOwnFormat;
  if (code != 0) {
    logLibraryFailure("import of", path, code);
    return code;
  }
  return finishImport(frame) ? CacheResult::kOk : CacheResult::kOpenVDBNoMemory;
}

int exportVDBFrame(const char* path, KestrixFrameData* frame, uint32_t channelMask, LmUtils::ThreadManager* manager) {
  // Readiness does not cover ExportFrame, so it is tested separately; a library that can only
  // import answers like a missing one.
  if (!isOpenVDBIOReady() || !getOpenVDBIOEntries().ExportFrame) return CacheResult::kLibraryNotReady;
  const int code = getOpenVDBIOEntries().ExportFrame(path ? path : "", frame, channelMask, manager);
  if (code != 0) logLibraryFailure("export to", path, code);
  return code;
}

namespace CacheIO {

void findSequenceChannels(const char* pattern, KYXUtils::KyxArray<AvailableChannels>& out) {
  if (!pattern || !*pattern) return;
  // The enumerator appends straight to the caller's list, so entries already there stay and keep
  // their flags.
  Find3rdPartyCacheChannelsEnum search(out);
  search.enumerate(pattern, KestrixEnum::EnumFiles::kExactNames);
}

void addMappedChannels(KYXUtils::KyxArray<AvailableChannels>& channels, const char* mapping) {
  KYXUtils::KyxArray<GridMapping> entries;
  setGridMappings(mapping, entries);
  for (const GridMapping& entry : entries) {
    bool held = false;
    // The list is searched anew for each entry and includes the names added so far, so "5,a;6,a;"
    // adds "a" once.
    for (const AvailableChannels& c : channels) held = held || strcmp(c.name.c_str(), entry.name.c_str()) == 0;
    if (held) continue;
    AvailableChannels added;
    added.name = entry.name;
    added.flag = 0;
    channels.append(added);
  }
}

KYXUtils::KyxString getChannelMapping(const char* pattern) {
  if (!pattern || !*pattern) return getDefaultExportMapping();
  const KYXUtils::KyxString extension = KYXUtils::getFileExtension(pattern);
  if (extension == "ekv") return KYXUtils::KyxString();
  KYXUtils::KyxArray<AvailableChannels> channels;
  findSequenceChannels(pattern, channels);
  // No channels can mean that no file matched or that the library is not ready; both lead to the
  // default export mapping.
  if (channels.count == 0) return getDefaultExportMapping();
  const bool openVDB = extension == "vdb";
  if (!openVDB && !(extension == "f3d")) return KYXUtils::KyxString();

  KYXUtils::KyxArray<GridMapping> entries;
  // These are pointers into the channel list, which must not grow or shrink while they are in use.
  KYXUtils::KyxArray<const AvailableChannels*> unmatched;
  bool smokeMapped = false;
  for (const AvailableChannels& channel : channels) {
    // Ids are not compared with each other: a file that offers both "density" and "Smoke" gets two
    // entries for channel 2.
    const int32_t id = lookUp(channel.name.c_str(), channel.flag, openVDB);
    if (id < 0) {
      unmatched.append(&channel);
      continue;
    }
    GridMapping entry;
    entry.name = channel.name;
    entry.channel = id;
    entries.append(entry);
    smokeMapped = smokeMapped || id == GridChannels::ChSmoke;
  }
  if (!smokeMapped) {
    for (const AvailableChannels* channel : unmatched) {
      if (channel->flag != 0) continue;
      GridMapping entry;
      entry.name = channel->name;
      entry.channel = GridChannels::ChSmoke;
      entries.append(entry);
      break;
    }
  }
  return mappingToText(entries);
}

}  // namespace CacheIO
