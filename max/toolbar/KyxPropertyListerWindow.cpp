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

struct ListerWindowHooks {
  std::mutex lock;
  std::string capturePath;
  std::atomic<bool> closeRequested{false};
  std::atomic<int> framesPresented{0};
};

ListerWindowHooks& listerWindowHooks() {
  static auto* h = new ListerWindowHooks;
  return *h;
}

void listerGlfwError(int code, const char* description) {
  KYXUtils::logMessage(2, "Prop Lister Glfw Error %d: %s\n", code, description ? description : "");
}

const ImVec4 kSelectedRowColour(0.35f, 0.45f, 0.40f, 0.30f);
const ImVec4 kAnchorColour(0.35f, 0.45f, 0.70f, 0.40f);
const ImVec4 kKeyColour(0.65f, 0.10f, 0.10f, 0.30f);
const ImVec4 kAnimatedColour(0.65f, 0.40f, 0.40f, 0.30f);
const ImVec4 kActiveButtonColour(0.20f, 0.70f, 0.20f, 0.80f);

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
  if (width <= 0 || height <= 0) return;
  std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    std::fclose(f);
    return;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = height - 1; y >= 0; --y) png_write_row(png, pixels.data() + size_t(y) * size_t(width) * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// One frame of the window over the lister's lists.
class ListerFrame {
 public:
  explicit ListerFrame(KyxPropertyLister& lister) : lister(lister) {}

  void draw() {
    lister.removeInvalidNodes();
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
    if (lister.filter.capacity() < 50) lister.filter.reserve(50);
    if (ImGui::InputTextWithHint("##filter", "Filter by name", lister.filter.c_str(),
                                 size_t(lister.filter.capacity()) + 1)) {
      lister.filter.setLength(int(std::strlen(lister.filter.c_str())));
      lister.rebuildShownList();
    } else if (showChanged) {
      lister.rebuildShownList();
    }
    const ImGuiTableFlags flags = ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit |
                                  ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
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
      ImGui::TableSetupScrollFreeze(0, 1);
      ImGui::TableHeadersRow();
      lister.frame = lister.currentFrame();
      drawRows();
      ImGui::EndTable();
    }
    if (ImGui::Button("Refresh")) {
      lister.refreshNodes();
      lister.rebuildShownList();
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
        for (int j = i; j + 1 < p.count; ++j) p[j] = p[j + 1];
        p.setSize(p.count - 1);
        return;
      }
  }

  void drawRows() {
    bool any = false;
    for (int k = 0; k < lister.shownNodes.count; ++k) {
      // A click may rebuild the list; the row keeps its node alive until it is drawn.
      KyxPropertyLister::NodePtr keep = lister.shownNodes[k];
      ListerNode* n = keep.get();
      KyxString name;
      n->getName(name);
      const bool pending = isPending(n);
      bool has = n->hasProperties();
      if (pending) {
        has = n->propertiesReady();
        if (has) dropPending(n);
      }
      if (!has && pending) continue;
      any = true;
      ImGui::PushID(k);
      beginRow(k, n, name);
      if (has)
        propertyRow(n);
      else
        creationRow(n);
      if (n->selected)
        ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, ImGui::GetColorU32(kSelectedRowColour));
      ImGui::PopID();
      if (k >= lister.shownNodes.count) break;
    }
    if (!any) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(4);
      ImGui::TextUnformatted("No nodes match filters");
    }
  }

  void beginRow(int k, ListerNode* n, const KyxString& name) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushID(0);
    if (ImGui::Checkbox("", &n->selected)) lister.rowClicked(k, ImGui::GetIO().KeyShift);
    if (k == lister.anchorRow) ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, ImGui::GetColorU32(kAnchorColour));
    ImGui::PopID();
    ImGui::TableSetColumnIndex(1);
    ImGui::PushID(1);
    if (ImGui::SmallButton(name.c_str())) {
      n->selected = !n->selected;
      lister.rowClicked(k, ImGui::GetIO().KeyShift);
    }
    ImGui::PopID();
  }

  void creationRow(ListerNode* n) {
    ImGui::TableSetColumnIndex(4);
    ImGui::PushID(4);
    if (ImGui::Button("Create Properties")) {
      n->createProperties();
      lister.pendingNodes.append(n);
      KyxArray<ListerNode*> selected = lister.selection();
      for (int i = 0; i < selected.count; ++i)
        if (!selected[i]->hasProperties()) {
          selected[i]->createProperties();
          lister.pendingNodes.append(selected[i]);
        }
    }
    ImGui::PopID();
  }

  bool pushKeyColour(ListerNode* n, int id) {
    bool animated = false, here = false;
    n->getKeyState(id, lister.frame, animated, here);
    if (!here && !animated) return false;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, here ? kKeyColour : kAnimatedColour);
    return true;
  }

  void keyMenu(ListerNode* n, int id) {
    if (ImGui::BeginPopupContextItem("keys")) {
      if (ImGui::Button("Create Key")) {
        lister.applyKey(n, id, true);
        ImGui::CloseCurrentPopup();
      }
      if (ImGui::Button("Delete Key")) {
        lister.applyKey(n, id, false);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }

  bool boolCell(ListerNode* n, int column, int id) {
    ImGui::TableSetColumnIndex(column);
    ImGui::PushID(column);
    int v = 0;
    n->getInt(id, v, lister.frame);
    bool on = v != 0;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x * 0.5f -
                         ImGui::GetFrameHeight() * 0.5f);
    const bool pushed = pushKeyColour(n, id);
    const bool toggled = ImGui::Checkbox("", &on);
    if (toggled) lister.applyInt(n, id, on ? 1 : 0);
    if (pushed) ImGui::PopStyleColor();
    keyMenu(n, id);
    ImGui::PopID();
    return toggled;
  }

  void numberCell(ListerNode* n, int column, int id, float width) {
    ImGui::TableSetColumnIndex(column);
    numberField(n, column, id, width);
  }

  void numberField(ListerNode* n, int scope, int id, float width) {
    ImGui::PushID(scope);
    float v = 0;
    n->getFloat(id, v, lister.frame);
    ImGui::SetNextItemWidth(width);
    const bool pushed = pushKeyColour(n, id);
    if (ImGui::InputFloat("", &v, 0.0f, 0.0f, "%.3f")) lister.applyFloat(n, id, v);
    if (pushed) ImGui::PopStyleColor();
    keyMenu(n, id);
    ImGui::PopID();
  }

  // The text is edited in a buffer sized from the value with room to type, so no value is ever cut.
  void textCell(ListerNode* n, int column, int id, float width) {
    ImGui::TableSetColumnIndex(column);
    ImGui::PushID(column);
    KyxString value;
    n->getString(id, value, lister.frame);
    std::vector<char> buffer(size_t(std::max(value.length(), 0)) + 256, '\0');
    std::memcpy(buffer.data(), value.c_str(), size_t(value.length()));
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputText("", buffer.data(), buffer.size())) lister.applyString(n, id, KyxString(buffer.data()));
    ImGui::PopID();
  }

  void writeToSelection(ListerNode* n, int id, int value) {
    n->setInt(id, value, lister.frame);
    KyxArray<ListerNode*> selected = lister.selection();
    for (int i = 0; i < selected.count; ++i)
      if (selected[i]->hasProperties()) selected[i]->setInt(id, value, lister.frame);
  }

  void propertyRow(ListerNode* n) {
    int solid = 0, fill = 0;
    n->getInt(KyxPropertyLister::kSolid, solid, lister.frame);
    n->getInt(KyxPropertyLister::kInitialFill, fill, lister.frame);
    ImGui::BeginDisabled(fill != 0);
    bool rules = boolCell(n, 2, KyxPropertyLister::kSolid);
    ImGui::EndDisabled();
    boolCell(n, 3, KyxPropertyLister::kClearInside);
    textCell(n, 4, KyxPropertyLister::kClearChannels, 200);
    rules = boolCell(n, 5, KyxPropertyLister::kInitialFill) || rules;
    ImGui::BeginDisabled(solid == 0);
    boolCell(n, 6, KyxPropertyLister::kWetting);
    ImGui::EndDisabled();
    boolCell(n, 7, KyxPropertyLister::kAnimatedVertices);
    numberCell(n, 8, KyxPropertyLister::kVelocityMult, 40);
    if (rules) lister.enforceSolidRules(n);

    ImGui::BeginDisabled(!n->canBeActiveBody() || solid == 0);
    boolCell(n, 9, KyxPropertyLister::kStaticAB);
    ImGui::TableSetColumnIndex(10);
    ImGui::PushID(10);
    int mass = 0;
    n->getInt(KyxPropertyLister::kSpecifyMass, mass, lister.frame);
    if (mass != 0) ImGui::PushStyleColor(ImGuiCol_Button, kActiveButtonColour);
    if (ImGui::Button("Mass")) writeToSelection(n, KyxPropertyLister::kSpecifyMass, 1);
    if (mass != 0) ImGui::PopStyleColor();
    ImGui::SameLine();
    if (mass == 0) ImGui::PushStyleColor(ImGuiCol_Button, kActiveButtonColour);
    if (ImGui::Button("Density")) writeToSelection(n, KyxPropertyLister::kSpecifyMass, 0);
    if (mass == 0) ImGui::PopStyleColor();
    ImGui::PopID();

    ImGui::TableSetColumnIndex(11);
    n->getInt(KyxPropertyLister::kSpecifyMass, mass, lister.frame);
    if (mass != 0) {
      numberField(n, 11, KyxPropertyLister::kMass, 100);
    } else {
      numberField(n, 11, KyxPropertyLister::kDensity, 100);
      densityList(n);
    }
    numberCell(n, 12, KyxPropertyLister::kFluidFriction, 40);
    numberCell(n, 13, KyxPropertyLister::kBodyFriction, 40);
    numberCell(n, 14, KyxPropertyLister::kElasticity, 40);
    boolCell(n, 15, KyxPropertyLister::kApplyGravity);
    boolCell(n, 16, KyxPropertyLister::kOverrideCenterOfMass);
    numberCell(n, 17, KyxPropertyLister::kOriginalInfluence, 50);
    ImGui::EndDisabled();
  }

  void densityList(ListerNode* n) {
    ImGui::PushID(111);
    float density = 0;
    n->getFloat(KyxPropertyLister::kDensity, density, lister.frame);
    const MaterialDensityPreset nearest = KyxPropertyLister::nearestDensity(density);
    ImGui::SetNextItemWidth(100);
    if (ImGui::BeginCombo("", nearest.name.c_str())) {
      for (int i = 0; i < kMaterialDensityPresetCount; ++i) {
        const bool exact = kMaterialDensityPresets[i].density == density;
        if (ImGui::Selectable(kMaterialDensityPresets[i].name.c_str(), exact)) {
          n->setFloat(KyxPropertyLister::kDensity, kMaterialDensityPresets[i].density, lister.frame);
          KyxArray<ListerNode*> selected = lister.selection();
          for (int s = 0; s < selected.count; ++s)
            if (selected[s]->hasProperties())
              selected[s]->setFloat(KyxPropertyLister::kDensity, kMaterialDensityPresets[i].density, lister.frame);
        }
        if (exact) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }

  KyxPropertyLister& lister;
};

}  // namespace

void KyxPropertyLister::KyxPropListerThreadProc::run(void*) {
  lister->running.store(true);
  lister->runWindow();
  lister->running.store(false);
}

void KyxPropertyLister::runWindow() {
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
  glfwMakeContextCurrent(window);
  if (glewInit() != GLEW_OK) {
    KYXUtils::logMessage(2, "Error initializing the glew loader for the Property Lister.\n");
    glfwDestroyWindow(window);
    glfwTerminate();
    return;
  }
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  ImGui::StyleColorsDark();
  applyListerStyle();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");

  refreshNodes();
  frame = currentFrame();
  rebuildShownList();
  glfwSwapInterval(1);
  ListerFrame drawing(*this);
  ListerWindowHooks& hooks = listerWindowHooks();
  while (!glfwWindowShouldClose(window)) {
    glfwPollEvents();
    if (hooks.closeRequested.exchange(false)) glfwSetWindowShouldClose(window, GLFW_TRUE);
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
      capture.swap(hooks.capturePath);
    }
    if (!capture.empty()) saveListerFramebuffer(capture, width, height);
    glfwSwapBuffers(window);
    ++hooks.framesPresented;
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
}

namespace PropertyListerTest {

void captureNextFrame(const std::string& pngPath) {
  std::lock_guard<std::mutex> g(listerWindowHooks().lock);
  listerWindowHooks().capturePath = pngPath;
}

int framesPresented() {
  return listerWindowHooks().framesPresented.load();
}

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
