/*
 * Builds the table of parameter definitions for a plug-in type and creates the parameter lists of
 * its instances. An add call appends one definition and answers its index, or -1 when the table
 * cannot grow; the typed forms then store the default in the field that suits the type. A
 * definition also acts as a constant texture: its texture getters read those same default fields,
 * so it can stand in where no texture is connected. Index i in the table is entry i in a list made
 * from it, so definitions have to be complete before newParameterList runs. The texts handed in
 * are kept as pointers and must outlive the table's use of them.
 */
#include "lmutils/scene/params/LumoParameterListDesc.h"

#include <cstring>
#include <new>

#include "lmutils/base/Messages.h"
#include "lmutils/scene/params/LumoParameterList.h"

namespace LmUtils {

namespace {

// Widens a vector to the four-float form by repeating z in the fourth place: (1, 2, 3) becomes (1,
// 2, 3, 3). The fourth float thus holds a defined value that is already part of the vector.
simd::Vector3f padded(const Vector& v) {
  return simd::Vector3f{v.x, v.y, v.z, v.z};
}

// Whether the comma-separated text holds the name as one whole entry. An entry that merely ends with the name
// ("old_gamma" for "gamma") is another parameter's name and must not answer for it.
bool aliasesHold(const char* aliases, const char* name) {
  const size_t length = strlen(name);
  const char* entry = aliases;
  // Walks the entries from comma to comma. For "old_gamma,gamma" and the name "gamma", the first
  // entry has length 9 against 5 and is passed over; the second has length 5 and equal bytes, so
  // it matches. Blanks are not trimmed: in "a, b" the second entry is " b", which does not answer
  // for "b".
  for (;;) {
    const char* comma = strchr(entry, ',');
    // The last entry has no comma behind it and runs to the terminating zero.
    const size_t entryLength = comma != nullptr ? size_t(comma - entry) : strlen(entry);
    // The length test comes first, so memcmp reads no further than the entry and a mere prefix
    // cannot match.
    if (entryLength == length && memcmp(entry, name, length) == 0) return true;
    if (comma == nullptr) return false;
    entry = comma + 1;
  }
}

}  // namespace

// The explicit cast picks which of the texture bases the answer points to. The caller has to read
// the pointer as the interface whose identifier it asked for, since the bases may lie at different
// addresses within the definition. An unknown identifier gives null.
PluginInterface* ParamDef::getInterface(uint64_t id) {
  switch (id) {
    case TextureInterface::kInterfaceID:
      return static_cast<TextureInterface*>(this);
    case TextureFloatInterface::kInterfaceID:
      return static_cast<TextureFloatInterface*>(this);
    case TextureIntInterface::kInterfaceID:
      return static_cast<TextureIntInterface*>(this);
    case TextureVectorInterface::kInterfaceID:
      return static_cast<TextureVectorInterface*>(this);
    case TextureMatrixInterface::kInterfaceID:
      return static_cast<TextureMatrixInterface*>(this);
    case TextureTransformInterface::kInterfaceID:
      return static_cast<TextureTransformInterface*>(this);
    default:
      return nullptr;
  }
}

// The shading context is ignored, so the colour is the same at every point. Definitions added from
// a three-component colour answer with alpha 1.
AColor ParamDef::getTexColor(const LumoShadeContext&) {
  return defAColor;
}

// A constant has a range of zero width: both bounds are the default itself.
void ParamDef::getTexColorBounds(AColor& min, AColor& max) {
  min = defAColor;
  max = defAColor;
}

// Shares defFloat with plain float parameters; the type decides which use applies.
float ParamDef::getTexFloat(const LumoShadeContext&) {
  return defFloat;
}

void ParamDef::getTexFloatBounds(float& min, float& max) {
  min = defFloat;
  max = defFloat;
}

int ParamDef::getTexInt(const LumoShadeContext&) {
  return defInt;
}

simd::Vector3f ParamDef::getTexVector(const LumoShadeContext&) {
  return padded(defVector);
}

// Both bounds are the padded default, so the fourth float repeats z in each of them too.
void ParamDef::getTexVectorBounds(simd::Vector3f& min, simd::Vector3f& max) {
  min = padded(defVector);
  max = min;
}

Matrix ParamDef::getTexMatrix(const LumoShadeContext&) {
  return defMatrix;
}

// Pads the three matrix columns and the offset one by one, keeping their order: columns 0, 1 and
// 2, then the offset. The fourth float of each is a copy of its z, not part of the transform.
simd::Transform3x4f ParamDef::getTexTransform(const LumoShadeContext&) {
  const Matrix& m = defTransform.matrix;
  return simd::Transform3x4f{{{padded(m.col[0]), padded(m.col[1]), padded(m.col[2])}},
                             padded(defTransform.offset)};
}

// The common step of all add calls: grows the table by one and writes the fields every definition
// has. Defaults, interface identifier, aliases and deprecation text are not touched here, so a
// caller that needs them set must do so itself. Null means the table did not grow and nothing was
// written.
ParamDef* LumoParameterListDesc::append(const char* name, LumoParameterType type, int count,
                                        const char* description, const char* uiGuides, bool checkCount) {
  // A count of 1 is merely reported; the definition is still added with that count.
  if (checkCount && count == 1) debugPrintf("%s", kBadCountMessage);
  // Taken before growing: with 3 definitions present the new one gets index 3 and the count
  // becomes 4.
  const int index = params.count;
  if (!params.setCount(index + 1, false)) return nullptr;
  ParamDef& def = params.data[index];
  def.name = name;
  def.type = type;
  def.count = count;
  def.description = description;
  def.uiGuides = uiGuides;
  // Points into the table's storage, so it is meant for immediate use; callers hand out the index
  // instead.
  return &def;
}

// The untyped form, for a definition without a default. It clears the default fields explicitly
// because append leaves them alone, and sets the interface identifier to 0, even for object and
// texture types.
int LumoParameterListDesc::addParam(const char* name, LumoParameterType type, int count,
                                    const char* description, const char* uiGuides) {
  ParamDef* def = append(name, type, count, description, uiGuides, true);
  if (def == nullptr) return -1;
  // Everything a typed add would set starts cleared; the texts it points to stay the caller's.
  def->hasDefault = false;
  def->defInt = 0;
  def->defFloat = 0.0f;
  def->defDouble = 0.0;
  def->defVector = Vector{};
  def->defColor = Color{};
  def->defAColor = AColor{};
  def->defMatrix = Matrix{};
  def->defTransform = Transform{};
  def->defString = nullptr;
  def->interfaceID = 0;
  def->relativeToTracePoint = 0;
  return params.count - 1;
}

// Shared body of the typed adds. The fill callback writes the default into the new definition and
// runs before this returns, which is why the callers' lambdas may capture their value by
// reference. It is not called when append fails.
template <class Fill>
int LumoParameterListDesc::addTyped(const char* name, LumoParameterType type, int count,
                                    const char* description, const char* uiGuides, bool hasDefault,
                                    uint64_t interfaceID, Fill fill) {
  ParamDef* def = append(name, type, count, description, uiGuides, true);
  if (def == nullptr) return -1;
  fill(*def);
  def->hasDefault = hasDefault;
  // 0 stands for "no interface" and leaves the field as it is; the plain value types pass it.
  if (interfaceID != 0) def->interfaceID = interfaceID;
  return params.count - 1;
}

int LumoParameterListDesc::addParamInt(const char* name, const int& value, int count, const char* description,
                                       const char* uiGuides) {
  return addTyped(name, paramtype_int, count, description, uiGuides, true, 0,
                  [&](ParamDef& d) { d.defInt = value; });
}

// Bools share defInt with ints, stored as exactly 1 or 0.
int LumoParameterListDesc::addParamBool(const char* name, const bool& value, int count,
                                        const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_bool, count, description, uiGuides, true, 0,
                  [&](ParamDef& d) { d.defInt = value ? 1 : 0; });
}

int LumoParameterListDesc::addParamFloat(const char* name, const float& value, int count,
                                         const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_float, count, description, uiGuides, true, 0,
                  [&](ParamDef& d) { d.defFloat = value; });
}

int LumoParameterListDesc::addParamDouble(const char* name, const double& value, int count,
                                          const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_double, count, description, uiGuides, true, 0,
                  [&](ParamDef& d) { d.defDouble = value; });
}

int LumoParameterListDesc::addParamVector(const char* name, const Vector& value, int count,
                                          const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_vector, count, description, uiGuides, true, 0,
                  [&](ParamDef& d) { d.defVector = value; });
}

int LumoParameterListDesc::addParamColor(const char* name, const Color& value, int count,
                                         const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_color, count, description, uiGuides, true, 0,
                  [&](ParamDef& d) { d.defColor = value; });
}

int LumoParameterListDesc::addParamAColor(const char* name, const AColor& value, int count,
                                          const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_acolor, count, description, uiGuides, true, 0,
                  [&](ParamDef& d) { d.defAColor = value; });
}

int LumoParameterListDesc::addParamMatrix(const char* name, const Matrix& value, int count,
                                          const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_matrix, count, description, uiGuides, true, 0,
                  [&](ParamDef& d) { d.defMatrix = value; });
}

// The relative flag is stored next to the default; a non-zero value marks a transform defined
// relative to the trace point, which cacheParams takes into account when filling caches.
int LumoParameterListDesc::addParamTransform(const char* name, int relative, const Transform& value,
                                             int count, const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_transform, count, description, uiGuides, true, 0, [&](ParamDef& d) {
    d.defTransform = value;
    d.relativeToTracePoint = relative;
  });
}

// Keeps the pointer, not a copy of the text, so the default string must stay valid as long as the
// definition is used.
int LumoParameterListDesc::addParamString(const char* name, const char* value, int count,
                                          const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_string, count, description, uiGuides, true, 0,
                  [&](ParamDef& d) { d.defString = value; });
}

// Goes to append directly since an object has no default value to fill in. Unlike addTyped it
// writes the identifier even when it is 0.
int LumoParameterListDesc::addParamPlugin(const char* name, uint64_t interfaceID, int count,
                                          const char* description, const char* uiGuides) {
  ParamDef* def = append(name, paramtype_object, count, description, uiGuides, true);
  if (def == nullptr) return -1;
  def->interfaceID = interfaceID;
  return params.count - 1;
}

// The default lands in defAColor, the field getTexColor answers with, so the definition itself can
// serve as the constant texture.
int LumoParameterListDesc::addParamTexture(const char* name, const AColor& value, int count,
                                           const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_texture, count, description, uiGuides, true, TextureInterface::kInterfaceID,
                  [&](ParamDef& d) { d.defAColor = value; });
}

int LumoParameterListDesc::addParamTexture(const char* name, const simd::AColor4f& value, int count,
                                           const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_texture, count, description, uiGuides, true, TextureInterface::kInterfaceID,
                  [&](ParamDef& d) {
                    d.defAColor = (AColor{value.r, value.g, value.b, value.a});
                  });
}

// The colour carries no alpha, so the stored default gets 1: (0.2, 0.4, 0.6) becomes (0.2, 0.4,
// 0.6, 1).
int LumoParameterListDesc::addParamTexture(const char* name, const Color& value, int count,
                                           const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_texture, count, description, uiGuides, true, TextureInterface::kInterfaceID,
                  [&](ParamDef& d) {
                    d.defAColor = (AColor{value.r, value.g, value.b, 1.0f});
                  });
}

int LumoParameterListDesc::addParamTexture(const char* name, const simd::Color3f& value, int count,
                                           const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_texture, count, description, uiGuides, true, TextureInterface::kInterfaceID,
                  [&](ParamDef& d) {
                    d.defAColor = (AColor{value.r, value.g, value.b, 1.0f});
                  });
}

// Without a value the fill does nothing and hasDefault is false; defAColor is not written, so
// hasDefault has to be consulted before its content is taken for a default. The interface
// identifier is still set. The other texture types' forms without a value work the same way.
int LumoParameterListDesc::addParamTexture(const char* name, int count, const char* description,
                                           const char* uiGuides) {
  return addTyped(name, paramtype_texture, count, description, uiGuides, false,
                  TextureInterface::kInterfaceID, [](ParamDef&) {});
}

int LumoParameterListDesc::addParamTextureFloat(const char* name, const float& value, int count,
                                                const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_texture_float, count, description, uiGuides, true,
                  TextureFloatInterface::kInterfaceID, [&](ParamDef& d) { d.defFloat = value; });
}

int LumoParameterListDesc::addParamTextureFloat(const char* name, int count, const char* description,
                                                const char* uiGuides) {
  return addTyped(name, paramtype_texture_float, count, description, uiGuides, false,
                  TextureFloatInterface::kInterfaceID, [](ParamDef&) {});
}

int LumoParameterListDesc::addParamTextureInt(const char* name, const int& value, int count,
                                              const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_texture_int, count, description, uiGuides, true,
                  TextureIntInterface::kInterfaceID, [&](ParamDef& d) { d.defInt = value; });
}

int LumoParameterListDesc::addParamTextureInt(const char* name, int count, const char* description,
                                              const char* uiGuides) {
  return addTyped(name, paramtype_texture_int, count, description, uiGuides, false,
                  TextureIntInterface::kInterfaceID, [](ParamDef&) {});
}

int LumoParameterListDesc::addParamTextureVector(const char* name, const Vector& value, int count,
                                                 const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_texture_vector, count, description, uiGuides, true,
                  TextureVectorInterface::kInterfaceID, [&](ParamDef& d) { d.defVector = value; });
}

int LumoParameterListDesc::addParamTextureVector(const char* name, int count, const char* description,
                                                 const char* uiGuides) {
  return addTyped(name, paramtype_texture_vector, count, description, uiGuides, false,
                  TextureVectorInterface::kInterfaceID, [](ParamDef&) {});
}

int LumoParameterListDesc::addParamTextureMatrix(const char* name, const Matrix& value, int count,
                                                 const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_texture_matrix, count, description, uiGuides, true,
                  TextureMatrixInterface::kInterfaceID, [&](ParamDef& d) { d.defMatrix = value; });
}

int LumoParameterListDesc::addParamTextureMatrix(const char* name, int count, const char* description,
                                                 const char* uiGuides) {
  return addTyped(name, paramtype_texture_matrix, count, description, uiGuides, false,
                  TextureMatrixInterface::kInterfaceID, [](ParamDef&) {});
}

// Takes no relative flag, unlike addParamTransform, and leaves relativeToTracePoint unwritten.
int LumoParameterListDesc::addParamTextureTransform(const char* name, const Transform& value, int count,
                                                    const char* description, const char* uiGuides) {
  return addTyped(name, paramtype_texture_transform, count, description, uiGuides, true,
                  TextureTransformInterface::kInterfaceID, [&](ParamDef& d) { d.defTransform = value; });
}

int LumoParameterListDesc::addParamTextureTransform(const char* name, int count, const char* description,
                                                    const char* uiGuides) {
  return addTyped(name, paramtype_texture_transform, count, description, uiGuides, false,
                  TextureTransformInterface::kInterfaceID, [](ParamDef&) {});
}

// Outputs are added with count -1 and without the count check. They get neither a default nor an
// interface identifier here; the definition's type alone marks them as outputs. The five adds
// below differ just in that type.
int LumoParameterListDesc::addOutputParamTexture(const char* name, const char* description,
                                                 const char* uiGuides) {
  return append(name, paramtype_output_texture, -1, description, uiGuides, false) != nullptr
             ? params.count - 1
             : -1;
}

int LumoParameterListDesc::addOutputParamTextureFloat(const char* name, const char* description,
                                                      const char* uiGuides) {
  return append(name, paramtype_output_texture_float, -1, description, uiGuides, false) != nullptr
             ? params.count - 1
             : -1;
}

int LumoParameterListDesc::addOutputParamTextureInt(const char* name, const char* description,
                                                    const char* uiGuides) {
  return append(name, paramtype_output_texture_int, -1, description, uiGuides, false) != nullptr
             ? params.count - 1
             : -1;
}

int LumoParameterListDesc::addOutputParamTextureVector(const char* name, const char* description,
                                                       const char* uiGuides) {
  return append(name, paramtype_output_texture_vector, -1, description, uiGuides, false) != nullptr
             ? params.count - 1
             : -1;
}

int LumoParameterListDesc::addOutputParamTextureMatrix(const char* name, const char* description,
                                                       const char* uiGuides) {
  return append(name, paramtype_output_texture_matrix, -1, description, uiGuides, false) != nullptr
             ? params.count - 1
             : -1;
}

int LumoParameterListDesc::addOutputParamTextureTransform(const char* name, const char* description,
                                                          const char* uiGuides) {
  return append(name, paramtype_output_texture_transform, -1, description, uiGuides, false) != nullptr
             ? params.count - 1
             : -1;
}

// Searches from the end, so among definitions of the same name the latest added is the one found.
// Aliases are not considered. If "size" sits at 0 and 3, this answers 3, while findParamDefIndex
// answers 0.
int LumoParameterListDesc::lastIndexNamed(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = params.count - 1; i >= 0; --i) {
    const char* defName = params.data[i].name;
    if (defName != nullptr && strcmp(defName, name) == 0) return i;
  }
  return -1;
}

// Expects the definition to be added already and answers 0 otherwise. The comma-separated text
// replaces earlier aliases rather than extending them, and is kept as a pointer. Write it without
// blanks around the commas, since the lookup compares entries byte for byte.
int LumoParameterListDesc::setParamAliases(const char* name, const char* aliases) {
  const int index = lastIndexNamed(name);
  if (index < 0) return 0;
  params.data[index].aliases = aliases;
  return 1;
}

// Stores the text with the latest definition of that name; lookups go on finding the parameter as
// before.
int LumoParameterListDesc::deprecateParam(const char* name, const char* text) {
  const int index = lastIndexNamed(name);
  if (index < 0) return 0;
  params.data[index].deprecation = text;
  return 1;
}

// The pointer leads into the table's storage; hold on to the index instead if definitions may
// still be added.
const ParamDef* LumoParameterListDesc::findParamDef(const char* name) const {
  const int index = findParamDefIndex(name);
  return index >= 0 ? &params.data[index] : nullptr;
}

// One forward pass that tries a definition's own name and then its aliases before moving on. Order
// therefore matters: if definition 0 is "tint" with the alias "color" and definition 1 is named
// "color", a search for "color" answers 0.
int LumoParameterListDesc::findParamDefIndex(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = 0; i < params.count; ++i) {
    const ParamDef& def = params.data[i];
    if (def.name != nullptr && strcmp(def.name, name) == 0) return i;
    if (def.aliases != nullptr && aliasesHold(def.aliases, name)) return i;
  }
  return -1;
}

// Announces the definitions to the host in table order. Defaults, aliases and deprecation texts
// are not passed on. The answer 1 means there was a host, and also comes back for an empty table.
int LumoParameterListDesc::registerParameters(LumoPluginHost* host, LumoPluginDesc* pluginDesc) const {
  if (host == nullptr) return 0;
  for (int i = 0; i < params.count; ++i) {
    const ParamDef& def = params.data[i];
    host->registerParameter(pluginDesc, def.name, def.type, def.count, def.description, def.uiGuides);
  }
  return 1;
}

// The list keeps a pointer to this description, which must therefore outlive it. Null means that
// memory ran out, either for the list or for its entries. The caller gives the list back through
// deleteParameterList.
LumoParameterList* LumoParameterListDesc::newParameterList() const {
  LumoParameterList* list = new (std::nothrow) LumoParameterList();
  if (list == nullptr) return nullptr;
  // The list only reads its description.
  list->desc = const_cast<LumoParameterListDesc*>(this);
  // One entry per definition, fixed at this moment: a definition added afterwards has no entry in
  // this list.
  if (!list->entries.setCount(params.count, false)) {
    delete list;
    return nullptr;
  }
  return list;
}

// Frees the list with its entries. The parameter objects, cache targets and description it points
// to are left alone, and null is accepted.
void LumoParameterListDesc::deleteParameterList(LumoParameterList* list) {
  delete list;
}

}  // namespace LmUtils
