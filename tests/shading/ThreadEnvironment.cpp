// Every test of this program runs with a global thread manager, as the plug-in does after its DLL attach.
#include "sim/core/ThreadEnvironment.cpp"
