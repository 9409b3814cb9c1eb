#pragma once

#include "CaptureBanners.h"
#include "OllamaPullProgress.h"

class MainWindow;

// The main window's model-pull rows, fed from the two pull statuses: the
// local language model's pulls from Ollama and the speech models' downloads
// from the model hub. Each status clears its finished download 4 seconds
// later, and the row goes with it.
namespace ModelPullRows {
// The row of a download; the language model's sizes count in units of
// 1024, a speech model's in decimal units.
ModelPullProgress row(const OllamaPullProgress& progress, PullSource source);
// Shows what both statuses hold now and follows every change, as long as
// the window lives.
void attach(MainWindow& window);
}  // namespace ModelPullRows
