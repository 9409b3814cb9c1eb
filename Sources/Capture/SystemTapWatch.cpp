#include "SystemTapWatch.h"

SystemTapWatch::Verdict SystemTapWatch::observe(int64_t systemBytes, int64_t micBytes, int restartsSoFar) {
    Verdict verdict = Verdict::fine;
    if (lastSystem && lastMic) {
        if (systemBytes <= *lastSystem && micBytes > *lastMic) {
            stalledChecks += 1;
            if (stalledChecks >= 2) {
                stalledChecks = 0;
                verdict = restartsSoFar <= 2 ? Verdict::restart : Verdict::giveUp;
            }
        } else {
            stalledChecks = 0;
        }
    }
    lastSystem = systemBytes;
    lastMic = micBytes;
    return verdict;
}
