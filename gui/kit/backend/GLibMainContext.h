// The few entry points of GLib's main context that the back end drives directly. GLib is the toolkit's own
// event loop under GTK and always present with it; only its run-time library is linked (GLib's interface is
// stable across its 2.x versions), so these are declared here rather than taken from its development headers.
#pragma once

extern "C" {

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;
typedef int gboolean;
typedef gboolean (*GSourceFunc)(void* userData);

struct GSourceFuncs {
  gboolean (*prepare)(GSource* source, int* timeout);
  gboolean (*check)(GSource* source);
  gboolean (*dispatch)(GSource* source, GSourceFunc callback, void* userData);
  void (*finalize)(GSource* source);
  GSourceFunc closureCallback;
  void (*closureMarshal)();
};

GMainContext* g_main_context_default();
gboolean g_main_context_iteration(GMainContext* context, gboolean mayBlock);
void g_main_context_wakeup(GMainContext* context);
int g_main_depth();
GSource* g_source_new(GSourceFuncs* funcs, unsigned structSize);
unsigned g_source_attach(GSource* source, GMainContext* context);
void g_source_destroy(GSource* source);
void g_source_unref(GSource* source);
void g_source_set_priority(GSource* source, int priority);
GSource* g_timeout_source_new(unsigned milliseconds);
void g_source_set_callback(GSource* source, GSourceFunc func, void* data, void (*notify)(void*));
}

// GSource's own record is smaller; g_source_new only asks for at least its size.
constexpr unsigned kGSourceRecordSize = 256;
constexpr int kGPriorityDefault = 0;
