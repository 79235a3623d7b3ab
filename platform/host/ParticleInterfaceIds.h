// Identifiers of the host's particle interfaces that objects hand out from GetInterface: the extended
// particle-object interface and the event-driven particle system's system, particle group and action list.
// The extended particle-object interface is declared in ParticleObjects.h, the others in ParticleFlow.h.
#pragma once

#include "platform/host/MaxTypes.h"

constexpr Interface_ID PARTICLEOBJECTEXT_INTERFACE(0x66c2429a, 0x38d60a0b);
constexpr Interface_ID PFSYSTEM_INTERFACE(0x74f93d00, 0x1eb34700);
constexpr Interface_ID PARTICLEGROUP_INTERFACE(0x2c712d9f, 0x7bc54cb0);
constexpr Interface_ID PFACTIONLIST_INTERFACE(0x74f93d04, 0x1eb34500);
