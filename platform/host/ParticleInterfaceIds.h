// Identifiers of the host's particle interfaces that objects hand out from GetInterface: the extended
// particle-object interface and the event-driven particle system's system, particle group and action list.
// The extended particle-object interface is declared in ParticleObjects.h; the others are left out.
#pragma once

#include "platform/host/MaxTypes.h"

constexpr Interface_ID PARTICLEOBJECTEXT_INTERFACE(0x66c2429a, 0x38d60a0b);
constexpr Interface_ID PFSYSTEM_INTERFACE(0x74f93a05, 0x1eb34500);
constexpr Interface_ID PARTICLEGROUP_INTERFACE(0x74f93a06, 0x1eb34500);
constexpr Interface_ID PFACTIONLIST_INTERFACE(0x74f93a07, 0x1eb34500);
