// The identities Particle Flow publishes for its actions: the sub-classes of operators and tests, and the
// commands Particle View sends to an action's class descriptor through Execute. Left out: Particle Flow
// itself (its systems, events, channels and Particle View).
#pragma once

#include "platform/host/MaxTypes.h"

constexpr Class_ID PFOperatorSubClassID(0x74f93a02, 0x1eb34000);
constexpr Class_ID PFTestSubClassID(0x74f93a04, 0x1eb34000);

// Execute commands of an action's descriptor; each answers through its first argument.
enum PFDescriptorCommand {
  // The action's description: an MSTR* receives the text.
  kPF_GetActionDescription = 781,
  // Whether Particle View lists the action in its depot: a bool*.
  kPF_PViewPublic = 783,
  // The depot category: an MSTR* receives the text.
  kPF_PViewCategory = 784,
  // Whether the operator starts particles (a birth): a bool*.
  kPF_IsBirth = 785,
  // The depot icons: two bitmap handles, into the first and second arguments.
  kPF_PViewDepotIcon = 787,
};
