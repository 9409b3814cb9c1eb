#include "TestProcess.h"

#include "TempHome.h"

namespace TestProcess {

void prepare(const QString& home) {
    TempHome::redirectProcess(home);
    qputenv("QUILLORY_TEST_RUN", "1");
    // No test reaches the public model hub: a model that is not in place is
    // asked of a port where nothing listens, unless a test names its own hub.
    if (!qEnvironmentVariableIsSet("FHL_MODEL_HUB_ENDPOINT")) qputenv("FHL_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
}

}  // namespace TestProcess
