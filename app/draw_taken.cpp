// The "Taken lights" window: the airports of the taken-runs record on the
// left, the selected airport's map on the right. What to draw comes from
// scenery/taken_view and app/map_view; this file only renders it.
#include "app/draw_taken.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/map_view.h"
#include "app/style.h"
#include "app/taken_lights.h"
#include "scenery/pass.h"

namespace {

// Only this map uses these four colours. The taken runs reuse the shared C_STOP and C_GO at full
// opacity, so they stand out over the translucent features.
const ImVec4 C_FEATURE{122 / 255.f, 134 / 255.f, 153 / 255.f, 0.45f};  // muted
const ImVec4 C_LIT{214 / 255.f, 200 / 255.f, 150 / 255.f, 0.75f};     // a little brighter
const ImVec4 C_BOX{232 / 255.f, 70 / 255.f, 63 / 255.f, 0.55f};
const ImVec4 C_LEADON{236 / 255.f, 166 / 255.f, 60 / 255.f, 0.8f};

struct Ink {
  ImU32 col;
  float thickness;
};

// Turns a line's ink into its colour and stroke width. Runs are three pixels wide and lit features
// one and a half, against one pixel for the rest. An ink value no case handles falls through to
// the text colour at one pixel.
Ink inkOf(orvl::MapInk k) {
  switch (k) {
    case orvl::MapInk::Feature: return {ImGui::GetColorU32(C_FEATURE), 1.0f};
    case orvl::MapInk::LitFeature: return {ImGui::GetColorU32(C_LIT), 1.5f};
    case orvl::MapInk::StopRun: return {ImGui::GetColorU32(C_STOP), 3.0f};
    case orvl::MapInk::GoRun: return {ImGui::GetColorU32(C_GO), 3.0f};
    case orvl::MapInk::BarBox: return {ImGui::GetColorU32(C_BOX), 1.0f};
    case orvl::MapInk::LeadOn: return {ImGui::GetColorU32(C_LEADON), 1.0f};
  }
  return {ImGui::GetColorU32(C_TEXT), 1.0f};
}

// The view's own state between frames: the transform and what it was fitted to.
struct MapState {
  MapTransform t;
  // The mapSerial the transform was last fitted to. A new serial, bumped when an airport's map is
  // published, forces a refit in mapPane.
  uint64_t fittedSerial = 0;
  ImVec2 fittedSize{0, 0};
  bool fitted = false;
  // Reused by drawAirportMap for every line in every frame, so the points of each line do not need
  // a new allocation.
  std::vector<ScreenXY> pts;  // scratch
  // The airport filter typed in airportList. It holds 32 bytes including the terminator, so at
  // most 31 characters.
  char filter[32] = "";
};
// The window has a single instance, and it lives for the whole process. The filter text and the
// zoom stay after the window is closed and reopened.
MapState g_mapState;

// A row with no manifest file gets a placeholder. When packFolder gives an empty name, the row
// reads Global Airports.
std::string fileLabel(const std::string& file) {
  if (file.empty()) return "(no manifest row)";
  const std::string pack = orvl::packFolder(file);
  return pack.empty() ? "Global Airports" : pack;
}

// Shows the first of these that applies: the list error, a waiting line while the record is null,
// or the filtered airports. While a job runs, the rows are disabled, so no second airport read can
// start.
void airportList(const TakenSnapshot& s, bool busy) {
  ImGui::BeginChild("airports", ImVec2(230, 0), true);
  if (!s.listError.empty()) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(C_STOP, "%s", s.listError.c_str());
    ImGui::PopTextWrapPos();
  } else if (!s.record) {
    ImGui::TextColored(C_MUT, "reading the record...");
  } else {
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##filter", "filter by identifier", g_mapState.filter, sizeof g_mapState.filter);
    const std::vector<orvl::TakenAirport> shown = orvl::filterAirports(s.record->airports, g_mapState.filter);
    // This tests the whole record, not the filtered list. A filter that matches nothing just
    // leaves the list without rows.
    if (s.record->airports.empty()) ImGui::TextColored(C_MUT, "no airports in the record");
    ImGui::BeginDisabled(busy);
    for (const orvl::TakenAirport& a : shown) {
      char label[96];
      std::snprintf(label, sizeof label, "%-8s %d run(s)", a.icao.c_str(), a.runs);
      const bool picked = a.icao == s.selected;
      // Clicking the airport that is already selected does nothing, unless its map failed to load.
      // Then the click retries the load.
      if (ImGui::Selectable(label, picked) && (!picked || !s.mapError.empty())) selectTakenAirport(a.icao);
      if (ImGui::IsItemHovered() && !a.file.empty()) ImGui::SetTooltip("%s", a.file.c_str());
      ImGui::TextColored(C_MUT, "   %s", fileLabel(a.file).c_str());
    }
    ImGui::EndDisabled();
  }
  ImGui::EndChild();
}

// Draws an 18-pixel sample line at mid text height. A 22-pixel Dummy makes the layout advance past
// it, and the muted label follows 2 pixels later.
void swatch(const ImVec4& c, float thickness, const char* text) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + h / 2), ImVec2(p.x + 18, p.y + h / 2),
                                      ImGui::GetColorU32(c), thickness);
  ImGui::Dummy(ImVec2(22, h));
  ImGui::SameLine(0, 2);
  ImGui::TextColored(C_MUT, "%s", text);
}

// The bar box and lead-on swatches appear only when the map reports geometryShown.
void legend(bool geometryShown) {
  swatch(C_STOP, 3, "taken: stop bar / lead-on");
  ImGui::SameLine(0, 16);
  swatch(C_GO, 3, "taken: FTG network only");
  swatch(C_LIT, 1.5f, "lit feature");
  ImGui::SameLine(0, 16);
  swatch(C_FEATURE, 1, "unlit feature");
  if (geometryShown) {
    ImGui::SameLine(0, 16);
    swatch(C_BOX, 1, "bar box");
    ImGui::SameLine(0, 16);
    swatch(C_LEADON, 1, "lead-on line");
  }
}

// Draws a round length, at most 160 pixels long, 12 pixels in from the left and 14 up from the
// bottom. For example, at 0.5 px/m the limit is 320 m, so the bar shows 200 m and is 100 pixels
// long. Lengths of 1000 m and more are labelled in km.
void scaleBar(ImDrawList* dl, const ImVec2& a, const ImVec2& b) {
  const double m = scaleBarMetres(g_mapState.t, 160);
  // scaleBarMetres gives 0 when no candidate length fits, and then no bar is drawn.
  if (m <= 0) return;
  const float px = static_cast<float>(m * g_mapState.t.scale);
  const ImVec2 o(a.x + 12, b.y - 14);
  const ImU32 col = ImGui::GetColorU32(C_TEXT);
  dl->AddLine(o, ImVec2(o.x + px, o.y), col, 2);
  dl->AddLine(ImVec2(o.x, o.y - 5), ImVec2(o.x, o.y + 1), col, 1);
  dl->AddLine(ImVec2(o.x + px, o.y - 5), ImVec2(o.x + px, o.y + 1), col, 1);
  char text[32];
  if (m >= 1000)
    std::snprintf(text, sizeof text, "%g km", m / 1000);
  else
    std::snprintf(text, sizeof text, "%g m", m);
  dl->AddText(ImVec2(o.x + px + 6, o.y - ImGui::GetTextLineHeight() + 2), col, text);
}

// Until a map is present, this shows a prompt, the map error or a loading line. Then it shows the
// header, the legend and a canvas that fills the rest of the pane. Each early return ends the
// child first, because every BeginChild must be paired with EndChild.
void mapPane(const TakenSnapshot& s, bool busy) {
  ImGui::BeginChild("map", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  if (s.selected.empty()) {
    ImGui::TextColored(C_MUT, "Pick an airport on the left to see what the pass took there.");
    ImGui::EndChild();
    return;
  }
  if (!s.mapError.empty()) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(C_STOP, "%s", s.mapError.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    return;
  }
  if (!s.map) {
    // With no job running and no map, the pane stays blank.
    ImGui::TextColored(C_MUT, "%s", busy ? "reading the airport from its backup..." : "");
    ImGui::EndChild();
    return;
  }
  const orvl::AirportMap& m = *s.map;
  ImGui::Text("%s", m.icao.c_str());
  ImGui::SameLine();
  ImGui::TextColored(C_MUT, "%zu node(s), %zu run(s) taken - as before the pass", m.nodes, m.runs.size());
  // Places the Fit button 52 pixels left of the pane's right edge.
  ImGui::SameLine(ImGui::GetWindowWidth() - 52);
  const bool refit = ImGui::SmallButton("Fit");
  ImGui::TextColored(C_MUT, "cut in %s", m.file.c_str());
  legend(m.geometryShown);

  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImVec2 size = ImGui::GetContentRegionAvail();
  // Keeps the canvas at least 10 pixels each way, so InvisibleButton and fitTransform always get a
  // usable area when the window is shrunk.
  if (size.x < 10) size.x = 10;
  if (size.y < 10) size.y = 10;
  const ImVec2 b(a.x + size.x, a.y + size.y);
  // The invisible button makes the canvas an item, so the hover, active and drag tests below apply
  // to it.
  ImGui::InvisibleButton("canvas", size);
  const ScreenRect clip{a.x, a.y, b.x, b.y};
  // Refits on the Fit button, on the first frame, when a new map arrives (serial changed) or when
  // the canvas size changes. In every other case the user's zoom and pan are kept.
  if (refit || !g_mapState.fitted || g_mapState.fittedSerial != s.mapSerial || g_mapState.fittedSize.x != size.x ||
      g_mapState.fittedSize.y != size.y) {
    g_mapState.t = fitTransform(m.lo, m.hi, clip, 24);
    g_mapState.fitted = true;
    g_mapState.fittedSerial = s.mapSerial;
    g_mapState.fittedSize = size;
  }
  const ImGuiIO& io = ImGui::GetIO();
  // Each wheel notch scales by 1.2 about the pointer. Two notches zoom by 1.44, and a notch back
  // undoes one.
  if (ImGui::IsItemHovered() && io.MouseWheel != 0)
    g_mapState.t = zoomAbout(g_mapState.t, ScreenXY{io.MousePos.x, io.MousePos.y}, std::pow(1.2, io.MouseWheel));
  // The press's own frame may carry the jump from where the pointer was before.
  if (ImGui::IsItemActive() && !ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
      ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f))
    g_mapState.t = panBy(g_mapState.t, io.MouseDelta.x, io.MouseDelta.y);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Clips to the canvas, so lines that leave the view and the scale bar do not spill over the
  // header.
  dl->PushClipRect(a, b, true);
  dl->AddRectFilled(a, b, ImGui::GetColorU32(C_BG));
  drawAirportMap(dl, m, g_mapState.t, clip, g_mapState.pts);
  scaleBar(dl, a, b);
  dl->PopClipRect();
  ImGui::EndChild();
}

}  // namespace

// Draws features first, then boxes, lead-ons and runs, so runs end up on top. A line that
// screenLine culls, or thins to fewer than two points, is skipped. The points go to ImGui as
// ImVec2, which the header's size static_assert backs.
void drawAirportMap(ImDrawList* dl, const orvl::AirportMap& m, const MapTransform& t, const ScreenRect& clip,
                    std::vector<ScreenXY>& scratch) {
  for (const auto* list : {&m.features, &m.boxes, &m.leadOns, &m.runs}) {
    for (const orvl::MapLine& l : *list) {
      if (!screenLine(l, t, clip, 0.75f, scratch)) continue;
      const Ink ink = inkOf(l.ink);
      // Flags of 0 draw an open polyline. Closed lines already repeat their first point, added by
      // screenLine.
      dl->AddPolyline(reinterpret_cast<const ImVec2*>(scratch.data()), static_cast<int>(scratch.size()), ink.col,
                      0, ink.thickness);
    }
  }
}

// Each frame copies the shared state under its lock. It then asks takenViewStep whether the main
// snapshot means closing, reloading with the current suppression, or keeping the window as it is.
// Reloading clears the state and starts a new list job.
void drawTakenLights(const Snapshot& main) {
  const TakenSnapshot s = takeTakenSnapshot();
  if (!s.open) return;
  switch (takenViewStep(main, s.shown)) {
    case TakenViewStep::Close: closeTakenLights(); return;
    case TakenViewStep::Reload: openTakenLights(main.suppression); return;
    case TakenViewStep::Keep: break;
  }
  // Read once, so both panes agree on busy for this frame.
  const bool busy = g_app.busy;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + 20, vp->WorkPos.y + 50), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(860, 600), ImGuiCond_Appearing);
  // Both title colours are popped together after End, which runs whether or not Begin returned
  // true.
  ImGui::PushStyleColor(ImGuiCol_TitleBg, C_CTRL);
  ImGui::PushStyleColor(ImGuiCol_TitleBgActive, C_CTRLB);
  bool open = true;
  if (ImGui::Begin("Taken lights", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    airportList(s, busy);
    ImGui::SameLine();
    mapPane(s, busy);
  }
  ImGui::End();
  ImGui::PopStyleColor(2);
  // The title bar's close button clears open. The shared state is closed only after End, so this
  // frame's Begin and End stay paired.
  if (!open) closeTakenLights();
}
