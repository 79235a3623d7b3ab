/*
 * Writes objects and parameter blocks through ISave, then reads the resulting bytes back through
 * ILoad and compares the values. A chunk is a six-byte header, a two-byte id and a four-byte
 * length with the low byte first, followed by its payload. Saved shows the protocol both ways:
 * begin, write and end when saving, open, read and close when loading. Fix-ups registered during a
 * load wait until the callbacks are run separately. Other tests feed in hand-built bytes whose
 * lengths or counts are wrong.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/host/ReferenceTarget.h"
#include "platform/host/SaveLoad.h"

namespace {

constexpr USHORT kCountChunk = 0x0100;
constexpr USHORT kNameChunk = 0x0110;

// An object that saves an int and a text in chunks and fixes itself up after loading.
class Saved : public ReferenceTarget {
 public:
  int count = 0;
  std::u16string name;
  int fixups = 0;

  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  IOResult Save(ISave* isave) override {
    ULONG n = 0;
    isave->BeginChunk(kCountChunk);
    isave->Write(&count, sizeof(count), &n);
    isave->EndChunk();
    isave->BeginChunk(kNameChunk);
    isave->WriteWString(name.c_str());
    isave->EndChunk();
    return IO_OK;
  }
  IOResult Load(ILoad* iload) override {
    IOResult res;
    // Any result but IO_OK ends the loop; the check after it tells a damaged header (IO_ERROR)
    // from the normal end of the data.
    while ((res = iload->OpenChunk()) == IO_OK) {
      ULONG n = 0;
      // An id without a case leaves res at IO_OK, so CloseChunk passes over the chunk and loading
      // goes on.
      switch (iload->CurChunkID()) {
        case kCountChunk:
          res = iload->Read(&count, sizeof(count), &n);
          break;
        case kNameChunk: {
          const MCHAR* text = nullptr;
          res = iload->ReadWStringChunk(text);
          name = text;
          break;
        }
      }
      // Closing comes before the check of res, so a chunk whose read failed is closed too.
      iload->CloseChunk();
      if (res != IO_OK) return res;
    }
    if (res == IO_ERROR) return res;
    // The callback is a member holding a pointer to this object, so the object must outlive the
    // run of the callbacks.
    iload->RegisterPostLoadCallback(&fixup);
    return IO_OK;
  }

 private:
  struct Fixup : PostLoadCallback {
    Saved* self;
    explicit Fixup(Saved* s) : self(s) {}
    void proc(ILoad*) override { ++self->fixups; }
  } fixup{this};
};

TEST(SaveLoad, ObjectSavedWithAnIntAndATextLoadsBackEqual) {
  Saved a;
  a.count = 56;
  a.name = u"20210527 \u00e9";
  ISave isave;
  ASSERT_EQ(a.Save(&isave), IO_OK);
  // Chunk 0x100 with 4 bytes, then chunk 0x110 with 10 UTF-16 characters and the terminator (22 bytes).
  const std::vector<uint8_t>& bytes = isave.Bytes();
  ASSERT_EQ(bytes.size(), 6u + 4u + 6u + 22u);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x01);
  // The length counts the payload alone, without the six header bytes.
  EXPECT_EQ(bytes[2], 4);
  EXPECT_EQ(bytes[6], 56);
  // The second chunk starts at 6 + 4 = 10, so its length follows the two id bytes at 12.
  EXPECT_EQ(bytes[10], 0x10);
  EXPECT_EQ(bytes[12], 22);

  Saved b;
  ILoad iload(bytes);
  ASSERT_EQ(b.Load(&iload), IO_OK);
  EXPECT_EQ(b.count, 56);
  EXPECT_EQ(b.name, a.name);
  EXPECT_EQ(b.fixups, 0);
  iload.RunPostLoadCallbacks();
  EXPECT_EQ(b.fixups, 1);
  // A callback runs once per registration, so a second run adds nothing.
  iload.RunPostLoadCallbacks();
  EXPECT_EQ(b.fixups, 1);
}

TEST(SaveLoad, NestedChunksAndUnknownChunksAreSkipped) {
  ISave isave;
  // The count of 3 sits inside unknown chunk 7 and must stay unseen; only the top-level 9 may
  // reach the object.
  isave.BeginChunk(7);
  isave.BeginChunk(kCountChunk);
  int v = 3;
  isave.Write(&v, 4, nullptr);
  isave.EndChunk();
  isave.EndChunk();
  isave.BeginChunk(kCountChunk);
  v = 9;
  isave.Write(&v, 4, nullptr);
  isave.EndChunk();
  EXPECT_EQ(isave.EndChunk(), IO_ERROR);

  Saved s;
  ILoad iload(isave.Bytes());
  ASSERT_EQ(s.Load(&iload), IO_OK);
  EXPECT_EQ(s.count, 9);
}

TEST(SaveLoad, LengthsThatDoNotFitAreErrors) {
  // A chunk that claims more bytes than the data holds.
  std::vector<uint8_t> lying = {0x00, 0x01, 0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4};
  ILoad a(lying);
  EXPECT_EQ(a.OpenChunk(), IO_ERROR);
  // A header cut short.
  ILoad b(std::vector<uint8_t>{0x00, 0x01, 0x04});
  EXPECT_EQ(b.OpenChunk(), IO_ERROR);
  // A read past the end of its chunk reads what is there and fails.
  std::vector<uint8_t> shortChunk = {0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x55, 0x55};
  ILoad c(shortChunk);
  ASSERT_EQ(c.OpenChunk(), IO_OK);
  int v = 0;
  ULONG n = 0;
  EXPECT_EQ(c.Read(&v, 4, &n), IO_ERROR);
  EXPECT_EQ(n, 2u);
  // The chunk holds 2a 00 and v started at 0, giving 42; reading on into 55 55 would change the
  // upper bytes.
  EXPECT_EQ(v, 42);
  Saved s;
  ILoad d(shortChunk);
  EXPECT_EQ(s.Load(&d), IO_ERROR);
}

}  // namespace

#include "HostFixtures.h"

namespace {

TEST(SaveLoad, BlockValuesRoundTripByParameterId) {
  TestOwnerDesc cd;
  ParamBlockDesc2 pbd(0x1235, u"Sim PB", 0, &cd, P_AUTO_CONSTRUCT, 0);
  pbd.AddParam(1, u"cellsz", TYPE_WORLD, 0).Default(1.0f);
  pbd.AddParam(2, u"xc", TYPE_INT, 0).Default(100);
  pbd.AddParam(3, u"simoutput", TYPE_FILENAME, 0).Default(u"$(scene_path)");
  pbd.AddParam(4, u"diagram_0.diagram_0_p", TYPE_FLOAT_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(5, u"rgb", TYPE_RGBA, 0);
  auto* a = static_cast<TestOwner*>(cd.Create(FALSE));
  IParamBlock2* pa = a->block;
  pa->SetValue(1, 0, 2.5f);
  pa->SetValue(2, 0, 40);
  pa->SetValue(3, 0, u"C:\\out\\x_####.ekv");
  float curve[3] = {0.0f, 0.5f, 1.0f};
  pa->Append(4, 3, curve);
  pa->SetValue(5, 0, Point3(0.25f, 0.5f, 1.0f));
  ISave isave;
  ASSERT_EQ(pa->Save(&isave), IO_OK);

  // The stored values differ from the defaults, so a block that loaded nothing would fail the
  // comparisons.
  auto* b = static_cast<TestOwner*>(cd.Create(TRUE));
  ILoad iload(isave.Bytes());
  ASSERT_EQ(b->block->Load(&iload), IO_OK);
  IParamBlock2* pb = b->block;
  EXPECT_EQ(pb->GetFloat(1), 2.5f);
  EXPECT_EQ(pb->GetInt(2), 40);
  EXPECT_EQ(std::u16string(pb->GetStr(3)), u"C:\\out\\x_####.ekv");
  ASSERT_EQ(pb->Count(4), 3);
  EXPECT_EQ(pb->GetFloat(4, 0, 1), 0.5f);
  EXPECT_EQ(pb->GetPoint3(5), Point3(0.25f, 0.5f, 1.0f));
  a->DeleteMe();
  b->DeleteMe();
}

TEST(SaveLoad, BlockRefusesACountTheChunkCannotHold) {
  TestOwnerDesc cd;
  ParamBlockDesc2 pbd(0x1235, u"Sim PB", 0, &cd, P_AUTO_CONSTRUCT, 0);
  pbd.AddParam(4, u"curve", TYPE_FLOAT_TAB, P_VARIABLE_SIZE);
  auto* o = static_cast<TestOwner*>(cd.Create(FALSE));
  // Parameter 4, floats, a count of 0x40000000 and a single stored float.
  std::vector<uint8_t> bytes = {0x00, 0x01, 14, 0, 0, 0, 4, 0, 2, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0x80, 0x3f};
  // 0x40000000 floats of four bytes come to 2^32, which is 0 in 32 bits, so a size check must not
  // wrap.
  ILoad iload(bytes);
  EXPECT_EQ(o->block->Load(&iload), IO_ERROR);
  EXPECT_EQ(o->block->Count(4), 0);
  // The same chunk with a count of 1 loads, and an unknown id is skipped.
  bytes[12] = 1;
  bytes[15] = 0;
  std::vector<uint8_t> unknown = {0x00, 0x01, 14, 0, 0, 0, 9, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0x3f};
  // The chunk for id 9 goes in front, so the load has to get past it to reach parameter 4.
  bytes.insert(bytes.begin(), unknown.begin(), unknown.end());
  ILoad again(bytes);
  EXPECT_EQ(o->block->Load(&again), IO_OK);
  ASSERT_EQ(o->block->Count(4), 1);
  EXPECT_EQ(o->block->GetFloat(4, 0, 0), 1.0f);
  o->DeleteMe();
}

}  // namespace
