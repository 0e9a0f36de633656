#include "core/host.h"

int THost::MessageBox(TMsgKind, const QString &, int buttons, int defaultButton) {
  if (defaultButton)
    return defaultButton;
  for (int b : {mbOK, mbYes, mbNo, mbCancel})
    if (buttons & b)
      return b;
  return mbOK;
}

namespace {
THost g_silentHost;
THost *g_host = &g_silentHost;
} // namespace

THost &Host() { return *g_host; }
void SetHost(THost *host) { g_host = host ? host : &g_silentHost; }

void FillStatusBar(int panel, const QString &text) { Host().FillStatusBar(panel, text); }
void StartProcces(int max) { Host().StartProcces(max); }
void SetProcces(int pos) { Host().SetProcces(pos); }
void StopProcces() { Host().StopProcces(); }
