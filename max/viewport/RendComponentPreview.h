// The render component's side of the voxel preview: reading its preview parameters into the three records,
// and releasing the preview data with the component.
#pragma once

#include "max/simulator/PreviewSettings.h"
#include "max/viewport/RendComponentMaxGUI.h"

// A budget that never runs out: the limits when no simulator of the scene previews anything.
constexpr float kUnlimitedPreviewBudget = 3.4028235e38f;

// "prv_dwnsmp" (display time, 0 .. 100), "prv_autoreduct", "prv_autorange", the section (time 0) and the
// budgets 100, 30 and 80 ms shared among the simulators whose voxel preview shows anything.
void readPreviewGeneralParams(TimeValue t, RendComponentMaxGUI* component, PreviewGeneralParams& general);
// The channel and streamline records from their defaults: switches, and for what is on its thresholds and
// colours, at the display time ("prv_and" at time 0).
void readPreviewChannelParams(TimeValue t, RendComponentMaxGUI* component, PreviewChannelParams& channel,
                              StreamlineParams& streamline);
// "prv_plank_t" (time 0) and the fuel switch with its thresholds and colours.
void readPreviewFuelParams(TimeValue t, RendComponentMaxGUI* component, PreviewChannelParams& channel);
// Whether any channel or the streamlines of the component's voxel preview are on at t.
bool showsVoxelPreview(RendComponentMaxGUI* component, TimeValue t);
// Deletes the component's preview data and gathering job.
void releaseVoxelPreview(RendComponentMaxGUI* component);
