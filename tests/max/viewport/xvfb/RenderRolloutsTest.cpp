// The floating "Volumetric Render Settings" dialog of a fire simulator as a person uses it: opened beside the
// command panel's rollouts, its fire rollout's curve control on the X server, Reset pressed, pictures taken,
// curves and gradients edited in the controls, colours picked, the expanded window sized, the dialog closed.
#include <gtest/gtest.h>
#include <wx/window.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/editors/KestrixColorGradient.h"
#include "gui/editors/KestrixCurveControl.h"
#include "gui/editors/KestrixMulticurveEditor.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SimRenderParamIds.h"
#include "max/simulator/SimulatorFixture.h"
#include "max/viewport/KestrixCurveControlExpand3dsMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/RenderRolloutDialogProc.h"
#include "platform/host/CustCtrl.h"
#include "platform/host/HSVDlg.h"
#include "platform/host/Hold.h"
#include "platform/host/HostMaps.h"
#include "platform/win32/DialogControls.h"
#include "shading/CurveReaders.h"
#include "tests/gui/kit/backend/KitTestSupport.h"
#include "tests/gui/kit/backend/Screenshot.h"

namespace {

// The pixel is read as 0xRRGGBB. The loose limits accept a blue softened at the edge of a line:
// 0x3232FF passes, while 0x6464FF fails because its red and green are 100, not below it.
bool isCurveBlue(uint32_t p) {
  return (p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100;
}

int red(uint32_t p) {
  return int((p >> 16) & 0xFF);
}
int green(uint32_t p) {
  return int((p >> 8) & 0xFF);
}
int blue(uint32_t p) {
  return int(p & 0xFF);
}

// Gives a test one simulator whose parameters are open in the command panel, with its rendering
// rollout found. The floating dialog is left closed, so a test can set parameters or rollout
// states before calling openRendDlg.
class RenderRollouts : public SimulatorObject {
 protected:
  // The order matters: rendComp needs the simulator that addSimulator puts into sim, and
  // findRollout finds the rendering rollout after BeginEditParams has opened the panel. A failed
  // assertion here makes the test framework skip the test body.
  void SetUp() override {
    SimulatorObject::SetUp();
    ASSERT_NE(hookHandler(), nullptr);
    addSimulator(sim);
    rend = sim->rendComp();
    ASSERT_NE(rend, nullptr);
    sim->BeginEditParams(GetCOREInterface(), 0);
    rendering = rend->findRollout(kMapRendering);
    ASSERT_NE(rendering, nullptr);
  }
  // Ends the editing that SetUp began, then lets idle work run while the simulator and the host
  // still exist, before the base class takes them down.
  void TearDown() override {
    sim->EndEditParams(GetCOREInterface(), 0);
    runIdle();
    SimulatorObject::TearDown();
  }

  HWND optionsButton() {
    return GetDlgItem(rendering->GetHWnd(), RendComponentMaxGUI::kVolumetricOptionsButton);
  }
  // Finds the dialog procedure behind rollout i, where 0 is the fire rollout and 2 the smoke
  // opacity one. The result is null both when the dialog has no such map and when the procedure is
  // of another type, so callers check it before use.
  template <class Proc>
  Proc* proc(int i) {
    return rend->rendDlgMaps[i] ? dynamic_cast<Proc*>(rend->rendDlgMaps[i]->GetUserDlgProc()) : nullptr;
  }
  // The host window under the rollout's control has no picture of its own here: its kit stand-in is put on
  // the screen with the control's size so that the X server shows the control.
  void showOnScreen(RenderRolloutDialogProc* p, int width, int height) {
    // A failed assertion in this helper returns from the helper, not from the test that called it.
    ASSERT_NE(p->hostWindow, nullptr);
    p->hostWindow->Show(1);
    ASSERT_TRUE(pumpUntil([&] { return nativeOf(p->control)->IsShownOnScreen(); }));
    // The control fills its host's stand-in, its border taking a share: the host grows by the border.
    const wxSize border = nativeOf(p->control)->GetSize() - nativeOf(p->control)->GetClientSize();
    // The size asked for is the control's client size. With a border taking 4 pixels in each
    // direction, 400 x 300 needs a host client area of 404 x 304.
    p->hostWindow->SetClientSize(width + border.x, height + border.y);
    // The new size reaches the control and then its editor through events, so both are awaited.
    // Converting curve positions to pixels before the editor has its width would give the wrong
    // columns.
    ASSERT_TRUE(pumpUntil([&] {
      return nativeOf(p->control)->GetClientSize() == wxSize(width, height) && p->control->editor &&
             p->control->editor->width == width;
    })) << nativeOf(p->control)->GetClientSize().x
        << " x " << nativeOf(p->control)->GetClientSize().y << ", editor " << p->control->editor->width
        << " x " << p->control->editor->height << ", host " << nativeOf(p->hostWindow)->GetClientSize().x
        << " x " << nativeOf(p->hostWindow)->GetClientSize().y;
  }
  // Reads a whole list parameter at time 0, so that a test can compare it in one step. An empty
  // list gives an empty vector.
  std::vector<float> floats(const char* name) {
    std::vector<float> v;
    for (int i = 0; i < rend->getCount(name); ++i) v.push_back(rend->getFloat(name, 0, i));
    return v;
  }

  // Filled in by SetUp: rend is taken from sim, and rendering from the panel that editing sim
  // opened.
  FireSimObjMax* sim = nullptr;
  RendComponentMaxGUI* rend = nullptr;
  IParamMap2* rendering = nullptr;
};

// Runs one whole session: open, spoil and reset the curve, check the parameters, check the
// picture, close. The pixel checks rest on the reset values, a curve from 800 to 3000, so they
// follow the parameter checks.
TEST_F(RenderRollouts, ResetShowsTheDefaultTemperatureCurveAndTheButtonFollowsTheDialog) {
  ASSERT_TRUE(IsWindowEnabled(optionsButton()));
  rend->openRendDlg();
  ASSERT_NE(rend->rendDlg, nullptr);
  // The handle is kept in a local because rendDlg is null after closing, when the handle is still
  // needed to ask whether the window and its registration are gone.
  HWND dialog = rend->rendDlg->GetHWND();
  ASSERT_TRUE(IsWindowVisible(dialog));
  EXPECT_TRUE(GetCOREInterface()->isDlgWndRegistered(dialog));
  ASSERT_EQ(rend->rendDlg->GetNbPages(), 1);
  EXPECT_EQ(std::u16string(rend->rendDlg->GetPageTitle(0)), u"Volumetric Render Settings");
  EXPECT_FALSE(IsWindowEnabled(optionsButton())) << "disabled while the dialog is open";
  EXPECT_FALSE(rend->rendDlgMaps[0]->isClosed());
  EXPECT_TRUE(rend->rendDlgMaps[1]->isClosed());
  auto* fire = proc<FireRolloutDialogProc>(0);
  ASSERT_NE(fire, nullptr);
  ASSERT_NE(fire->control, nullptr);
  ASSERT_NE(fire->control->editor, nullptr);
  ASSERT_NE(fire->control->gradient, nullptr);
  showOnScreen(fire, 400, 300);

  // The person spoils the temperature curve, then presses Reset.
  rend->setCount("epower_t.epower_t_p", 1);
  // Counted after the curve was spoilt, so the difference of one belongs to the Reset press alone.
  const int steps = theHold.NumUndoSteps();
  SendMessageW(GetDlgItem(rend->rendDlgMaps[0]->GetHWnd(), RenderRolloutDialogProc::kResetButton), BM_CLICK,
               0, 0);
  ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Reset emissive");
  EXPECT_EQ(floats("epower_t.epower_t_p"), (std::vector<float>{800, 3000}));
  EXPECT_EQ(fire->control->editor->curve.count(), 2);
  EXPECT_TRUE(fire->control->IsEnabled());

  KestrixMulticurveEditor* editor = fire->control->editor;
  // Redraws and then handles the pending events before the capture, so that the picture shows the
  // reset curve and not an earlier state.
  fire->control->redraw(true, true, true);
  hookHandler()->processEvents_All(100);
  const Screenshot shot = captureClientArea(nativeOf(fire->control));
  saveScreenshot(shot, "FireRolloutAfterReset");
  ASSERT_EQ(shot.width, 400);
  const int editorTop = nativeOf(editor)->GetPosition().y;
  ASSERT_GT(editorTop, 0) << "the strip lies above the editor";
  // The curve's rows a few columns inside its two ends: lower on the screen at 800 K than at 3000 K.
  auto curveRow = [&](float x) {
    // The editor's pixel column is used directly as a column of the control's picture, while rows
    // need editorTop added because the strip takes the space above.
    const int column = int(editor->toPixelX(x));
    // Searches from the top down and returns the first row with a blue pixel within one column of
    // the wanted one. The result is -1 if the curve is not found, which the assertions below
    // catch.
    for (int y = editorTop; y < editorTop + editor->height; ++y)
      for (int dx = -1; dx <= 1; ++dx)
        if (isCurveBlue(shot.pixel(column + dx, y))) return y;
    return -1;
  };
  // The span is 2200, so 5 percent is 110 and the samples are taken at 910 and 2890, just inside
  // the two ends.
  const float span = 3000.0f - 800.0f;
  const int low = curveRow(800.0f + 0.05f * span), high = curveRow(3000.0f - 0.05f * span);
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 0);
  // Rows count downwards, so the low end of the curve has the larger row number. In an editor 240
  // pixels high the two rows must differ by more than 80, which a flat curve cannot meet.
  EXPECT_GT(low, high + editor->height / 3) << "the curve rises from 0 at the left to 1 at the right";
  // The strip: black-body colours, deep red near 800 K, towards yellow-white near 3000 K.
  const uint32_t cool = shot.pixel(int(editor->toPixelX(800.0f + 0.05f * span)), 25);
  const uint32_t hot = shot.pixel(int(editor->toPixelX(3000.0f - 0.05f * span)), 25);
  // Both colours must be bright in red with green and blue no stronger in turn, which rules out a
  // grey or black strip only together with the green difference checked below.
  for (uint32_t p : {cool, hot}) {
    EXPECT_GT(red(p), 150) << std::hex << p;
    EXPECT_GE(red(p), green(p)) << std::hex << p;
    EXPECT_GE(green(p), blue(p)) << std::hex << p;
  }
  EXPECT_GT(green(hot), green(cool) + 40) << std::hex << cool << " " << hot;

  // The person closes the dialog.
  SendMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(rend->rendDlg, nullptr);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(rend->rendDlgOpen);
  EXPECT_FALSE(GetCOREInterface()->isDlgWndRegistered(dialog));
  EXPECT_TRUE(IsWindowEnabled(optionsButton())) << "enabled after the dialog closed";
  for (IParamMap2* map : rend->rendDlgMaps) EXPECT_EQ(map, nullptr);
  // The states saved at closing match the ones the dialog opened with: first rollout open, the
  // other two collapsed.
  EXPECT_EQ(std::vector<int>(rend->rendDlgRolloutOpen, rend->rendDlgRolloutOpen + 3),
            (std::vector<int>{1, 0, 0}));
}

// A new time refreshes the open dialog's three rollouts (the time-change callback); the person's closing with
// the second rollout collapsed and the third open keeps those states for the next opening.
TEST_F(RenderRollouts, ATimeChangeRefreshesTheDialogsRolloutsAndClosingKeepsWhichWereOpen) {
  // Set before opening, because openRendDlg takes from these flags which rollouts start open. The
  // mixed pattern 1, 0, 1 differs from the 1, 0, 0 seen in the test above.
  rend->rendDlgRolloutOpen[0] = 1;
  rend->rendDlgRolloutOpen[1] = 0;
  rend->rendDlgRolloutOpen[2] = 1;
  rend->openRendDlg();
  ASSERT_NE(rend->rendDlg, nullptr);
  for (IParamMap2* map : rend->rendDlgMaps) ASSERT_NE(map, nullptr);
  EXPECT_TRUE(rend->rendDlgMaps[1]->isClosed());
  EXPECT_FALSE(rend->rendDlgMaps[2]->isClosed());
  int before[3];
  for (int i = 0; i < 3; ++i) before[i] = rend->rendDlgMaps[i]->invalidations();
  // The host counts time in ticks, so frame 3 is three times the ticks per frame. The change must
  // invalidate each map exactly once, the collapsed second rollout included.
  GetCOREInterface()->SetTime(3 * GetTicksPerFrame());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rend->rendDlgMaps[i]->invalidations(), before[i] + 1) << i;
  SendMessageW(rend->rendDlg->GetHWND(), WM_CLOSE, 0, 0);
  EXPECT_EQ(rend->rendDlg, nullptr);
  EXPECT_EQ(std::vector<int>(rend->rendDlgRolloutOpen, rend->rendDlgRolloutOpen + 3),
            (std::vector<int>{1, 0, 1}));
  // Closed, the dialog has nothing to refresh.
  GetCOREInterface()->SetTime(4 * GetTicksPerFrame());
  // Also brings the host's time back to 0, the time at which the parameters in these tests are
  // read and written.
  GetCOREInterface()->SetTime(0);
}

// Changes parameters while the dialog is open and checks that its controls follow at once, with no
// explicit refresh. After closing, the same is checked for the panel's own rendering rollout.
TEST_F(RenderRollouts, SourcesAndModesEnableTheRolloutsControls) {
  // Starts from temperature, so that the later step to source 10 is a real change of source and
  // makes the view fit itself anew.
  rend->setInt("earg", 0, 1, 0);
  rend->openRendDlg();
  auto* fire = proc<FireRolloutDialogProc>(0);
  auto* opacity = proc<SmokeOpacityRolloutDialogProc>(2);
  ASSERT_TRUE(fire && fire->control && opacity && opacity->control);
  IParamMap2* fireMap = rend->rendDlgMaps[0];

  // Temperature to fuel: the fuel family is shown and the view fitted to it, once.
  rend->setInt("earg", 0, 10, 0);
  EkvRamps::MultiCurve fuel;
  // The expected curve is read straight from the parameters of source 10 and compared with what
  // the control shows, so the test does not depend on the default numbers.
  ASSERT_TRUE(readPowerCurve(*rend, fuel, 0, 0, 10));
  EXPECT_TRUE(fire->control->getCurve()->equals(fuel));
  EkvRamps::ColorRamp fuelColours;
  ASSERT_TRUE(readColorCurve(*rend, fuelColours, 0, 0, 10));
  EXPECT_TRUE(fire->control->getColorRamp()->equals(fuelColours));
  EXPECT_GE(fire->control->centerX, fuel.x[0]);
  EXPECT_LE(fire->control->centerX, fuel.x[fuel.count() - 1]);
  // A marker value the view would not pick itself. If the refresh fitted the view again, the
  // marker would be overwritten.
  fire->control->centerX = 12345.0f;
  fireMap->Invalidate();
  EXPECT_EQ(fire->control->centerX, 12345.0f) << "the same source fits no more";
  // A source without a family: empty and disabled.
  rend->setInt("earg", 0, 4, 0);
  EXPECT_EQ(fire->control->getCurve()->count(), 0);
  EXPECT_FALSE(fire->control->IsEnabled());
  EXPECT_TRUE(fireMap->isEnabled(RendPB::etxt)) << "the texture source uses the texture";
  rend->setInt("earg", 0, 1, 0);
  EXPECT_TRUE(fire->control->IsEnabled());

  struct OpacityCase {
    int mode;
    bool shown;
  };
  for (OpacityCase c : {OpacityCase{1, false}, OpacityCase{2, true}}) {
    rend->setInt("fire_opacity_mode", 0, c.mode, 0);
    // Tests the window's own WS_VISIBLE style, since IsWindowVisible would also depend on whether
    // the parent windows are visible.
    for (int item : RenderRolloutDialogProc::kFireOpacityItems)
      EXPECT_EQ((GetWindowLongPtrW(GetDlgItem(fireMap->GetHWnd(), item), GWL_STYLE) & WS_VISIBLE) != 0,
                c.shown)
          << c.mode << " " << item;
    EXPECT_EQ(fireMap->isEnabled(RendPB::mod_et), c.shown) << c.mode;
  }

  // An absorption texture takes over the absorption colour.
  HWND opacityWindow = rend->rendDlgMaps[2]->GetHWnd();
  IColorSwatch* swatch =
      GetIColorSwatch(GetDlgItem(opacityWindow, RenderRolloutDialogProc::kAbsorptionSwatch));
  ASSERT_NE(swatch, nullptr);
  EXPECT_TRUE(swatch->IsEnabled());
  // 0.375 x 255 is 95.625, which rounds to 96, or 0x60. All three components are equal, so the
  // byte order of the colour does not matter here.
  EXPECT_EQ(swatch->GetColor(), 0x606060u) << "0.375 of 255, rounded, in each component";
  // The block holds the map; dropping it deletes it.
  rend->setTexmap("absorption_tex", 0, new CheckerMap, 0);
  // Setting the map switches absorption_arg to 1 by itself, and removing it switches back to 0.
  // The swatch and its label follow that state.
  EXPECT_EQ(rend->getInt("absorption_arg", 0, 0), 1);
  EXPECT_FALSE(swatch->IsEnabled());
  EXPECT_EQ(swatch->GetColor(), 0x404040u);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(opacityWindow, RenderRolloutDialogProc::kAbsorptionColourLabel)));
  rend->setTexmap("absorption_tex", 0, nullptr, 0);
  EXPECT_EQ(rend->getInt("absorption_arg", 0, 0), 0);
  EXPECT_TRUE(swatch->IsEnabled());

  // Cuts the list to one entry so that Reset has something to change, then counts the undo steps
  // after that edit.
  rend->setCount("tpower_t.tpower_t_p", 1);
  const int steps = theHold.NumUndoSteps();
  SendMessageW(GetDlgItem(opacityWindow, RenderRolloutDialogProc::kResetButton), BM_CLICK, 0, 0);
  ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Reset transparency");

  SendMessageW(rend->rendDlg->GetHWND(), WM_CLOSE, 0, 0);
  // With the dialog closed the button follows the render mode.
  rend->setInt("rendMode", 0, 3, 0);
  EXPECT_FALSE(IsWindowEnabled(optionsButton()));
  rend->setInt("rendMode", 0, 2, 0);
  EXPECT_TRUE(IsWindowEnabled(optionsButton()));
  EXPECT_TRUE(rendering->isEnabled(RendPB::hhfactor));
  rend->setInt("rendMode", 0, 5, 0);
  EXPECT_FALSE(rendering->isEnabled(RendPB::rendstep));
  EXPECT_TRUE(rendering->isEnabled(RendPB::oceanlevel));
}

// Changes the control's own data and then calls its notification, as an edit by hand would end.
// The notification is what carries the data into the parameters of the current source.
TEST_F(RenderRollouts, EditsInTheControlReachTheFamilyOfTheSource) {
  rend->setInt("earg", 0, 1, 0);
  rend->openRendDlg();
  auto* fire = proc<FireRolloutDialogProc>(0);
  ASSERT_TRUE(fire && fire->control && fire->control->gradient && fire->control->editor);

  // The second key's colour: only that colour changes, in one undo step.
  const std::vector<float> positions = floats("ecolor_t.ecolor_tp");
  const LmUtils::Vector first = rend->getPoint3("ecolor_t.ecolor_tc", 0, 0);
  KestrixColorGradient* strip = fire->control->gradient;
  // Index 1 is the second key, and d in each channel's segment comes back as that key's colour
  // component. The values 0.25, 0.5 and 0.75 are exact in binary, so they can be compared with
  // plain equality.
  strip->ramp.red.segments[1].d = 0.25f;
  strip->ramp.green.segments[1].d = 0.5f;
  strip->ramp.blue.segments[1].d = 0.75f;
  int steps = theHold.NumUndoSteps();
  fire->control->notifyRampChanged(3);
  EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
  const LmUtils::Vector second = rend->getPoint3("ecolor_t.ecolor_tc", 0, 1);
  EXPECT_EQ(second.x, 0.25f);
  EXPECT_EQ(second.y, 0.5f);
  EXPECT_EQ(second.z, 0.75f);
  EXPECT_EQ(floats("ecolor_t.ecolor_tp"), positions);
  EXPECT_EQ(rend->getPoint3("ecolor_t.ecolor_tc", 0, 0).x, first.x);

  // A curve grown from 4 to 5 points: all three lists get 5.
  EkvRamps::MultiCurve four;
  for (int i = 0; i < 4; ++i)
    four.insertPoint(i, EkvRamps::Linear, 800.0f + 500.0f * float(i), 0.25f * float(i));
  // The four points lie at 800, 1300, 1800 and 2300 with values 0, 0.25, 0.5 and 0.75. Sending
  // them first gives the lists a known length of 4 before the fifth point is added.
  fire->control->setCurve(four, false, false);
  fire->control->notifyCurveChanged(3);
  EXPECT_EQ(rend->getCount("epower_t.epower_t_p"), 4);
  fire->control->editor->curve.insertPoint(4, EkvRamps::Linear, 2800.0f, 1.0f);
  // Counted again, so that the step made by sending the four points is left out.
  steps = theHold.NumUndoSteps();
  fire->control->notifyCurveChanged(3);
  EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
  // Positions, values and interpolation kinds are stored in three parallel lists. They must grow
  // together, since entry 4 of each describes the same new point.
  for (const char* name : {"epower_t.epower_t_p", "epower_t.epower_t_v", "epower_t.epower_t_i"})
    EXPECT_EQ(rend->getCount(name), 5) << name;
  EXPECT_EQ(rend->getFloat("epower_t.epower_t_p", 0, 4), 2800.0f);
  EXPECT_EQ(rend->getFloat("epower_t.epower_t_v", 0, 4), 1.0f);
  EXPECT_EQ(rend->getInt("epower_t.epower_t_i", 0, 4), int(EkvRamps::Linear));
  EXPECT_EQ(rend->getCount("epower_s.epower_s_p"), 2) << "another source's family is left alone";
}

// The host's colour dialog is replaced by a script of live colours and a closing answer, queued
// before openPicker. The results can be checked as soon as openPicker returns.
TEST_F(RenderRollouts, TheColourPickerRecoloursTheSelectedKeys) {
  rend->setInt("earg", 0, 1, 0);
  rend->openRendDlg();
  auto* fire = proc<FireRolloutDialogProc>(0);
  ASSERT_TRUE(fire && fire->control && fire->control->gradient);
  KestrixColorGradient* strip = fire->control->gradient;
  ASSERT_EQ(strip->colorSelector, &fire->colorPicker);
  const LmUtils::Vector start = rend->getPoint3("ecolor_t.ecolor_tc", 0, 1);
  const float startRgb[3] = {start.x, start.y, start.z};
  strip->ramp.clearSelection();
  // The picker recolours the keys that are selected, so the selection is cleared first and key 1
  // alone is marked.
  strip->ramp.selected[1] = true;
  // Host colours keep red in the lowest byte, the reverse of the screenshot pixels read by red()
  // and blue() above.
  constexpr DWORD kGreen = 0x00FF00, kRed = 0x0000FF;

  // Cancel after a live change: the starting colour is back.
  HostTest::clearColorPicks();
  HostTest::scriptColorPick({kRed}, false);
  fire->colorPicker.openPicker(strip, startRgb);
  LmUtils::Vector now = rend->getPoint3("ecolor_t.ecolor_tc", 0, 1);
  EXPECT_FLOAT_EQ(now.x, start.x);
  EXPECT_FLOAT_EQ(now.y, start.y);
  EXPECT_FLOAT_EQ(now.z, start.z);
  EXPECT_FALSE(theHold.Holding()) << "the cancelled edit leaves no hold open";
  ASSERT_EQ(HostTest::colorPicks().size(), 1u);
  EXPECT_EQ(HostTest::colorPicks()[0].owner, GetCOREInterface()->GetMAXHWnd());

  // OK: one undo step from the starting colour to the new one; a Cancel after it changes nothing.
  const int steps = theHold.NumUndoSteps();
  // Two live colours and then OK must still make a single undo step, holding the last colour,
  // green.
  HostTest::scriptColorPick({kRed, kGreen}, true);
  fire->colorPicker.openPicker(strip, startRgb);
  EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
  now = rend->getPoint3("ecolor_t.ecolor_tc", 0, 1);
  EXPECT_EQ(now.x, 0.0f);
  EXPECT_EQ(now.y, 1.0f);
  EXPECT_EQ(now.z, 0.0f);
  // The edit has been accepted and its hold closed, so a late cancel must neither restore the old
  // colour nor add an undo step.
  fire->colorPicker.OnCancel(kGreen, IPoint2());
  EXPECT_EQ(rend->getPoint3("ecolor_t.ecolor_tc", 0, 1).y, 1.0f);
  EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
  // Undo must go back to the colour from before the picker opened, not to the red passed through
  // on the way.
  ASSERT_TRUE(theHold.Undo());
  now = rend->getPoint3("ecolor_t.ecolor_tc", 0, 1);
  EXPECT_FLOAT_EQ(now.x, start.x);
  EXPECT_FLOAT_EQ(now.y, start.y);
  HostTest::clearColorPicks();
}

TEST_F(RenderRollouts, TheExpandedWindowIsAHostWindowThatKeepsItsPlacement) {
  rend->openRendDlg();
  auto* fire = proc<FireRolloutDialogProc>(0);
  ASSERT_TRUE(fire && fire->control);
  fire->control->toggleExpand();
  ASSERT_TRUE(fire->control->isExpanded());
  auto* expand = dynamic_cast<KestrixCurveControlExpand3dsMax*>(fire->control->expand);
  ASSERT_NE(expand, nullptr);
  // Kept in a local so that the window can still be asked about after the dialog's closing has
  // destroyed it.
  HWND window = expand->hwnd;
  ASSERT_TRUE(IsWindow(window));
  WCHAR className[64] = {};
  GetClassNameW(window, className, 64);
  EXPECT_EQ(std::u16string(className), u"RedodarEVExpandedDiagramContainerClass");
  EXPECT_EQ(GetParent(window), GetCOREInterface()->GetMAXHWnd());
  EXPECT_TRUE(GetCOREInterface()->isDlgWndRegistered(window));
  ASSERT_NE(expand->getControl(), nullptr);

  // The person sizes the window: never below 150 x 150.
  struct SizeCase {
    int width, height, expectedWidth, expectedHeight;
  };
  // Width and height are limited separately: 149 x 400 becomes 150 x 400. The last case, 300 x 200
  // at 40, 50, is also the placement expected after reopening, so it has to stay last.
  for (SizeCase c :
       {SizeCase{100, 100, 150, 150}, SizeCase{149, 400, 150, 400}, SizeCase{300, 200, 300, 200}}) {
    SetWindowPos(window, nullptr, 40, 50, c.width, c.height, SWP_NOZORDER);
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(r.right - r.left, c.expectedWidth) << c.width << " x " << c.height;
    EXPECT_EQ(r.bottom - r.top, c.expectedHeight) << c.width << " x " << c.height;
  }

  // Closing the dialog while expanded remembers the window; reopening expands again where it was.
  SendMessageW(rend->rendDlg->GetHWND(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  ASSERT_NE(rend->editorPlacement[0], nullptr);
  EXPECT_TRUE(rend->editorPlacement[0]->expanded);
  EXPECT_EQ(rend->editorPlacement[0]->x, 40);
  EXPECT_EQ(rend->editorPlacement[0]->width, 300);
  rend->openRendDlg();
  // Reopening builds new dialog procedures and controls, so the pointer from the first opening
  // must be fetched again.
  fire = proc<FireRolloutDialogProc>(0);
  ASSERT_TRUE(fire && fire->control);
  EXPECT_TRUE(fire->control->isExpanded());
  auto* again = dynamic_cast<KestrixCurveControlExpand3dsMax*>(fire->control->expand);
  ASSERT_NE(again, nullptr);
  RECT r{};
  GetWindowRect(again->hwnd, &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 50);
  // Collapsing before closing must be remembered too: the placement record stays, but its expanded
  // flag is cleared.
  fire->control->toggleExpand();
  EXPECT_FALSE(fire->control->isExpanded());
  SendMessageW(rend->rendDlg->GetHWND(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(rend->editorPlacement[0]->expanded);
}

}  // namespace
