// The particle texture's colour channels: readers that turn one named channel of a particle source into three
// floats per particle, the factory that picks a reader for a name and a system, and the channel names a
// system offers. Readers over the host's extended particle interface read at the update time; readers over a
// thinkingParticles group read one data channel of it. They only read what the update prepared, so render
// threads may call them at once.
#pragma once

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "platform/host/MaxTypes.h"
#include "platform/host/ParticleDoubles.h"
#include "platform/host/ParticleObjects.h"
#include "shading/ParticleTexture.h"

// A channel read through the host's extended particle interface at the update time.
class ParticleChannelObj : public KestrixParticleTexBase::ParticleChannelToVector3 {
 public:
  ParticleChannelObj(IParticleObjectExt* particles, TimeValue t) : object(particles), time(t) {}
  IParticleObjectExt* object;
  TimeValue time;
};

class ParticleChannelObjPos : public ParticleChannelObj {
 public:
  using ParticleChannelObj::ParticleChannelObj;
  bool getValue(int64_t index, float out[3]) override;
};

class ParticleChannelObjVel : public ParticleChannelObj {
 public:
  using ParticleChannelObj::ParticleChannelObj;
  bool getValue(int64_t index, float out[3]) override;
};

class ParticleChannelObjSize : public ParticleChannelObj {
 public:
  using ParticleChannelObj::ParticleChannelObj;
  bool getValue(int64_t index, float out[3]) override;
};

// Seconds, from the interface's ticks.
class ParticleChannelObjAge : public ParticleChannelObj {
 public:
  using ParticleChannelObj::ParticleChannelObj;
  bool getValue(int64_t index, float out[3]) override;
};

// Seconds, from the interface's ticks.
class ParticleChannelObjLife : public ParticleChannelObj {
 public:
  using ParticleChannelObj::ParticleChannelObj;
  bool getValue(int64_t index, float out[3]) override;
};

// A data channel of a thinkingParticles group.
class ParticleChannelTPDataChannel : public KestrixParticleTexBase::ParticleChannelToVector3 {
 public:
  ParticleChannelTPDataChannel(IThinkingParticles* tp, int groupIndex, int channelIndex)
      : particles(tp), group(groupIndex), channel(channelIndex) {}
  IThinkingParticles* particles;
  int group;
  int channel;

 protected:
  bool read(int64_t index, TPDataValue& value) const;
};

// The matrix's translation row.
class ParticleChannelTPDataChannelAlignment : public ParticleChannelTPDataChannel {
 public:
  using ParticleChannelTPDataChannel::ParticleChannelTPDataChannel;
  bool getValue(int64_t index, float out[3]) override;
};

class ParticleChannelTPDataChannelColor : public ParticleChannelTPDataChannel {
 public:
  using ParticleChannelTPDataChannel::ParticleChannelTPDataChannel;
  bool getValue(int64_t index, float out[3]) override;
};

class ParticleChannelTPDataChannelFloat : public ParticleChannelTPDataChannel {
 public:
  using ParticleChannelTPDataChannel::ParticleChannelTPDataChannel;
  bool getValue(int64_t index, float out[3]) override;
};

class ParticleChannelTPDataChannelPoint3 : public ParticleChannelTPDataChannel {
 public:
  using ParticleChannelTPDataChannel::ParticleChannelTPDataChannel;
  bool getValue(int64_t index, float out[3]) override;
};

class ParticleChannelTPDataChannelInt : public ParticleChannelTPDataChannel {
 public:
  using ParticleChannelTPDataChannel::ParticleChannelTPDataChannel;
  bool getValue(int64_t index, float out[3]) override;
};

// The reader of the channel `name` (compared exactly) of the particles behind the system node at t; null when
// the system has no particles or no such channel. The caller owns the reader.
KestrixParticleTexBase::ParticleChannelToVector3* createParticleTexChannelReader(
    const KYXUtils::KyxString& name, INode* system, TimeValue t);

// The channel names the system node's particles offer at t, in the order the channel menu lists them.
KYXUtils::KyxArray<KYXUtils::KyxString> listParticleTexChannels(INode* system, TimeValue t);
