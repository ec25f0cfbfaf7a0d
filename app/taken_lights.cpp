/*
 * Holds the taken-lights window's shared state behind g_taken.mutex and passes it between the
 * frame and the background jobs. Opening the window or selecting an airport resets the state under
 * the lock and starts a job. The job reads the record or one airport's map outside the lock and
 * publishes the result under it. The frame reads a copied snapshot, whose shared pointers keep the
 * record and map alive for that frame.
 */
#include "app/taken_lights.h"

#include "app/app.h"

TakenLights g_taken;

TakenSnapshot takeTakenSnapshot() {
  TakenSnapshot s;
  std::lock_guard<std::mutex> lk(g_taken.mutex);
  s.open = g_taken.open;
  s.shown = g_taken.shown;
  s.listError = g_taken.listError;
  s.record = g_taken.record;
  s.selected = g_taken.selected;
  s.mapError = g_taken.mapError;
  s.map = g_taken.map;
  s.mapSerial = g_taken.mapSerial;
  return s;
}

void openTakenLights(const orvl::Suppression& shown) {
  {
    std::lock_guard<std::mutex> lk(g_taken.mutex);
    g_taken.open = true;
    g_taken.shown = shown;
    g_taken.listError.clear();
    g_taken.record.reset();
    g_taken.selected.clear();
    g_taken.mapError.clear();
    // mapSerial is not reset, so a later map always differs from the one the view last fitted.
    g_taken.map.reset();
  }
  run("reading the taken lights", takenListJob);
}

void closeTakenLights() {
  std::lock_guard<std::mutex> lk(g_taken.mutex);
  g_taken.open = false;
}

void selectTakenAirport(const std::string& icao) {
  {
    std::lock_guard<std::mutex> lk(g_taken.mutex);
    g_taken.selected = icao;
    g_taken.mapError.clear();
    g_taken.map.reset();
  }
  run("reading " + icao + " from its backup", [icao] { takenAirportJob(icao); });
}

void takenListJob() {
  std::string pluginDir;
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    pluginDir = g_app.pluginDir;
  }
  auto record = std::make_shared<orvl::TakenRecord>();
  std::string err;
  const bool ok = orvl::readTakenRecord(pluginDir, *record, err);
  {
    std::lock_guard<std::mutex> lk(g_taken.mutex);
    g_taken.listError = ok ? std::string() : err;
    g_taken.record = ok ? std::shared_ptr<const orvl::TakenRecord>(record) : nullptr;
  }
  if (!ok) LOG("!! " + err);
}

void takenAirportJob(const std::string& icao) {
  std::string pluginDir;
  orvl::Geometry geometry;  // the airport's own part of the loaded geometry
  bool haveGeometry = false;
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    pluginDir = g_app.pluginDir;
    if (g_app.geometryLoaded) {
      haveGeometry = true;
      auto g = g_app.geometry.airports.find(icao);
      // Only the requested airport's entry is copied, so the load works on a small copy after
      // g_app.mutex is released.
      if (g != g_app.geometry.airports.end()) geometry.airports.insert(*g);
    }
  }
  std::shared_ptr<const orvl::TakenRecord> record;
  {
    std::lock_guard<std::mutex> lk(g_taken.mutex);
    record = g_taken.record;
  }
  auto map = std::make_shared<orvl::AirportMap>();
  // This message stands when no record has been read yet.
  std::string err = "the record of taken lights has not been read";
  const bool ok = record && orvl::loadAirportMap(*record, icao, haveGeometry ? &geometry : nullptr, pluginDir,
                                                 *map, err);
  {
    std::lock_guard<std::mutex> lk(g_taken.mutex);
    // A stale result is dropped without bumping the serial or logging anything.
    if (g_taken.selected != icao) return;  // another airport was picked meanwhile
    g_taken.mapError = ok ? std::string() : err;
    g_taken.map = ok ? std::shared_ptr<const orvl::AirportMap>(map) : nullptr;
    ++g_taken.mapSerial;
  }
  if (!ok) LOG("!! " + err);
}
