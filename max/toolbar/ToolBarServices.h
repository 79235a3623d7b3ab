// What the toolbar's folder serves the folders below it: the built-in presets that fill every preset table
// and the quick setups the script functions run. The plug-in installs them while it loads.
#pragma once

void registerToolBarServices();
