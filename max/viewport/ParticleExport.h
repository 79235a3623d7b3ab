// The particle export: one particle system of a simulator's cache written over a range of frames as a
// sequence of PRT files, one a frame, with the channels the person picks in a modal dialog opened from
// KYXShowExportParticlesDialog() for the selected simulator.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "platform/win32/WinUser.h"

class RendComponentMaxGUI;
class Value;

namespace ParticleExportDialog {

constexpr int kSystemCombo = 1001;
constexpr int kFirstFrameEdit = 1002;
constexpr int kFirstFromTimeline = 1003;
constexpr int kLastFrameEdit = 1004;
constexpr int kLastFromTimeline = 1005;
constexpr int kChannelList = 1006;
constexpr int kPatternEdit = 1007;
constexpr int kBrowseButton = 1008;
constexpr int kHelpButton = 1009;
constexpr int kPathPreview = 1010;
constexpr int kExportButton = 1011;
constexpr int kFirstFrameSpinner = 1012;
constexpr int kLastFrameSpinner = 1013;
constexpr int kCloseButton = 2;

// The pattern the dialog starts with.
constexpr const char* kDefaultPattern = "$(cachedir)\\$(grpname)\\$(frame).prt";

// The simulator whose cache the next dialog exports.
void setTarget(RendComponentMaxGUI* target);
// The particle systems the last set-up found, and the channel id of each row of the channel list.
const KYXUtils::KyxArray<KYXUtils::KyxString>& systemNames();
const KYXUtils::KyxArray<int32_t>& listRows();

}  // namespace ParticleExportDialog

// The export's path template expanded: "$(cachedir)" becomes the scene file path followed by
// "_Kestrix_frames", "$(grpname)" the group name; with withFrame "$(frame)" becomes the frame in decimal and,
// in the template's file name (after its last '\' or '/'), the span from the first to the last '#' takes the
// frame padded with zeros to the span's length, each digit overwriting a '#' or inserted before any other
// character (a longer number is never cut, however wide the span). A '#' of the folder or of a macro's text
// stays as it is.
KYXUtils::KyxString expandParticleExportPath(const char* pattern, const char* groupName, int frame,
                                             bool withFrame);
// The browse dialog's name as a pattern: its frame digits become '#' (one per digit when the number is written
// with leading zeros, else one), or "_#.prt" is appended to a name without a number; then the '#' run becomes
// "$(frame)".
KYXUtils::KyxString particleExportPatternOfFile(const char* chosen);

// KYXShowExportParticlesDialog(): with a simulator as the first selected node, the modal export dialog over
// the host's main window; always ok.
Value* showExportParticlesDialog();
// KYXShowExportParticlesDialog with keyword arguments: the export the dialog runs, for a script and without
// the dialog. system: (a name of the cache's particle systems; the first), path: (the template; the dialog's
// default), first: and last: (the timeline cut to the cached frames), channels: (an array of the names the
// dialog lists; all of them). Answers the number of files written; a selection without a simulator, a cache
// without that system or channel, or an export that wrote nothing is the script's error, with its reason.
Value* exportParticlesFromScript(Value** args, int count);
INT_PTR CALLBACK exportParticlesDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The expanded pattern of the dialog's pattern field for its selected system, shown in the preview field.
void updateExportPathPreview(HWND dialog);
// Writes the frames first .. last of the system through the target's cache, each as the pattern expanded
// with the frame, in the simulator's object space. Writes nothing when the pattern names one file for two
// frames (an error naming the pattern). Stops at a folder that cannot be made ("Invalid output
// filename!"), at a failing write (an error naming the frame and the file) or when the person cancels.
// Answers the number of files written.
int exportParticleSequence(const char* systemName, const char* pattern, int first, int last,
                           const KYXUtils::KyxArray<int32_t>& channelIds);
// A test may make the writer fail from this frame on; INT_MAX never.
extern int particleExportFailFrame;
