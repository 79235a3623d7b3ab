// The property lister's window: GLFW for the window and its OpenGL 3.0 context, GLEW for the entry points,
// Dear ImGui for the table, all on the lister's own thread.
#include <GL/glew.h>
// GLEW before GLFW: GLFW must not pull in the system's GL header first.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kyxutils/Log.h"
#include "max/toolbar/KyxPropertyListerWindow.h"

using KYXUtils::KyxArray;
using KYXUtils::KyxString;
using ListerNode = KyxPropertyLister::NodeRepresentation;

namespace {

// Carries requests from other threads to the window's loop and a frame count back. The lock guards
// capturePath alone; the two atomics are used without it.
struct ListerWindowHooks {
  std::mutex lock;
  std::string capturePath;
  std::atomic<bool> closeRequested{false};
  std::atomic<int> framesPresented{0};
};

ListerWindowHooks& listerWindowHooks() {
  // Allocated once and never deleted, so a thread that still asks for it while static objects are
  // being destroyed finds it intact.
  static auto* h = new ListerWindowHooks;
  return *h;
}

void listerGlfwError(int code, const char* description) {
  KYXUtils::logMessage(2, "Prop Lister Glfw Error %d: %s\n", code, description ? description : "");
}

const ImVec4 kSelectedRowColour(0.35f, 0.45f, 0.40f, 0.30f);
const ImVec4 kAnchorColour(0.35f, 0.45f, 0.70f, 0.40f);
// Red marks a key on the shown frame, the paler red a property that is animated but has no key
// there; pushKeyColour picks between them.
const ImVec4 kKeyColour(0.65f, 0.10f, 0.10f, 0.30f);
const ImVec4 kAnimatedColour(0.65f, 0.40f, 0.40f, 0.30f);
const ImVec4 kActiveButtonColour(0.20f, 0.70f, 0.20f, 0.80f);

// Needs a current ImGui context. It is called after StyleColorsDark, so a colour that is not set
// here keeps its value from the dark theme.
void applyListerStyle() {
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowRounding = 0.0f;
  s.ChildRounding = 3.0f;
  s.FrameRounding = 3.0f;
  s.ScrollbarRounding = 3.0f;
  s.GrabRounding = 0.0f;
  s.WindowTitleAlign = ImVec2(0.5f, 0.5f);
  // A disabled cell is drawn at half the style's alpha.
  s.DisabledAlpha = 0.5f;
  ImVec4* c = s.Colors;
  auto grey = [](float v, float a = 1.0f) { return ImVec4(v, v, v, a); };
  c[ImGuiCol_Text] = grey(0.73f);
  c[ImGuiCol_TextDisabled] = grey(0.50f);
  c[ImGuiCol_WindowBg] = grey(0.26f, 0.95f);
  for (ImGuiCol i : {ImGuiCol_PopupBg, ImGuiCol_Border, ImGuiCol_BorderShadow, ImGuiCol_MenuBarBg}) c[i] = grey(0.26f);
  for (ImGuiCol i : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive}) c[i] = grey(0.16f);
  for (ImGuiCol i : {ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed}) c[i] = grey(0.36f);
  c[ImGuiCol_ScrollbarBg] = grey(0.21f);
  for (ImGuiCol i : {ImGuiCol_ScrollbarGrab, ImGuiCol_ScrollbarGrabHovered, ImGuiCol_ScrollbarGrabActive})
    c[i] = grey(0.36f);
  c[ImGuiCol_CheckMark] = grey(0.78f);
  c[ImGuiCol_SliderGrab] = c[ImGuiCol_SliderGrabActive] = grey(0.74f);
  c[ImGuiCol_Button] = grey(0.36f);
  c[ImGuiCol_ButtonHovered] = grey(0.43f);
  c[ImGuiCol_ButtonActive] = grey(0.11f);
  for (ImGuiCol i : {ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive}) c[i] = grey(0.36f);
  c[ImGuiCol_ResizeGrip] = grey(0.36f);
  c[ImGuiCol_ResizeGripHovered] = c[ImGuiCol_ResizeGripActive] = ImVec4(0.26f, 0.59f, 0.98f, 1.0f);
  c[ImGuiCol_PlotLines] = grey(0.39f);
  c[ImGuiCol_PlotLinesHovered] = ImVec4(1.00f, 0.43f, 0.35f, 1.0f);
  c[ImGuiCol_PlotHistogram] = ImVec4(0.90f, 0.70f, 0.00f, 1.0f);
  c[ImGuiCol_PlotHistogramHovered] = ImVec4(1.00f, 0.60f, 0.00f, 1.0f);
  c[ImGuiCol_TableHeaderBg] = grey(0.30f, 0.95f);
  c[ImGuiCol_TableBorderStrong] = c[ImGuiCol_TableBorderLight] = grey(0.39f);
  c[ImGuiCol_TableRowBg] = grey(0.26f, 0.95f);
  c[ImGuiCol_TextSelectedBg] = ImVec4(0.32f, 0.52f, 0.65f, 1.0f);
}

// The framebuffer as an 8-bit RGBA PNG, top row first; a file that cannot be written is left out.
void saveListerFramebuffer(const std::string& path, int width, int height) {
  // A framebuffer of zero size has no pixels to read, and no file is created for it.
  if (width <= 0 || height <= 0) return;
  // Each factor is widened to size_t before multiplying, so a large framebuffer does not overflow
  // an int.
  std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
  // Rows must follow each other without padding, because the writing loop finds row y at y * width
  // * 4.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // With no error handlers of its own, libpng reports a failure in any later png call by jumping
  // back to this setjmp, which then returns nonzero. The branch therefore cleans up both for a
  // failed creation and for an error halfway through the writing.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    std::fclose(f);
    return;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // OpenGL delivers the bottom row first and PNG wants the top row first, so the rows are written
  // backwards. At 800 x 600 the first row written is y = 599, which starts at byte 599 * 800 * 4 =
  // 1916800.
  for (int y = height - 1; y >= 0; --y) png_write_row(png, pixels.data() + size_t(y) * size_t(width) * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

using Id = KyxPropertyLister::PropertyId;

// The properties a row shows as check boxes (read as integers) and as numbers; all of them show their keys.
constexpr Id kListerIntIds[] = {Id::kSolid,        Id::kClearInside,          Id::kInitialFill,
                                Id::kWetting,      Id::kAnimatedVertices,     Id::kSpecifyMass,
                                Id::kApplyGravity, Id::kOverrideCenterOfMass, Id::kStaticAB};
constexpr Id kListerFloatIds[] = {
    Id::kVelocityMult,      Id::kMass,         Id::kDensity,   Id::kFluidFriction,
    Id::kOriginalInfluence, Id::kBodyFriction, Id::kElasticity};
// Property ids index the arrays of ListerRow directly, so every id in the two lists above must be
// below this count.
constexpr int kListerIdCount = 18;

// What a row shows of its node. A frame reads the rows in view together in one go where the scene lives, and
// draws from these copies: a read per value and frame waited for the host's main thread each time, about forty
// times per row and every row drawn whether in view or not, which made a table of a few hundred nodes crawl.
struct ListerRow {
  KyxPropertyLister::NodePtr node;
  KyxString name;
  // Set while the node stands in pendingNodes, that is, after its properties were asked for and
  // before a row has shown them.
  bool pending = false;
  // The members below are filled only when this is true; otherwise they keep the zeros and empty
  // text they start with.
  bool has = false;
  bool canBeActiveBody = false;
  int ints[kListerIdCount] = {};
  float floats[kListerIdCount] = {};
  KyxString clearChannels;
  bool animated[kListerIdCount] = {};
  bool keyHere[kListerIdCount] = {};
};

// One frame of the window over the lister's lists.
class ListerFrame {
 public:
  explicit ListerFrame(KyxPropertyLister& lister) : lister(lister) {}

  void draw() {
    // Runs before anything else in the frame, so the lists that the buttons, the filter and the
    // table work on no longer hold nodes found invalid.
    lister.onScene([&] { lister.removeInvalidNodes(); });
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(lister.width), float(lister.height)));
    ImGui::Begin("Kestrix Property Lister", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse);
    const bool showChanged = ImGui::Checkbox("Show Nodes without properties", &lister.showWithoutProperties);
    if (ImGui::Button("Select None")) lister.selectNone();
    ImGui::SameLine();
    if (ImGui::Button("Select All")) lister.selectAll();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(250);
    // InputTextWithHint edits the filter's own storage in place and cannot enlarge it, so there
    // must be room to type before the call. The size passed is the capacity plus one for the
    // terminating zero.
    if (lister.filter.capacity() < 50) lister.filter.reserve(50);
    if (ImGui::InputTextWithHint("##filter", "Filter by name", lister.filter.c_str(),
                                 size_t(lister.filter.capacity()) + 1)) {
      // ImGui changes only the characters, not the string's stored length. After "arm" is typed
      // into an empty filter the length would still be 0, so it is measured again before the list
      // is rebuilt from it.
      lister.filter.setLength(int(std::strlen(lister.filter.c_str())));
      lister.onScene([&] { lister.rebuildShownList(); });
    } else if (showChanged) {
      lister.onScene([&] { lister.rebuildShownList(); });
    }
    const ImGuiTableFlags flags = ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit |
                                  ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
    // Leaves room for the controls above and the Refresh button below: a height of 600 gives a
    // table of 510. The lower bound of 1 matters because ImGui reads zero or negative sizes as
    // relative to the space that is left.
    const ImVec2 outer(float(std::max(lister.width - 15, 1)), float(std::max(lister.height - 90, 1)));
    if (ImGui::BeginTable("Node Table", 18, flags, outer)) {
      static const char* const headers[18] = {"",
                                              "Node Name",
                                              "Solid",
                                              "Clear Inside",
                                              "Clear Channels",
                                              "Initial Fill",
                                              "Wetting",
                                              "Animated Vertices",
                                              "Motion Velocity",
                                              "Static AB",
                                              "Specify:",
                                              "Mass / Density",
                                              "Fluid Friction",
                                              "Body Friction",
                                              "Elasticity",
                                              "Apply Gravity",
                                              "Override CoM",
                                              "Original Influence"};
      for (const char* h : headers) ImGui::TableSetupColumn(h);
      // Keeps the header row in place while the rows scroll.
      ImGui::TableSetupScrollFreeze(0, 1);
      ImGui::TableHeadersRow();
      // Comes after the buttons and the filter, which may have changed the shown list in this same
      // frame; the row copies must match the list they are drawn from.
      readRows();
      drawRows();
      ImGui::EndTable();
    }
    // Stands after the table, so the new lists are not swapped in under rows being drawn; the next
    // frame copies its rows from them.
    if (ImGui::Button("Refresh")) {
      lister.onScene([&] {
        lister.refreshNodes();
        lister.rebuildShownList();
      });
    }
    ImGui::End();
  }

 private:
  bool isPending(ListerNode* n) const {
    for (int i = 0; i < lister.pendingNodes.count; ++i)
      if (lister.pendingNodes[i] == n) return true;
    return false;
  }
  void dropPending(ListerNode* n) {
    KyxArray<ListerNode*>& p = lister.pendingNodes;
    for (int i = 0; i < p.count; ++i)
      if (p[i] == n) {
        // Closes the gap by moving the later entries down one place, so the order is kept:
        // dropping B from A, B, C leaves A, C.
        for (int j = i; j + 1 < p.count; ++j) p[j] = p[j + 1];
        p.setSize(p.count - 1);
        return;
      }
  }

  // Where the scene lives.
  void readRow(ListerRow& r) {
    ListerNode* n = r.node.get();
    n->getName(r.name);
    r.pending = isPending(n);
    r.has = n->hasProperties();
    // For a pending node propertiesReady decides instead of hasProperties, so its cells are not
    // read before the properties can be used.
    if (r.pending) r.has = n->propertiesReady();
    if (!r.has) return;
    r.canBeActiveBody = n->canBeActiveBody();
    for (Id id : kListerIntIds) n->getInt(id, r.ints[id], lister.frame);
    for (Id id : kListerFloatIds) n->getFloat(id, r.floats[id], lister.frame);
    n->getString(Id::kClearChannels, r.clearChannels, lister.frame);
    // Clear Channels is in neither id list, so its key state is not read and its cell shows no key
    // colour.
    for (Id id : kListerIntIds) n->getKeyState(id, lister.frame, r.animated[id], r.keyHere[id]);
    for (Id id : kListerFloatIds) n->getKeyState(id, lister.frame, r.animated[id], r.keyHere[id]);
  }

  // The frame's time and the shown list as it stands.
  void readRows() {
    // The time is taken once per table, so all rows of a frame, and the edits made through them,
    // refer to the same scene frame.
    lister.onScene([&] { lister.frame = lister.currentFrame(); });
    rows.resize(size_t(lister.shownNodes.count));
    for (int k = 0; k < lister.shownNodes.count; ++k) {
      // Starts each row empty, so no value from the node that held this index in the last frame
      // can show through.
      rows[size_t(k)] = ListerRow{};
      rows[size_t(k)].node = lister.shownNodes[k];
    }
  }

  // Rows begin .. end - 1, in one hand-over.
  void readRange(int begin, int end) {
    // The hand-over is waited for, which is why the lambda may capture locals by reference. Rows
    // 40 to 65 cost one wait, not twenty-five.
    lister.onScene([&] {
      for (int k = begin; k < end; ++k) readRow(rows[size_t(k)]);
    });
  }

  // After an edit the rest of the row shows the values it left.
  void reread(ListerRow& r) {
    // readRow works pending out again from pendingNodes, and drawRow may already have dropped the
    // node there. The value the row had at the start of the frame is put back.
    const bool pending = r.pending;
    lister.onScene([&] { readRow(r); });
    r.pending = pending;
  }

  // False once a click rebuilt the list: a row drawn after that would answer for another node.
  bool drawRow(int k, bool& any) {
    if (k >= lister.shownNodes.count || lister.shownNodes[k].get() != rows[size_t(k)].node.get())
      return false;
    ListerRow& r = rows[size_t(k)];
    // First frame in which the requested properties are ready: the node leaves the pending list
    // and its row is drawn in full from here on.
    if (r.pending && r.has) dropPending(r.node.get());
    // The row stays hidden while its properties are being made; returning true lets the rows after
    // it be drawn.
    if (!r.has && r.pending) return true;
    any = true;
    // The row index scopes every widget id below, so the same column, or two nodes of the same
    // name, do not clash between rows.
    ImGui::PushID(k);
    beginRow(k, r);
    if (r.has)
      propertyRow(r);
    else
      creationRow(r);
    if (r.node->selected)
      ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, ImGui::GetColorU32(kSelectedRowColour));
    ImGui::PopID();
    return true;
  }

  void drawRows() {
    bool any = false;
    const int count = int(rows.size());
    if (lister.pendingNodes.count == 0) {
      // Every row is as tall as the next, so only the rows in view are read and drawn.
      ImGuiListClipper clipper;
      clipper.Begin(count);
      bool going = true;
      // The clipper can step more than once, first to measure a row and then for the range in
      // view. Testing going first stops the stepping once a row no longer matches the list.
      while (going && clipper.Step()) {
        readRange(clipper.DisplayStart, clipper.DisplayEnd);
        for (int k = clipper.DisplayStart; going && k < clipper.DisplayEnd; ++k) going = drawRow(k, any);
      }
      clipper.End();
      // The clipper may have drawn no row although the list has some, for instance when a click
      // ended the drawing; the message below is meant for an empty list.
      any = any || count > 0;
    } else {
      // A row whose properties are on their way is left out, and the rows differ in number from the list.
      readRange(0, count);
      for (int k = 0; k < count && drawRow(k, any); ++k) {
      }
    }
    if (!any) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(4);
      ImGui::TextUnformatted("No nodes match filters");
    }
  }

  void beginRow(int k, ListerRow& r) {
    ListerNode* n = r.node.get();
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushID(0);
    // The check box flips the node's flag itself and the name button below flips it by hand, so
    // rowClicked finds the new state in both cases.
    if (ImGui::Checkbox("", &n->selected)) clicked(k);
    if (k == lister.anchorRow)
      ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, ImGui::GetColorU32(kAnchorColour));
    ImGui::PopID();
    ImGui::TableSetColumnIndex(1);
    ImGui::PushID(1);
    if (ImGui::SmallButton(r.name.c_str())) {
      n->selected = !n->selected;
      clicked(k);
    }
    ImGui::PopID();
  }

  void clicked(int k) {
    // The shift state is read here, on the thread that owns the ImGui context, and only the result
    // goes to the main thread.
    const bool shift = ImGui::GetIO().KeyShift;
    lister.onScene([&] { lister.rowClicked(k, shift); });
  }

  void creationRow(ListerRow& r) {
    ListerNode* n = r.node.get();
    ImGui::TableSetColumnIndex(4);
    ImGui::PushID(4);
    if (ImGui::Button("Create Properties")) {
      // Asks for properties on the clicked node, selected or not, and on each selected node that
      // has none. All of them go into pendingNodes, which hides their rows from the next frame
      // until readRow finds the properties ready.
      lister.onScene([&] {
        n->createProperties();
        lister.pendingNodes.append(n);
        KyxArray<ListerNode*> selected = lister.selection();
        for (int i = 0; i < selected.count; ++i)
          if (!selected[i]->hasProperties()) {
            selected[i]->createProperties();
            lister.pendingNodes.append(selected[i]);
          }
      });
    }
    ImGui::PopID();
  }

  // Tints the frame of the next widget. True means a colour was pushed, and the caller must then
  // pop exactly one; a key on this frame wins over mere animation.
  static bool pushKeyColour(const ListerRow& r, int id) {
    if (!r.keyHere[id] && !r.animated[id]) return false;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, r.keyHere[id] ? kKeyColour : kAnimatedColour);
    return true;
  }

  void keyMenu(ListerRow& r, int id) {
    // The popup belongs to the widget drawn last, so keyMenu must directly follow its cell's
    // widget and stay inside the same PushID.
    if (ImGui::BeginPopupContextItem("keys")) {
      if (ImGui::Button("Create Key")) {
        lister.onScene([&] { lister.applyKey(r.node.get(), id, true); });
        reread(r);
        ImGui::CloseCurrentPopup();
      }
      if (ImGui::Button("Delete Key")) {
        lister.onScene([&] { lister.applyKey(r.node.get(), id, false); });
        reread(r);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }

  bool boolCell(ListerRow& r, int column, int id) {
    ImGui::TableSetColumnIndex(column);
    ImGui::PushID(column);
    bool on = r.ints[id] != 0;
    // Centres the box, whose side is the frame height: with 100 free and a side of 20 the cursor
    // moves right by 50 - 10 = 40, leaving 40 on either side.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x * 0.5f -
                         ImGui::GetFrameHeight() * 0.5f);
    const bool pushed = pushKeyColour(r, id);
    // The label is empty, so the widget's id comes from the pushed column number alone.
    const bool toggled = ImGui::Checkbox("", &on);
    if (pushed) ImGui::PopStyleColor();
    if (toggled) {
      lister.onScene([&] { lister.applyInt(r.node.get(), id, on ? 1 : 0); });
      reread(r);
    }
    keyMenu(r, id);
    ImGui::PopID();
    return toggled;
  }

  void numberCell(ListerRow& r, int column, int id, float width) {
    ImGui::TableSetColumnIndex(column);
    numberField(r, column, id, width);
  }

  // Scope is the id pushed around the field; it has to differ from those of other unlabelled
  // widgets in the row. Steps of zero leave out the plus and minus buttons.
  void numberField(ListerRow& r, int scope, int id, float width) {
    ImGui::PushID(scope);
    float v = r.floats[id];
    ImGui::SetNextItemWidth(width);
    const bool pushed = pushKeyColour(r, id);
    const bool edited = ImGui::InputFloat("", &v, 0.0f, 0.0f, "%.3f");
    if (pushed) ImGui::PopStyleColor();
    if (edited) {
      lister.onScene([&] { lister.applyFloat(r.node.get(), id, v); });
      reread(r);
    }
    keyMenu(r, id);
    ImGui::PopID();
  }

  // The text is edited in a buffer sized from the value with room to type, so no value is ever cut.
  void textCell(ListerRow& r, int column, int id, float width) {
    ImGui::TableSetColumnIndex(column);
    ImGui::PushID(column);
    const KyxString& value = r.clearChannels;
    // A value of 10 characters gets 266 bytes: room for 255 more and the terminating zero. The
    // zero fill ends the text, since the copy below brings no terminator.
    std::vector<char> buffer(size_t(std::max(value.length(), 0)) + 256, '\0');
    std::memcpy(buffer.data(), value.c_str(), size_t(value.length()));
    ImGui::SetNextItemWidth(width);
    // True on each change of the text, so every keystroke is written to the scene, not just the
    // finished entry.
    if (ImGui::InputText("", buffer.data(), buffer.size())) {
      const KyxString typed(buffer.data());
      lister.onScene([&] { lister.applyString(r.node.get(), id, typed); });
      reread(r);
    }
    ImGui::PopID();
  }

  void writeToSelection(ListerRow& r, int id, int value) {
    lister.onScene([&] {
      // The clicked node is written even when it is not selected. If it is selected, the loop
      // writes the same value to it again, which changes nothing.
      r.node->setInt(id, value, lister.frame);
      KyxArray<ListerNode*> selected = lister.selection();
      for (int i = 0; i < selected.count; ++i)
        if (selected[i]->hasProperties()) selected[i]->setInt(id, value, lister.frame);
    });
    reread(r);
  }

  void propertyRow(ListerRow& r) {
    // Taken once before any cell is drawn, so a click on Solid or Initial Fill greys or frees the
    // dependent cells from the next frame on.
    const int solid = r.ints[Id::kSolid], fill = r.ints[Id::kInitialFill];
    ImGui::BeginDisabled(fill != 0);
    bool rules = boolCell(r, 2, Id::kSolid);
    ImGui::EndDisabled();
    boolCell(r, 3, Id::kClearInside);
    textCell(r, 4, Id::kClearChannels, 200);
    // The call stands on the left of the || on purpose: the other way round, a click on Solid
    // would skip the call and leave this cell undrawn for that frame.
    rules = boolCell(r, 5, Id::kInitialFill) || rules;
    ImGui::BeginDisabled(solid == 0);
    boolCell(r, 6, Id::kWetting);
    ImGui::EndDisabled();
    boolCell(r, 7, Id::kAnimatedVertices);
    numberCell(r, 8, Id::kVelocityMult, 40);
    // The rules are enforced once after both check boxes are drawn, and only if one was clicked;
    // the reread then shows in the cells that follow what they changed.
    if (rules) {
      lister.onScene([&] { lister.enforceSolidRules(r.node.get()); });
      reread(r);
    }

    ImGui::BeginDisabled(!r.canBeActiveBody || solid == 0);
    boolCell(r, 9, Id::kStaticAB);
    ImGui::TableSetColumnIndex(10);
    ImGui::PushID(10);
    // A copy, because writeToSelection rereads the row between the two buttons. Push and pop test
    // the same value and stay balanced.
    int mass = r.ints[Id::kSpecifyMass];
    if (mass != 0) ImGui::PushStyleColor(ImGuiCol_Button, kActiveButtonColour);
    const bool massPressed = ImGui::Button("Mass");
    if (mass != 0) ImGui::PopStyleColor();
    if (massPressed) writeToSelection(r, Id::kSpecifyMass, 1);
    ImGui::SameLine();
    if (mass == 0) ImGui::PushStyleColor(ImGuiCol_Button, kActiveButtonColour);
    const bool densityPressed = ImGui::Button("Density");
    if (mass == 0) ImGui::PopStyleColor();
    if (densityPressed) writeToSelection(r, Id::kSpecifyMass, 0);
    ImGui::PopID();

    ImGui::TableSetColumnIndex(11);
    // Read again, so that a press on Mass or Density switches the field of this column in the same
    // frame.
    mass = r.ints[Id::kSpecifyMass];
    if (mass != 0) {
      numberField(r, 11, Id::kMass, 100);
    } else {
      numberField(r, 11, Id::kDensity, 100);
      densityList(r);
    }
    numberCell(r, 12, Id::kFluidFriction, 40);
    numberCell(r, 13, Id::kBodyFriction, 40);
    numberCell(r, 14, Id::kElasticity, 40);
    boolCell(r, 15, Id::kApplyGravity);
    boolCell(r, 16, Id::kOverrideCenterOfMass);
    numberCell(r, 17, Id::kOriginalInfluence, 50);
    ImGui::EndDisabled();
  }

  void densityList(ListerRow& r) {
    // The density field in this cell also has an empty label; an id of its own keeps the combo
    // apart from it.
    ImGui::PushID(111);
    const float density = r.floats[Id::kDensity];
    const MaterialDensityPreset nearest = KyxPropertyLister::nearestDensity(density);
    ImGui::SetNextItemWidth(100);
    // The closed combo names the nearest preset, while the list marks an entry only when its
    // density is exactly equal. A value between two presets thus shows a name but has no marked
    // entry.
    if (ImGui::BeginCombo("", nearest.name.c_str())) {
      int chosen = -1;
      for (int i = 0; i < kMaterialDensityPresetCount; ++i) {
        const bool exact = kMaterialDensityPresets[i].density == density;
        if (ImGui::Selectable(kMaterialDensityPresets[i].name.c_str(), exact)) chosen = i;
        if (exact) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
      // The choice is applied after the popup is closed, to the row's node and to every selected
      // node that has properties.
      if (chosen >= 0) {
        const float value = kMaterialDensityPresets[chosen].density;
        lister.onScene([&] {
          r.node->setFloat(Id::kDensity, value, lister.frame);
          KyxArray<ListerNode*> selected = lister.selection();
          for (int s = 0; s < selected.count; ++s)
            if (selected[s]->hasProperties()) selected[s]->setFloat(Id::kDensity, value, lister.frame);
        });
        reread(r);
      }
    }
    ImGui::PopID();
  }

  KyxPropertyLister& lister;
  std::vector<ListerRow> rows;
};

}  // namespace

void KyxPropertyLister::KyxPropListerThreadProc::run(void*) {
  // True from the start of the thread until runWindow returns, including its early returns when
  // GLFW, the window or GLEW fails.
  lister->running.store(true);
  lister->runWindow();
  lister->running.store(false);
}

void KyxPropertyLister::runWindow() {
  // Set before glfwInit, so that errors during initialisation are logged too.
  glfwSetErrorCallback(listerGlfwError);
  if (!glfwInit()) {
    KYXUtils::logMessage(2, "Error initializing GLFW for the Property Lister.\n");
    return;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(width, height, "Kestrix Property Lister", nullptr, nullptr);
  if (!window) {
    KYXUtils::logMessage(2, "Error creating the GLFW window for the Property Lister.\n");
    glfwTerminate();
    return;
  }
  // GLEW looks up its entry points in the current context, so this must come before glewInit.
  glfwMakeContextCurrent(window);
  if (glewInit() != GLEW_OK) {
    KYXUtils::logMessage(2, "Error initializing the glew loader for the Property Lister.\n");
    glfwDestroyWindow(window);
    glfwTerminate();
    return;
  }
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // Without file names ImGui writes no settings or log file into the host's working directory.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  ImGui::StyleColorsDark();
  applyListerStyle();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  // GLSL 1.30 is the shading language of OpenGL 3.0, the context version asked for above.
  ImGui_ImplOpenGL3_Init("#version 130");

  // Fills the lists once before the first frame; later the nodes are gathered again when Refresh
  // is pressed.
  onScene([&] {
    refreshNodes();
    frame = currentFrame();
    rebuildShownList();
  });
  // Waiting for the display's refresh in glfwSwapBuffers paces the loop.
  glfwSwapInterval(1);
  ListerFrame drawing(*this);
  ListerWindowHooks& hooks = listerWindowHooks();
  while (!glfwWindowShouldClose(window)) {
    glfwPollEvents();
    // The exchange takes the request and clears it in one step, so it closes one window only. It
    // comes before the minimised check, so a minimised window can be closed as well.
    if (hooks.closeRequested.exchange(false)) glfwSetWindowShouldClose(window, GLFW_TRUE);
    // Nothing is drawn while minimised, and width and height keep the last size of the visible
    // window.
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) continue;
    glfwGetFramebufferSize(window, &width, &height);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    drawing.draw();
    ImGui::Render();
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    std::string capture;
    {
      std::lock_guard<std::mutex> g(hooks.lock);
      // Swapping with an empty string takes the path and clears the request, so one request gives
      // one picture. The lock is held for the swap alone, not while the file is written.
      capture.swap(hooks.capturePath);
    }
    // Must come before the buffer swap, after which the contents of the back buffer are undefined.
    if (!capture.empty()) saveListerFramebuffer(capture, width, height);
    glfwSwapBuffers(window);
    // Counted after the capture and the swap, so whoever sees the count rise knows that this
    // frame's picture has been dealt with.
    ++hooks.framesPresented;
  }
  // The backends go first because releasing the OpenGL objects needs the window's context; the
  // ImGui context, the window and GLFW follow.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
}

namespace PropertyListerTest {

// The path waits until the next frame is drawn; a second request before then replaces the first.
void captureNextFrame(const std::string& pngPath) {
  std::lock_guard<std::mutex> g(listerWindowHooks().lock);
  listerWindowHooks().capturePath = pngPath;
}

// Counts over the life of the process; a newly opened window does not start again from zero.
int framesPresented() {
  return listerWindowHooks().framesPresented.load();
}

// Applies the style in a temporary context, so no window is needed, and then makes the former
// context current again, which may be null.
float disabledAlphaFactor() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* own = ImGui::CreateContext();
  ImGui::SetCurrentContext(own);
  ImGui::StyleColorsDark();
  applyListerStyle();
  const float factor = ImGui::GetStyle().DisabledAlpha;
  ImGui::DestroyContext(own);
  ImGui::SetCurrentContext(previous);
  return factor;
}

void requestClose() {
  listerWindowHooks().closeRequested.store(true);
}

}  // namespace PropertyListerTest

// Only sets the flag and returns at once; the loop acts on it after its next poll of events.
void KyxPropertyLister::requestWindowClose() {
  listerWindowHooks().closeRequested.store(true);
}
