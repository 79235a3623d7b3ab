/*
 * Keeps an object's application data in a list with at most one chunk per class, super class and
 * sub id, and owns each block until a replacement, removal or clear frees it.
 */
#include <cstdlib>

#include "platform/host/Animatable.h"

void* MAX_malloc(size_t size) {
  return std::malloc(size);
}

void MAX_free(void* p) {
  std::free(p);
}

void Animatable::AddAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sbid, DWORD len, void* data) {
  // The same block handed in again under its own key stays: freeing the old one would free the new one.
  if (AppDataChunk* same = GetAppDataChunk(cid, sid, sbid); same && same->data == data) {
    same->length = len;
    return;
  }
  // Frees an older block of this key first, so that the lookup, which stops at its first match,
  // finds the new one.
  RemoveAppDataChunk(cid, sid, sbid);
  AppDataChunk chunk;
  chunk.classID = cid;
  chunk.superClassID = sid;
  chunk.subID = sbid;
  chunk.length = len;
  chunk.data = data;
  appData.push_back(chunk);
}

// The result points into the vector, so a later add or removal can leave it dangling.
AppDataChunk* Animatable::GetAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sbid) {
  for (AppDataChunk& c : appData)
    if (c.classID == cid && c.superClassID == sid && c.subID == sbid) return &c;
  return nullptr;
}

BOOL Animatable::RemoveAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sbid) {
  for (auto it = appData.begin(); it != appData.end(); ++it) {
    if (it->classID == cid && it->superClassID == sid && it->subID == sbid) {
      MAX_free(it->data);
      appData.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

void Animatable::ClearAllAppData() {
  for (AppDataChunk& c : appData) MAX_free(c.data);
  appData.clear();
}
