// The host's main-thread services the plug-in leans on while a simulation runs: a round of posting and
// dispatching window messages, and turning a sphere into a triangle mesh for a scene body. Both run on the
// host's main thread only, so there is no multi-threaded figure.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/host/Primitives.h"
#include "platform/win32/WinUser.h"

namespace {

int dispatched = 0;
LRESULT CALLBACK countProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) ++dispatched;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void BM_PostAndDispatch(benchmark::State& state) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = countProc;
  c.lpszClassName = u"KyxBenchWindow";
  RegisterClassExW(&c);
  HWND w = CreateWindowExW(0, c.lpszClassName, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  const int batch = static_cast<int>(state.range(0));
  MSG msg;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) PostMessageW(w, WM_USER, static_cast<WPARAM>(i), 0);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  DestroyWindow(w);
  UnregisterClassW(c.lpszClassName, nullptr);
}
BENCHMARK(BM_PostAndDispatch)->Arg(1)->Arg(256)->Threads(1);

void BM_SphereToMesh(benchmark::State& state) {
  SphereObject sphere;
  sphere.pblock2->SetValue(sphere_radius, 0, 4.0f);
  sphere.pblock2->SetValue(sphere_segs, 0, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    sphere.InvalidateMesh();  // built again each time, as a changed parameter makes it
    std::unique_ptr<Object> tri(sphere.ConvertToType(0, triObjectClassID));
    static_cast<TriObject*>(tri.get())->GetMesh().buildNormals();
    benchmark::DoNotOptimize(tri.get());
  }
}
BENCHMARK(BM_SphereToMesh)->Arg(32)->Arg(256)->Threads(1);

}  // namespace
