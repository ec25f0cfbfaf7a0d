// The launcher's one window, drawn every frame from a snapshot of App. What to
// show is decided in window_model; this file only renders it, top to bottom.
#include <imgui.h>
#if IMGUI_VERSION_NUM < 18700
#include <imgui_internal.h>
#endif

#include <vector>

#include "app/actions.h"
#include "app/app.h"
#include "app/style.h"
#include "app/taken_lights.h"
#include "app/window_jobs.h"
#include "app/window_model.h"
#include "host/discovery.h"
#include "host/paths.h"
#include "host/process.h"

void applyStyle() {
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowPadding = ImVec2(16, 14);
  s.WindowRounding = 0;
  s.WindowBorderSize = 0;
  s.ChildRounding = 10;
  s.ChildBorderSize = 1;
  s.PopupRounding = 8;
  s.FramePadding = ImVec2(12, 6);
  s.FrameRounding = 8;
  s.ItemSpacing = ImVec2(10, 9);
  s.ScrollbarSize = 10;
  s.ScrollbarRounding = 3.5f;
  s.GrabRounding = 8;
  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = C_TEXT;
  c[ImGuiCol_TextDisabled] = C_MUT;
  c[ImGuiCol_WindowBg] = C_BG;
  c[ImGuiCol_ChildBg] = C_SURF;
  c[ImGuiCol_PopupBg] = C_SURF;
  c[ImGuiCol_Border] = C_EDGE;
  c[ImGuiCol_FrameBg] = C_CTRL;
  c[ImGuiCol_FrameBgHovered] = C_HOVER;
  c[ImGuiCol_FrameBgActive] = C_HOVER;
  c[ImGuiCol_ScrollbarBg] = C_BG;
  c[ImGuiCol_ScrollbarGrab] = ImVec4(46 / 255.f, 58 / 255.f, 82 / 255.f, 1.f);
  c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(61 / 255.f, 77 / 255.f, 107 / 255.f, 1.f);
  c[ImGuiCol_ScrollbarGrabActive] = ImVec4(61 / 255.f, 77 / 255.f, 107 / 255.f, 1.f);
  c[ImGuiCol_CheckMark] = C_GO;
  c[ImGuiCol_Button] = C_CTRL;
  c[ImGuiCol_ButtonHovered] = C_HOVER;
  c[ImGuiCol_ButtonActive] = C_CTRLB;
  c[ImGuiCol_Separator] = C_EDGE;
}

namespace {

#if IMGUI_VERSION_NUM < 18700
// Dear ImGui before 1.87 (Debian ships 1.86) moves the keyboard focus with Tab
// only between text fields, and Enter does not press buttons. Later versions do
// both once keyboard navigation is on; here the window does it itself: every
// enabled button and checkbox joins this frame's ring, and each Tab (Shift+Tab)
// press since the last frame moves the focus to the next (previous) one after
// the frame is built. Presses are counted as the system delivers them: 1.86
// only sees whether a key is down when a frame starts, which misses a press
// and release between two frames, and takes a key held across a long sleep
// of the frame loop for a repeat.
struct TabStop {
  ImGuiID id;
  ImRect rect;
};
std::vector<TabStop> g_ring;
int g_tabSteps = 0;        // Tab presses since the last frame, Shift+Tab counted -1
bool g_enterQueued = false;  // Enter pressed since the last frame

void tabStop() {
  ImGuiContext& g = *GImGui;
  if (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) return;
  g_ring.push_back({g.LastItemData.ID, g.LastItemData.Rect});
}

void tabAround() {
  ImGuiContext& g = *GImGui;
  const int n = static_cast<int>(g_ring.size());
  if (n > 0 && g_tabSteps != 0) {
    int at = -1;  // a focus not shown yet (ImGui keeps one from the start) does not count
    for (int i = 0; i < n && !g.NavDisableHighlight; ++i)
      if (g_ring[i].id == g.NavId) at = i;
    if (at < 0) at = g_tabSteps > 0 ? -1 : n;  // from outside the ring: first or last
    const int next = ((at + g_tabSteps) % n + n) % n;
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImGui::SetFocusID(g_ring[next].id, w);
    const ImRect& r = g_ring[next].rect;
    w->NavRectRel[g.NavLayer] = ImRect(r.Min.x - w->Pos.x, r.Min.y - w->Pos.y, r.Max.x - w->Pos.x, r.Max.y - w->Pos.y);
    g.NavDisableHighlight = false;  // show the focus
    g.NavDisableMouseHover = g.NavMousePosDirty = true;
  }
  g_tabSteps = 0;
  g_ring.clear();
}
#else
void tabStop() {}
void tabAround() {}
#endif

ImVec4 colour(Tone t) {
  switch (t) {
    case Tone::Go: return C_GO;
    case Tone::Stop: return C_STOP;
    case Tone::Amber: return C_AMBER;
    case Tone::Muted: return C_MUT;
    case Tone::Plain: break;
  }
  return C_TEXT;
}

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

void dot(Tone t) {
  ImVec2 p = ImGui::GetCursorScreenPos();
  float h = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 6, p.y + h * 0.5f), 5.0f,
                                              ImGui::GetColorU32(colour(t)), 16);
  ImGui::Dummy(ImVec2(18, h));
  ImGui::SameLine();
}

bool button(const char* label, ImVec2 size, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  bool pressed = ImGui::Button(label, size);
  tabStop();
  ImGui::EndDisabled();
  return pressed;
}

bool smallButton(const char* label, bool enabled) { return button(label, ImVec2(0, 26), enabled); }

bool bigButton(const char* label, float w, bool enabled) { return button(label, ImVec2(w, 40), enabled); }

bool checkbox(const char* label, bool* value) {
  const bool changed = ImGui::Checkbox(label, value);
  tabStop();
  return changed;
}

void logo() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImU32 col = ImGui::GetColorU32(C_STOP);
  dl->AddRectFilled(ImVec2(p.x, p.y + 10), ImVec2(p.x + 3, p.y + 22), col, 1.5f);
  dl->AddRectFilled(ImVec2(p.x + 5, p.y + 5), ImVec2(p.x + 8, p.y + 22), col, 1.5f);
  dl->AddRectFilled(ImVec2(p.x + 10, p.y + 10), ImVec2(p.x + 13, p.y + 22), col, 1.5f);
  ImGui::Dummy(ImVec2(21, 24));
  ImGui::SameLine();
}

void header(ImFont* titleFont, const Snapshot& s) {
  logo();
  if (titleFont) ImGui::PushFont(titleFont);
  ImGui::TextUnformatted("Orvane");
  if (titleFont) ImGui::PopFont();
  ImGui::SameLine();
  ImGui::TextColored(C_MUT, "%s", headerText(s).c_str());
  if (s.selfUpdated) {
    ImGui::SameLine();
    ImGui::TextColored(C_AMBER, "- updated");
    ImGui::SameLine();
    if (smallButton("Restart now", !s.busy) && orvl::spawnSelf(restartArgs(s.host, s.port)))
      g_app.quitRequested = true;
  }
}

// Label, dot and text of a status row; returns after the text, on its line.
void statusRow(const StatusRow& r) {
  ImGui::TextColored(C_MUT, "%s", r.label);
  ImGui::SameLine(92);
  dot(r.dot);
  if (r.textTone == Tone::Plain)
    ImGui::TextUnformatted(r.text.c_str());
  else
    ImGui::TextColored(colour(r.textTone), "%s", r.text.c_str());
  if (!r.note.empty()) {
    ImGui::SameLine();
    ImGui::TextColored(C_AMBER, "%s", r.note.c_str());
  }
}

bool rowButton(const StatusRow& r) {
  ImGui::SameLine(ImGui::GetWindowWidth() - 110);
  return smallButton(r.button.c_str(), r.buttonEnabled);
}

void statusRows(const Snapshot& s) {
  const StatusRow x = xplaneRow(s);
  statusRow(x);
  if (rowButton(x)) run("choosing the X-Plane folder", browseJob);
  const std::vector<std::string>& probes = orvl::findRootProbed();
  if (s.root.empty() && !probes.empty()) {
    ImGui::SetCursorPosX(92);
    const bool open = ImGui::TreeNode("Where Orvane looked");
    tabStop();
    if (open) {
      for (const std::string& p : probes) ImGui::BulletText("%s", p.c_str());
      ImGui::TreePop();
    }
  }

  const StatusRow p = pluginRow(s);
  statusRow(p);
  if (!p.button.empty() && rowButton(p))
    run(s.pluginInstalled ? "updating the plugin" : "installing the plugin", pluginJob);

  statusRow(serverRow(s));
  statusRow(sceneryRow(s));
  if (showTakenVisible(s)) {
    ImGui::SameLine(ImGui::GetWindowWidth() - 110);
    ImGui::BeginDisabled(!showTakenEnabled(s));
    if (ImGui::SmallButton("Show")) openTakenLights(s.suppression);
    ImGui::EndDisabled();
  }
  statusRow(simRow(s));
  statusRow(bridgeRow(s));
}

void options(const Snapshot& s) {
  bool suppress = s.suppressEnabled;
  if (checkbox("Suppress scenery lights", &suppress)) {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    g_app.suppressEnabled = suppress;
  }
  bool restore = s.restoreOnQuit;
  if (checkbox("Restore original scenery lights on X-Plane quit", &restore)) {
    {
      std::lock_guard<std::mutex> lk(g_app.mutex);
      g_app.restoreOnQuit = restore;
    }
    orvl::rememberQuitRestore(restore);
  }
}

void staleNotice(const Snapshot& s) {
  if (s.staleBackups.empty()) return;
  gap(4);
  dot(Tone::Amber);
  ImGui::TextWrapped("%s", staleNoticeText(s).c_str());
  for (const std::string& f : s.staleBackups) ImGui::TextColored(C_MUT, "   %s.orvane-orig", f.c_str());
  if (smallButton("Delete the old copies", !s.busy)) run("clearing old copies", oldCopiesJob);
  ImGui::SameLine();
  ImGui::TextColored(C_MUT, "(your current scenery is not touched - only Orvane's own copy is removed)");
}

// The running job's label; under a pass or restore, a thin bar beside it and
// the counts below, kept within the height of the action buttons.
void busyNote(const Snapshot& s) {
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 0));
  ImGui::TextColored(C_AMBER, "%s...", s.busyLabel.c_str());
  if (s.downloading) {
    ImGui::SameLine();
    if (smallButton("Cancel", true)) g_app.cancelDownload = true;
  }
  if (showProgress(s)) {
    // The bar is drawn, not laid out, so the group stays two text lines high.
    const ImVec2 label = ImGui::GetItemRectMax();
    const float mid = (ImGui::GetItemRectMin().y + label.y) * 0.5f;
    const float x0 = label.x + 10, x1 = x0 + (right - x0) * progressFraction(s.progress);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(x0, mid - 3), ImVec2(right, mid + 3), ImGui::GetColorU32(C_CTRL), 3);
    if (x1 > x0) dl->AddRectFilled(ImVec2(x0, mid - 3), ImVec2(x1, mid + 3), ImGui::GetColorU32(C_GO), 3);
    ImGui::TextColored(C_MUT, "%s", progressText(s.progress).c_str());
  }
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

void actionButtons(const Snapshot& s) {
  gap(4);
  if (bigButton("Launch X-Plane", 190, launchEnabled(s))) run("preparing and launching", [] { doLaunch(); });
  ImGui::SameLine();
  if (bigButton("Update & Suppress", 180, suppressButtonEnabled(s)))
    run("suppressing", [] { doSuppress(); });
  ImGui::SameLine();
  if (bigButton("Restore originals", 170, restoreEnabled(s))) run("restoring", [] { doRestore(); });
  if (s.busy) {
    ImGui::SameLine();
    busyNote(s);
  }
}

void logPane() {
  gap(6);
  ImGui::BeginChild("log", ImVec2(0, 0), true);
  ImGui::PushTextWrapPos(0.0f);
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    for (const std::string& line : g_app.log) {
      const Tone t = logTone(line);
      if (t == Tone::Plain)
        ImGui::TextUnformatted(line.c_str());
      else
        ImGui::TextColored(colour(t), "%s", line.c_str());
    }
  }
  ImGui::PopTextWrapPos();
  // Follow new lines only while the user has not scrolled up.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

}  // namespace

void draw(ImFont* titleFont) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  ImGui::Begin("##orvl", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  const Snapshot s = takeSnapshot();
  header(titleFont, s);
  gap(4);
  ImGui::Separator();
  gap(4);
  statusRows(s);
  gap(6);
  ImGui::Separator();
  gap(6);
  options(s);
  staleNotice(s);
  actionButtons(s);
  logPane();
  tabAround();
  ImGui::End();
  drawTakenLights(s);
}

void navKeyPressed(NavKey key, bool shift) {
#if IMGUI_VERSION_NUM < 18700
  if (key == NavKey::Tab)
    g_tabSteps += shift ? -1 : 1;
  else
    g_enterQueued = true;
#else
  (void)key;
  (void)shift;
#endif
}

void beforeNewFrame() {
#if IMGUI_VERSION_NUM < 18700
  // Enter presses the focused button, as Space does (1.86 only lets Space):
  // down for this one frame. The GLFW backend clears these inputs in its NewFrame.
  if (g_enterQueued) ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 1.0f;
  g_enterQueued = false;
#endif
}
