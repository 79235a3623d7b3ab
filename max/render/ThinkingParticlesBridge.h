// The bridge to the companion thinkingParticles library "thinking_particles_kyx.dll" beside the plug-in,
// which holds the plug-in's operators for thinkingParticles. Where thinkingParticles is installed the attach
// loads it, hands it a frame loader for the simulators' cache frames, appends its three class descriptors to
// the plug-in's dynamic class list, lets it register its operators and warns when it finds the installed
// thinkingParticles too old. Scene changes let it drop its cached frames. The library and the frame loader
// stay for the life of the process.
//
// Five entries bind the library; a library lacking any of them is left unused, silently. The project's own
// library behind these names (companions/ThinkingParticlesKyx.cpp) registers no real operators: the host it
// runs in offers only a double of thinkingParticles.
#pragma once

#include <string>

#include "kyxutils/KyxArray.h"
#include "platform/win32/Windows.h"

class ClassDesc;
struct NotifyInfo;

inline constexpr const char* kThinkingParticlesBridgeFile = "thinking_particles_kyx.dll";
inline constexpr const char* kThinkingParticlesVersionWarning =
    "Warning: Tavix Kestrix thinkingParticles operators only support thinkingParticles versions newer than "
    "tP 6.7. Kestrix thinkingParticles operators might not function correctly.";

// Whether thinkingParticles is installed: the host knows its geometric-object class, or a plug-in directory
// entry's description begins with "thinkingParticles".
bool isThinkingParticlesPresent();
// Loads the library from the plug-in's folder (see loadThinkingParticlesBridgeFrom).
bool loadThinkingParticlesBridge(KYXUtils::KyxArray<ClassDesc*>& classes);
// Loads "<folder>\thinking_particles_kyx.dll" (trailing separators of folder removed); true when it loaded
// with all five entries, its frame loader was handed over, its descriptors appended and its operators
// registered.
bool loadThinkingParticlesBridgeFrom(const char16_t* folder, KYXUtils::KyxArray<ClassDesc*>& classes);
// The library's answer; true while it is not loaded, as nothing then runs on the installed version.
bool isTPVersionSupported();
// The attach's step: when thinkingParticles is present and the library loads but finds the version
// unsupported, the warning is shown.
void attachThinkingParticlesBridge(KYXUtils::KyxArray<ClassDesc*>& classes);
// The scene-change handler (file pre-open, pre-reset, pre-new, shut-down): the library's releaseCachedFrames
// with the notification's arguments; nothing while it is not loaded.
void releaseThinkingParticlesFrames(void* param, NotifyInfo* info);
bool isThinkingParticlesBridgeLoaded();
// Its handle; null while it is not loaded.
HMODULE thinkingParticlesBridgeModule();
// Forgets the library (for tests that load it again; the library itself is not freed).
void forgetThinkingParticlesBridge();
