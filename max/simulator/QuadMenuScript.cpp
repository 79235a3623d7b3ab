/*
 * Fills a fixed MAXScript template with the cleaned title, the macro name and the category.
 */
#include "max/simulator/QuadMenuScript.h"

KYXUtils::KyxString makeQuadMenuItemScript(const char* macroName, const char* menuTitle,
                                           const char* category) {
  // A null argument becomes an empty string here and below, because "%s" needs a real pointer.
  KYXUtils::KyxString title(menuTitle ? menuTitle : "");
  // "&Foam" is compared as "Foam", matching what the script does to each menu title.
  title.replace("&", "");
  KYXUtils::KyxString script;
  script.format(
      "(\n"
      "  local quadMenu = menuMan.getViewportRightClickMenu #nonePressed\n"
      "  local theMenu = quadMenu.getMenu 1\n"
      "  local found = false\n"
      "  for i = 1 to theMenu.numItems() do\n"
      "    if (substituteString ((theMenu.getItem i).getTitle()) \"&\" \"\") == \"%s\" then found = true\n"
      "  if not found then\n"
      "  (\n"
      "    local item = menuMan.createActionItem \"%s\" \"%s\"\n"
      "    theMenu.addItem item -1\n"
      "    menuMan.updateMenuBar()\n"
      "  )\n"
      ")\n",
      title.c_str(), macroName ? macroName : "", category ? category : "");
  return script;
}
