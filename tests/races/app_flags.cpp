// Built with ThreadSanitizer: the App flags that one thread writes and another
// reads without the mutex, used the way the check job, the launch job and the
// window use them. A data race makes the sanitizer report and fail the run.
#include <thread>

#include "app/app.h"

int main() {
  App app;
  volatile bool seen = false, updated = false;  // volatile: the reads must happen
  std::thread job([&] {
    // The check job publishes its result under the lock; the launch job reads
    // the checkbox without it.
    std::lock_guard<std::mutex> lk(app.mutex);
    app.selfUpdated = true;
    seen = app.suppressEnabled;
  });
  // The window: reads the check's result and writes the checkbox, no lock.
  updated = app.selfUpdated;
  app.suppressEnabled = false;
  job.join();
  (void)updated;
  (void)seen;
  return 0;
}
