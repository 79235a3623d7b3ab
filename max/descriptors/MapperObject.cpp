/*
 * Describes the mapper's parameter block and creates mapper objects with it. The layout is filled
 * while static objects are initialised, so it is ready before a mapper is made at run time; the
 * constructor then asks the descriptor to build the block.
 */
#include "max/descriptors/MapperObject.h"

#include <new>

#include "max/descriptors/HelperDescriptors.h"
#include "max/descriptors/HelperParamStrings.h"

namespace {

constexpr int kMapperDialog = 1411;

// Must stand above blockBuilt: statics of one source file are initialised in order of definition,
// and the lambda below writes into this one.
ParamBlockDesc2 mapperBlock(kMapperBlockId, u"mapper desc", 0, getMapperMaxDesc(),
                            P_AUTO_CONSTRUCT | P_AUTO_UI, 0);

[[maybe_unused]] const bool blockBuilt = [] {
  ParamBlockDesc2& pbd = mapperBlock;
  pbd.AddMap(0, kMapperDialog);
  // The grid-channel codes, in the drop-down's order rather than the codes' order.
  pbd.AddParam(mp_channel, u"channel", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_DISABLED, IDS_HP_TEMPERATURE, IDS_HP_SMOKE, IDS_HP_FUEL, IDS_HP_VELOCITY, IDS_HP_RGB,
              IDS_HP_VISCOSITY},
             {0, 1, 2, 10, 100, 101, 22});
  pbd.AddParam(mp_map, u"map", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON);
  pbd.AddParam(mp_mask, u"mask", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON);
  // Users see this as Buildup Time, while scripts address it as influence.
  pbd.AddParam(mp_influence, u"influence", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1000000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Buildup Time");
  pbd.AddParam(mp_init, u"init", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(mp_active, u"active", TYPE_BOOL, P_ANIMATABLE)
      .Default(true)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .DisplayName(u"Active");
  pbd.AddParam(mp_iconsize, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, 20000000.0f);
  pbd.AddParam(mp_affectpartsys, u"affectpartsys", TYPE_STRING).Default(u"Liquid").Ui(0, TYPE_EDITBOX);
  return true;
}();

}  // namespace

MapperMax::MapperMax() {
  getMapperMaxDesc()->MakeAutoParamBlocks(this);
}

void* MapperMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) MapperMax;
}
