#pragma once

#include "CaptureBanners.h"
#include "OllamaPullProgress.h"

class MainWindow;

// The main window's model-pull rows, fed from the two pull statuses: the
// local language model's pulls from Ollama and the speech models' downloads
// from the model hub. Each status clears its finished download 4 seconds
// later, and the row goes with it.
namespace ModelPullRows {
ModelPullProgress row(const OllamaPullProgress& progress);
// Shows what both statuses hold now and follows every change, as long as
// the window lives.
void attach(MainWindow& window);
}  // namespace ModelPullRows
