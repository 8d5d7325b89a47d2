/*
 * Builds the compiled-in application context: identity strings, a hidden frameless main window
 * plus a visible splash window, the updater endpoint and key, the asset table and icon. The
 * permission set is also built here. context_thread runs that build on a separate thread with an 8
 * MiB stack, joins it, and exits the process with status 101 if no context came back.
 */
#include "context/context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "context/permissions.hpp"
#include "corvane/build_settings.hpp"
#include "util/fs.hpp"

namespace corvane {

std::string default_update_endpoint() {
  return std::string("https://") + build::content_host + "/ravizav-launcher/latest.json";
}

AppContext generate_context(const AssetTable* assets) {
  AppContext c;
  c.product_name = std::string(kProductName);
  c.binary_name = std::string(kBinaryName);
  c.version = std::string(kVersion);
  c.identifier = build::identifier;

  WindowSpec main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Corvane Ravizav";
  main.width = 1280;
  main.height = 800;
  main.min_size = std::make_pair(1000, 640);
  main.center = true;
  main.resizable = true;
  main.focus = true;
  main.visible = false;
  main.decorations = false;
  // The splash starts as a copy of main, so it keeps main's title, centering and lack of
  // decorations.
  WindowSpec splash = main;
  splash.label = "splash";
  splash.url = "splash.html";
  splash.width = 460;
  splash.height = 300;
  splash.min_size.reset();
  splash.resizable = false;
  splash.focus = false;
  splash.visible = true;
  for (auto* w : {&main, &splash}) {
    // Both windows get the same opaque RGBA background.
    const unsigned char bg[4] = {5, 13, 16, 255};
    std::copy(bg, bg + 4, w->background);
    w->has_background = true;
  }
  c.windows = {main, splash};

  c.updater.endpoints = {default_update_endpoint()};
  c.updater.pubkey = build::update_pubkey;
  c.assets = assets;
  c.default_icon_png = icon_png_128();
  // The permission set is resolved once, before any page can ask.
  (void)resolved_permissions();
  return c;
}

namespace {

struct ThreadArgs {
  const AssetTable* assets;
  std::unique_ptr<AppContext> result;
};

void* context_main(void* p) {
  auto* a = static_cast<ThreadArgs*>(p);
  // Catches everything so no exception leaves the thread's start routine; a failure shows up only
  // as an empty result.
  try {
    a->result = std::make_unique<AppContext>(generate_context(a->assets));
  } catch (...) {
    a->result.reset();
  }
  return nullptr;
}

}  // namespace

AppContext context_thread(const AssetTable* assets) {
  // args lives on this stack frame. It stays valid for the thread because pthread_join happens
  // before the frame is left.
  ThreadArgs args{assets, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t th;
  int rc = pthread_create(&th, &attr, context_main, &args);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(th, nullptr);
  if (!args.result) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*args.result);
}

}  // namespace corvane
