/*
 * Stores two yes/no bytes on a host object as one application-data chunk and reads them back;
 * writer and reader share the same three identifiers and a fixed length of two.
 */
#include "max/runcontrol/scene/ParticleChannelFlags.h"

#include "platform/host/Animatable.h"
#include "platform/host/ParticleDoubles.h"

void writeParticleChannelFlags(Animatable* source, int count, bool velocities, bool ages) {
  if (!source) return;
  // The host frees a chunk's data itself, so the block must come from its own allocator;
  // AddAppDataChunk takes it over.
  auto* bytes = static_cast<uint8_t*>(MAX_malloc(2));
  if (!bytes) return;
  bytes[0] = 1;
  bytes[1] = 1;
  if (count > 0) {
    bytes[0] = velocities ? 1 : 0;
    bytes[1] = ages ? 1 : 0;
  }
  // The old chunk goes first, so that the source keeps a single chunk under these identifiers
  // however often this runs.
  source->RemoveAppDataChunk(PARTICLE_CHANNEL_FLAGS_CLASS_ID, PARTICLE_CHANNEL_FLAGS_SUPER_CLASS,
                             PARTICLE_CHANNEL_FLAGS_SUB_ID);
  source->AddAppDataChunk(PARTICLE_CHANNEL_FLAGS_CLASS_ID, PARTICLE_CHANNEL_FLAGS_SUPER_CLASS,
                          PARTICLE_CHANNEL_FLAGS_SUB_ID, 2, bytes);
}

bool readParticleChannelFlags(Animatable* source, uint8_t& velocities, uint8_t& ages) {
  AppDataChunk* chunk =
      source ? source->GetAppDataChunk(PARTICLE_CHANNEL_FLAGS_CLASS_ID, PARTICLE_CHANNEL_FLAGS_SUPER_CLASS,
                                       PARTICLE_CHANNEL_FLAGS_SUB_ID)
             : nullptr;
  if (!chunk || chunk->length != 2 || !chunk->data) return false;
  const auto* bytes = static_cast<const uint8_t*>(chunk->data);
  velocities = bytes[0];
  ages = bytes[1];
  return true;
}
