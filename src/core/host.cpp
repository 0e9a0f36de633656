/*
 * Supplies the default answers of a front end without a window, and the process-wide host pointer
 * that the core's wrapper functions forward to. A silent HostInterface stands in whenever none is
 * installed.
 */
#include "core/host.h"

namespace {
int DefaultAnswer(int buttons, int defaultButton) {
  if (defaultButton)
    return defaultButton;
  // Without an explicit default, the first of OK, Yes, No, Cancel present in `buttons` wins:
  // mbYes|mbNo answers mbYes. With none of these bits it answers mbOK.
  for (int b : {mbOK, mbYes, mbNo, mbCancel})
    if (buttons & b)
      return b;
  return mbOK;
}
} // namespace

int HostQuestions::Ask(MessageKind, const QString &, int buttons, int defaultButton) {
  return DefaultAnswer(buttons, defaultButton);
}

int HostInterface::MessageBox(MessageKind, const QString &, int buttons, int defaultButton) {
  return DefaultAnswer(buttons, defaultButton);
}

namespace {
HostInterface g_silentHost;
HostInterface *g_host = &g_silentHost;
} // namespace

HostInterface &Host() { return *g_host; }
void SetHost(HostInterface *host) { g_host = host ? host : &g_silentHost; }

void ShowNotices(HostInterface &host, const Notices &notices) {
  for (const Notice &n : notices)
    host.MessageBox(n.Kind, n.Text, mbOK);
}

void FillStatusBar(int panel, const QString &text) { Host().FillStatusBar(panel, text); }
void StartProgress(int max) { Host().StartProgress(max); }
void SetProgress(int pos) { Host().SetProgress(pos); }
void StopProgress() { Host().StopProgress(); }
