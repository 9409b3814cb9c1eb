#include "TestProcess.h"

#include "TempHome.h"

namespace TestProcess {

void prepare(const QString& home) {
    TempHome::redirectProcess(home);
    qputenv("QUILLORY_TEST_RUN", "1");
}

}  // namespace TestProcess
