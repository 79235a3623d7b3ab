// The product's fixed version texts, shared by the log banner, the scripting interface and the cache files.
#pragma once

#include "kyxutils/KyxString.h"

namespace KYXUtils {

// The build date as eight digits: year, month, day.
KyxString getBuildDate();
// The host text: "3ds Max 2022".
KyxString getHostVersionString();
// The version number, then ", Build ID: " and the build date.
KyxString getVersionString();
// The product title: "Tavix Kestrix 2 for 3ds Max 2022 / Lumo 5.x".
KyxString getTargetString();
// The program text of frame records: "Tavix Kestrix ", the version string, " for ", the host text and
// " (built " the build date in words ")".
KyxString getFullVersionString();
// The banner's date line: " from ", the build date as month abbreviation, day and four-digit year separated
// by blanks, then "\n".
KyxString getBannerDateText();

}  // namespace KYXUtils
