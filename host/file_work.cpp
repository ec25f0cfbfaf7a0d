#include "host/file_work.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace orvl {
namespace {

std::mutex g_mtx;
std::condition_variable g_cv;
int g_held = 0;         // FileWork objects alive, nested ones included
bool g_ending = false;  // exitAfterFileWork has begun: no new span starts
thread_local int t_depth = 0;

}  // namespace

FileWork::FileWork() {
  std::unique_lock<std::mutex> lk(g_mtx);
  // A nested span is part of one already running, which the exit waits for.
  if (t_depth == 0) g_cv.wait(lk, [] { return !g_ending; });
  ++t_depth;
  ++g_held;
}

FileWork::~FileWork() {
  std::lock_guard<std::mutex> lk(g_mtx);
  --t_depth;
  if (--g_held == 0) g_cv.notify_all();
}

void exitAfterFileWork(int status) {
  {
    std::unique_lock<std::mutex> lk(g_mtx);
    g_ending = true;
    g_cv.wait(lk, [] { return g_held == 0; });
  }
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace orvl
