// Entry of the launcher: start-up, one GLFW window with Dear ImGui over
// OpenGL 3.2 core, and the frame loop.
// GLFW brings no system OpenGL header; the few GL calls of the frame loop come
// from Dear ImGui's own loader, so this file builds without any SDK framework.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_opengl3_loader.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/actions.h"
#include "app/app.h"
#include "app/command_line.h"
#include "app/font_scale.h"
#include "app/startup.h"
#include "app/style.h"
#include "app/window_model.h"
#include "host/file_work.h"
#include "host/file_status.h"

namespace {
void glfwError(int code, const char* text) { std::fprintf(stderr, "GLFW %d: %s\n", code, text); }

// The fonts, rasterised for the window's framebuffer scale.
struct Fonts {
  std::string root;  // X-Plane folder the fonts come from; empty: ImGui's built-in font
  float scale = 0.0f;
  ImFont* title = nullptr;  // null when the title font was not added
};

// Fills the atlas for `scale` framebuffer pixels per screen unit. Fonts come
// from the X-Plane folder; without them, ImGui's built-in font is used.
void loadFonts(Fonts& fonts, float scale) {
  ImGuiIO& io = ImGui::GetIO();
  const FontSizes sizes = fontSizesFor(scale);
  io.Fonts->Clear();
  io.FontGlobalScale = sizes.globalScale;
  fonts.scale = scale;
  fonts.title = nullptr;
  bool added = false;
  if (!fonts.root.empty()) {
    std::string regular = fonts.root + "Resources/fonts/Roboto-Regular.ttf";
    std::string bold = fonts.root + "Resources/fonts/Roboto-Bold.ttf";
    if (orvl::fileExists(regular))
      added = io.Fonts->AddFontFromFileTTF(regular.c_str(), sizes.regularPx) != nullptr;
    if (orvl::fileExists(bold)) {
      fonts.title = io.Fonts->AddFontFromFileTTF(bold.c_str(), sizes.titlePx);
      added = added || fonts.title != nullptr;
    }
  }
  if (!added) {
    ImFontConfig builtin;
    builtin.SizePixels = sizes.builtinPx;
    io.Fonts->AddFontDefault(&builtin);
  }
}

float windowScale(GLFWwindow* window, float current) {
  int fbWidth = 0, fbHeight = 0, width = 0, height = 0;
  glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
  glfwGetWindowSize(window, &width, &height);
  return framebufferScale(fbWidth, width, current);
}

// Once per frame: a window moved to a screen of another scale gets its fonts
// rasterised anew.
void keepFontsSharp(GLFWwindow* window, Fonts& fonts) {
  const float scale = windowScale(window, fonts.scale);
  if (!fontsNeedRebuild(fonts.scale, scale)) return;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  loadFonts(fonts, scale);
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

GLFWkeyfun g_imguiKeys = nullptr;
void keyPressed(GLFWwindow* w, int key, int scancode, int action, int mods) {
  if (g_imguiKeys) g_imguiKeys(w, key, scancode, action, mods);
  if (action == GLFW_RELEASE) return;
  if (key == GLFW_KEY_TAB) navKeyPressed(NavKey::Tab, (mods & GLFW_MOD_SHIFT) != 0);
  if (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER) navKeyPressed(NavKey::Enter, false);
}
}  // namespace

int main(int argc, char** argv) {
  if (answerInfoRequest(argc, argv, launcherUsage())) return 0;  // no window
  startup(argc, argv);

  glfwSetErrorCallback(glfwError);
  if (!glfwInit()) {
    std::fputs("Orvane Launcher: no display - GLFW would not start.\n", stderr);
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(900, 700, "Orvane Launcher", nullptr, nullptr);
  if (!window) {
    std::fputs("Orvane Launcher: could not create a window.\n", stderr);
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  applyStyle();

  Fonts fonts;
  fonts.root = g_app.root;  // written only by start-up and Browse
  loadFonts(fonts, windowScale(window, 1.0f));

  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");

  if (!fonts.root.empty()) run("checking", [] { actionCheck(); });

  // Idle means asleep: the loop waits for events and wakes for the local
  // refresh, for input, and when a job changes what the window shows (the job
  // posts an empty event through the wake hook). While a job runs it draws at
  // most 30 frames a second.
  setWakeHook([] { glfwPostEmptyEvent(); });
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  g_imguiKeys = glfwSetKeyCallback(window, keyPressed);  // ImGui's own callback runs first
  double last = 0.0, lastFrame = 0.0;
  int eager = 3;  // frames drawn without waiting: at start, and after input so ImGui settles
  while (!glfwWindowShouldClose(window)) {
    const double before = glfwGetTime();
    const double wait = frameWait(g_app.busy, eager, before, last, lastFrame);
    if (wait <= 0) {
      glfwPollEvents();
    } else if (g_app.busy) {
      // A job's news waits for the next frame; input is still taken as it comes.
      for (double t = before; t < before + wait && !glfwWindowShouldClose(window); t = glfwGetTime())
        glfwWaitEventsTimeout(before + wait - t);
    } else {
      glfwWaitEventsTimeout(wait);
      if (glfwGetTime() - before < wait - 0.001) eager = 3;  // woken by input or a job
    }
    if (g_app.quitRequested && !g_app.busy) break;
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    double now = glfwGetTime();
    if (now - last > kRefreshSeconds) {
      if (!g_app.busy) refreshLocal(false);
      last = now;
    }
    keepFontsSharp(window, fonts);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    beforeNewFrame();
    ImGui::NewFrame();
    draw(fonts.title);
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(C_BG.x, C_BG.y, C_BG.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    lastFrame = glfwGetTime();
    if (eager > 0) --eager;
  }
  setWakeHook({});  // jobs may outlive the window; GLFW is shut down next

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();

  // The window is gone at once; a job still changing the user's files (restore,
  // pass, the launcher's own swap, the plugin copy) finishes that first, and
  // any other (a check, a launch wait) ends with the process.
  orvl::exitAfterFileWork(0);
}
