// Drawing the taken-lights map with Dear ImGui (app/draw_taken.cpp).
#pragma once
#include <imgui.h>

#include <vector>

#include "app/map_view.h"
#include "scenery/taken_view.h"

static_assert(sizeof(ScreenXY) == sizeof(ImVec2), "screen points are handed to ImGui as ImVec2");

// Every line of the map that meets `clip`, features first and runs last, in
// their inks; `scratch` holds the screen points of one line at a time.
void drawAirportMap(ImDrawList* dl, const orvl::AirportMap& m, const MapTransform& t, const ScreenRect& clip,
                    std::vector<ScreenXY>& scratch);
