// The thinkingParticles and PRT Loader doubles, the plug-in directory entries that make thinkingParticles
// available, and application data on objects.
#include <gtest/gtest.h>

#include "platform/host/ClassDirectory.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleDoubles.h"

namespace {

// The entry list is shared by the whole process, so it is emptied after each test to keep one
// test's plug-ins out of the next.
class ParticleDoublesTest : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::setPlugInEntries({}); }
};

TEST_F(ParticleDoublesTest, ThinkingParticlesIsFoundOnlyWhileItsEntryIsListed) {
  ClassDirectory& dir = ClassDirectory::GetClassDirectory();
  struct Case {
    std::vector<HostTest::PlugInEntry> entries;
    bool found;
  };
  const Case cases[] = {
      {{}, false},
      {{{u"Krakatoa", u"C:/plugins/krakatoa"}}, false},
      {{{u"Krakatoa", u"C:/plugins/krakatoa"}, {u"thinkingParticles 6", u"C:/plugins/tp"}}, true},
      // The description must begin with the name.
      {{{u"My thinkingParticles", u"C:/plugins/tp"}}, false},
      {{{u"thinkingParticles", u"C:/plugins/tp"}}, true},
  };
  for (const Case& c : cases) {
    HostTest::setPlugInEntries(c.entries);
    // The class is looked up again after each change of the list, so an earlier answer must not be
    // remembered: it is found in the third case, missing in the fourth and found again in the
    // fifth.
    ClassDesc* cd = dir.FindClass(GEOMOBJECT_CLASS_ID, THINKINGPARTICLES_CLASS_ID);
    EXPECT_EQ(cd != nullptr, c.found) << c.entries.size();
    EXPECT_EQ(GetCOREInterface()->GetPlugInEntryCount(), int(c.entries.size()));
  }
  // The entries of the last case are still set here. There is one of them, so index 1 is past the
  // end and gives null.
  EXPECT_EQ(std::u16string(GetCOREInterface()->GetPlugInDir(0)), u"C:/plugins/tp");
  EXPECT_EQ(GetCOREInterface()->GetPlugInDesc(1), nullptr);
  // The PRT Loader is always there; the super class must match too.
  EXPECT_NE(dir.FindClass(GEOMOBJECT_CLASS_ID, PRTLOADER_CLASS_ID), nullptr);
  EXPECT_EQ(dir.FindClass(HELPER_CLASS_ID, PRTLOADER_CLASS_ID), nullptr);
}

TEST_F(ParticleDoublesTest, AGroupListsItsParticlesAndItsDataChannels) {
  ThinkingParticlesDouble tp;
  tp.particles.resize(5);
  tp.particles[3].position = Point3(1.0f, 2.0f, 3.0f);
  // A group holds a name, indices into the particle list of the object, and data channels. Sparks
  // takes particles 1, 3 and 4, and Smoke takes 0 and 2.
  TPGroup sparks{u"Sparks", {1, 3, 4}, {}};
  TPDataChannel heat{u"heat", TP_CHANNEL_FLOAT, {}};
  TPDataValue v;
  v.f = 0.25f;
  // Values are stored by the particle's index in the object, not by its place in the group. Only
  // particle 3 gets one, so reading particle 1 fails below although it belongs to the same group.
  heat.values.push_back({3, v});
  sparks.channels.push_back(heat);
  tp.groups.push_back(TPGroup{u"Smoke", {0, 2}, {}});
  tp.groups.push_back(sparks);

  auto* tpi = static_cast<IThinkingParticles*>(tp.GetInterface(THINKINGPARTICLES_INTERFACE));
  ASSERT_NE(tpi, nullptr);
  tpi->Prepare(160, nullptr);
  EXPECT_EQ(tp.prepareCount, 1);
  ASSERT_EQ(tpi->NumGroups(), 2);
  EXPECT_EQ(std::u16string(tpi->GroupName(1)), u"Sparks");
  ASSERT_EQ(tpi->NumGroupParticles(1), 3);
  EXPECT_EQ(tpi->GroupParticle(1, 0), 1);
  EXPECT_EQ(tpi->GroupParticle(1, 1), 3);
  EXPECT_EQ(tpi->GroupParticle(1, 2), 4);
  // The group has places 0 to 2, so place 3 answers -1, which cannot be mistaken for a particle
  // index.
  EXPECT_EQ(tpi->GroupParticle(1, 3), -1);
  EXPECT_EQ(std::u16string(tpi->ParticleGroupName(4)), u"Sparks");
  // Particle 7 is in neither group, so there is no name to return.
  EXPECT_EQ(tpi->ParticleGroupName(7), nullptr);
  ASSERT_EQ(tpi->NumDataChannels(1), 1);
  EXPECT_EQ(std::u16string(tpi->DataChannelName(1, 0)), u"heat");
  // The channel was made with TP_CHANNEL_FLOAT, so this fixes the number that readers see for it.
  EXPECT_EQ(tpi->DataChannelType(1, 0), 25);
  EXPECT_EQ(tpi->DataChannelType(1, 1), -1);
  TPDataValue read;
  ASSERT_TRUE(tpi->GetDataValue(1, 0, 3, read));
  EXPECT_EQ(read.f, 0.25f);
  EXPECT_FALSE(tpi->GetDataValue(1, 0, 1, read));

  auto* ext = static_cast<IParticleObjectExt*>(tp.GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  ASSERT_NE(ext, nullptr);
  ext->UpdateParticles(nullptr, 160);
  // The second interface counts the particles of the object across groups: 3 in Sparks and 2 in
  // Smoke.
  EXPECT_EQ(ext->NumParticles(), 5);
  EXPECT_EQ(*ext->GetParticlePositionByIndex(3), Point3(1.0f, 2.0f, 3.0f));
}

TEST_F(ParticleDoublesTest, ThePrtLoaderYieldsItsParticleObjectAndMayCarryTheChannelFlags) {
  PRTLoaderDouble loader;
  EXPECT_EQ(loader.GetInterface(PRTLOADER_PARTICLES_INTERFACE), static_cast<Object*>(loader.particleObject));
  // The loader does not offer itself as a particle object. A reader must first ask for the inner
  // object and then query that for the particle interface.
  EXPECT_EQ(loader.GetInterface(I_PARTICLEOBJ), nullptr);
  auto* particles = static_cast<Object*>(loader.GetInterface(PRTLOADER_PARTICLES_INTERFACE));
  EXPECT_NE(particles->GetInterface(PARTICLEOBJECTEXT_INTERFACE), nullptr);

  EXPECT_EQ(loader.GetAppDataChunk(PARTICLE_CHANNEL_FLAGS_CLASS_ID, 16, 0), nullptr);
  loader.setChannelFlags(false, true);
  AppDataChunk* chunk = loader.GetAppDataChunk(PARTICLE_CHANNEL_FLAGS_CLASS_ID, 16, 0);
  ASSERT_NE(chunk, nullptr);
  // One byte for each flag, in argument order: false, true is stored as 0, 1.
  ASSERT_EQ(chunk->length, 2u);
  EXPECT_EQ(static_cast<unsigned char*>(chunk->data)[0], 0);
  EXPECT_EQ(static_cast<unsigned char*>(chunk->data)[1], 1);
  // A second chunk of the same key replaces the first; another sub id is another chunk.
  loader.setChannelFlags(true, true);
  // The chunk is fetched again instead of using the earlier pointer, because the second call
  // replaced what that pointer referred to.
  EXPECT_EQ(static_cast<unsigned char*>(loader.GetAppDataChunk(PARTICLE_CHANNEL_FLAGS_CLASS_ID, 16, 0)->data)[0],
            1);
  EXPECT_EQ(loader.GetAppDataChunk(PARTICLE_CHANNEL_FLAGS_CLASS_ID, 16, 1), nullptr);
  // The first removal finds the chunk and the second reports that nothing is left under the key.
  EXPECT_TRUE(loader.RemoveAppDataChunk(PARTICLE_CHANNEL_FLAGS_CLASS_ID, 16, 0));
  EXPECT_FALSE(loader.RemoveAppDataChunk(PARTICLE_CHANNEL_FLAGS_CLASS_ID, 16, 0));
}

}  // namespace
