/*
 * Sets "." as the initial divider and releases the record's three strings on destruction.
 */
#include "lmutils/scene/writer/LumoSettingsHolder.h"

namespace LmUtils {

LumoSettingsHolder::LumoSettingsHolder() : relementsDivider(".") {}

LumoSettingsHolder::~LumoSettingsHolder() {
  relementsDivider.release();
  imgFile.release();
  imgDir.release();
}

}  // namespace LmUtils
