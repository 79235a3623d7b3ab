// The property lister on the host: the scene's candidate bodies and their node-property attributes. The
// lister runs on a thread of its own, but the scene belongs to the host's main thread: every operation here
// is handed to the main thread through a queue that the main thread's message loop empties, and the lister
// thread waits for its answer. On the main thread itself an operation runs at once.
#pragma once

#include "max/toolbar/KyxPropertyLister.h"
#include "platform/host/MaxTypes.h"

class INode;

class KyxPropertyListerMax : public KyxPropertyLister {
 public:
  class NodeRepresentationMax : public NodeRepresentation {
   public:
    explicit NodeRepresentationMax(INode* node);
    bool isInvalid() override;
    bool canBeActiveBody() override;
    bool isActiveBody() override;
    bool hasProperties() override;
    bool propertiesReady() override;
    void createProperties() override;
    void getString(int id, KYXUtils::KyxString& value, int frame) override;
    void getFloat(int id, float& value, int frame) override;
    void getInt(int id, int& value, int frame) override;
    void setString(int id, const KYXUtils::KyxString& value, int frame) override;
    bool setFloat(int id, float value, int frame) override;
    bool setInt(int id, int value, int frame) override;
    void getName(KYXUtils::KyxString& name) override;
    void setKey(int frame, int id, bool create) override;
    bool getKeyState(int id, int frame, bool& animated, bool& keyHere) override;

    INode* node;

   private:
    // The node while the scene still holds it (looked up by its handle, so a node the host freed is never
    // touched); null once it is gone. Main thread only.
    INode* liveNode();
    ULONG handle;
  };

  void refreshNodes() override;
  int currentFrame() override;
  // One hand-over to the main thread; the node calls inside it run there at once.
  void runOnScene(void (*call)(void*), void* context) override;
  // Starts the window on a worker of the thread manager unless it is open; a second call while the first
  // window starts starts nothing.
  void showWindow(LmUtils::ThreadManager* manager);
  // Closes an open window and waits until its thread has left it, answering the thread's calls to the host
  // meanwhile (this must be the host's main thread), for at most timeoutMs; true when no window runs.
  bool stopWindow(int timeoutMs);
};

// The lister of the process: made while the library loads and freed when it unloads, unless a window still
// runs on it then (the library's detach stops the window first, stopListerAtUnload).
KyxPropertyListerMax& getKyxPropertyLister();
// Stops the process's lister window before the library lets its threads go; logs a window that would not
// stop.
void stopListerAtUnload();

// Host time and lister frames: ticks = (int)(f / rate * 4800); frame = roundf(ticks / 4800 * rate).
int listerFrameToTicks(int frame, int frameRate);
int listerTicksToFrame(int ticks, int frameRate);

// Runs the call on the host's main thread and waits for it; at once on the main thread.
void runOnListerHostThread(void (*call)(void*), void* context);
// Runs the calls other threads queued; the host's message loop does it, and a main thread that waits
// for the lister without pumping messages may call it.
void pumpListerHostCalls();
