// State of the "Taken lights" window: the record read by its job, the selected
// airport and its map, each replaced whole by the job that made it. The window
// draws from a copy taken under the mutex (the lists are shared, not copied).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/window_model.h"
#include "scenery/suppression.h"
#include "scenery/taken_view.h"

struct TakenLights {
  std::mutex mutex;  // guards every field
  bool open = false;
  orvl::Suppression shown;  // the suppression in force when the record was read
  std::string listError;  // why the record could not be read; empty otherwise
  std::shared_ptr<const orvl::TakenRecord> record;
  std::string selected;
  std::string mapError;
  std::shared_ptr<const orvl::AirportMap> map;
  uint64_t mapSerial = 0;  // grows with every new map (the window fits it once)
};

extern TakenLights g_taken;

struct TakenSnapshot {
  bool open = false;
  orvl::Suppression shown;
  std::string listError;
  std::shared_ptr<const orvl::TakenRecord> record;
  std::string selected;
  std::string mapError;
  std::shared_ptr<const orvl::AirportMap> map;
  uint64_t mapSerial = 0;
};

TakenSnapshot takeTakenSnapshot();

// "Show": opens the window for the suppression in force and starts the job
// that reads the record.
void openTakenLights(const orvl::Suppression& shown);
void closeTakenLights();
// Picking an airport: starts the job that reads its block and builds its map.
void selectTakenAirport(const std::string& icao);

// Draws the window while it is open (app/draw_taken.cpp); after the main window.
// `s` is the main window's snapshot: an open window follows a restore (closes)
// or a new pass (reads the record again).
void drawTakenLights(const Snapshot& s);

// The jobs (run on the job thread through `run`).
void takenListJob();
void takenAirportJob(const std::string& icao);
